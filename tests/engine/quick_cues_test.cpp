// The quick-cue decoder: set slots counted, empty values, and every way the data can be wrong
// refused with a reason, never read past.
#include "scanners/engine/quick_cues.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "sqlite/table_query.h"

namespace vorlo::engine {
namespace {

using namespace engine_test;

TEST(EngineQuickCues, CountsSetSlotsAndRefusesBadData) {
    const std::string eight_empty = quick_cue_data(std::vector<double>(8, -1.0));
    const std::string three_set = quick_cue_data({0.0, -1, 44100.5, -1, -1, -1, -1, 9e6}, "Drop");
    // A count that claims more slots than the bytes could hold.
    const std::string huge_count = be(0x7FFFFFFFFFFFFFFFull, 8) + std::string(40, '\0');
    // A label that runs past the end.
    const std::string long_label = be(1, 8) + std::string(1, '\xff') + "abc";
    const std::string cut_stream = stored(three_set).substr(0, 20);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::int64_t> count;  // nullopt: refused
    };
    const std::vector<Case> cases = {
        {"empty value", "", 0},
        {"eight empty slots", stored(eight_empty), 0},
        {"three set, one at the very start", stored(three_set), 3},
        {"no slots", stored(be(0, 8)), 0},
        {"shorter than the length field", std::string("\0\0", 2), std::nullopt},
        {"declared beyond the bound", stored(three_set, kMaxQuickCueBytes + 1), std::nullopt},
        {"declared shorter than the data", stored(three_set, 10), std::nullopt},
        {"declared longer than the data", stored(three_set, 400), std::nullopt},
        {"stream cut short", cut_stream, std::nullopt},
        {"not a zlib stream", be(20, 4) + std::string(20, 'x'), std::nullopt},
        {"count beyond the data", stored(huge_count), std::nullopt},
        {"label past the end", stored(long_label), std::nullopt},
        {"slot cut in its position", stored(be(1, 8) + std::string(1, '\0') + "abcd"),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::int64_t> n = hot_cue_count(c.bytes);
        if (c.count) {
            ASSERT_TRUE(n.ok()) << n.error().message;
            EXPECT_EQ(n.value(), *c.count);
        } else {
            ASSERT_FALSE(n.ok()) << n.value();
            EXPECT_FALSE(n.error().message.empty());
        }
    }
}

// Engine Prime's own data: eight empty slots and the main cue set, for every track.
TEST(EngineQuickCues, RealLibrariesHoldEightEmptySlots) {
    const fs::path p_db = fixtures() / "el1" / "p.db";
    if (!fs::exists(p_db)) GTEST_SKIP() << "no " << p_db;
    auto db = sqlite::value_or_throw(sqlite::Database::open_file(p_db));
    const sqlite::TableQuery q(db, "PerformanceData", {{"id"}, {"quickCues"}});
    int tracks = 0;
    q.each([&](const sqlite::TableQuery::Row& r) {
        const auto* bytes = std::get_if<std::string>(&r.get(1));
        ASSERT_NE(bytes, nullptr);
        const Result<std::int64_t> n = hot_cue_count(*bytes);
        ASSERT_TRUE(n.ok()) << n.error().message;
        EXPECT_EQ(n.value(), 0);
        ++tracks;
    });
    EXPECT_EQ(tracks, 7);
}

}  // namespace
}  // namespace vorlo::engine
