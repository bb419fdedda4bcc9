#include "core/identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace vorlo {
namespace {

namespace fs = std::filesystem;

TEST(Uuid4, TextFormAndVersionBits) {
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const Uuid u = random_uuid4();
        EXPECT_TRUE(std::regex_match(u.text(), shape)) << u.text();
        seen.insert(u.text());
        const std::string id = anon_id_from(u);
        ASSERT_EQ(id.size(), 6u);
        EXPECT_NE(id[0], '0');
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid4, DecimalOfTheValue) {
    Uuid u;
    u.bytes[15] = 1;
    EXPECT_EQ(u.decimal(), "1");
    u.bytes.fill(0xFF);
    EXPECT_EQ(u.decimal(), "340282366920938463463374607431768211455");
    u.bytes.fill(0);
    u.bytes[6] = 0x40;  // 2^78 exactly: the smallest value of a version-4 UUID
    EXPECT_EQ(u.decimal(), "302231454903657293676544");
    EXPECT_EQ(anon_id_from(u), "302231");
}

TEST(CollectionName, Rows) {
    EXPECT_EQ(collection_name(true, "DJ Test", "123456"), "ANONYME-123456");
    EXPECT_EQ(collection_name(false, "  DJ Test \t", "123456"), "DJ Test's COLLECTION");
    EXPECT_EQ(collection_name(false, "   ", "123456"), "....'s COLLECTION");
    EXPECT_EQ(collection_name(false, "", "123456"), "....'s COLLECTION");
}

}  // namespace
}  // namespace vorlo
