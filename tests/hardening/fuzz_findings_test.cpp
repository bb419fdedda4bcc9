// Inputs the fuzz targets found faults with (their files are kept under fuzz/corpus/).

#include <gtest/gtest.h>

#include <string>

#include "core/json_writer.h"
#include "core/text.h"
#include "scanners/itunes/itunes_internal.h"
#include "scanners/itunes/plist_reader.h"

namespace vorlo::itunes {
namespace {

std::string be64(std::uint64_t v) {
    std::string out;
    for (int i = 7; i >= 0; --i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// A binary property list of one dictionary {key: 5}, the key written as an ASCII string object.
std::string binary_dict_with_key(const std::string& key) {
    std::string out = "bplist00";
    out += "\xD1\x01\x02";  // object 0 at 8: dictionary, key object 1, value object 2
    const auto key_at = static_cast<char>(out.size());
    out.push_back(static_cast<char>(0x50 | key.size()));
    out += key;
    const auto value_at = static_cast<char>(out.size());
    out += "\x10\x05";
    const std::uint64_t table = out.size();
    out.push_back('\x08');
    out.push_back(key_at);
    out.push_back(value_at);
    out += std::string(6, '\0') + "\x01\x01" + be64(3) + be64(0) + be64(table);
    return out;
}

TEST(FuzzFindings, BinaryKeyHoldingNulIsRefusedNotAborted) {
    // The same document with an ordinary key reads, so the bytes are well formed.
    Result<PlistDocument> plain = PlistDocument::open(binary_dict_with_key("ab"));
    ASSERT_TRUE(plain) << plain.error().message;
    ASSERT_TRUE(plain.value().root()->find("ab").has_value());

    // libplist reads it but aborts the process when such a key is read.
    Result<PlistDocument> nul = PlistDocument::open(binary_dict_with_key(std::string("a\0b", 3)));
    ASSERT_FALSE(nul);
    EXPECT_NE(nul.error().message.find("key"), std::string::npos);
    const ScanResult scanned = scan_bytes(binary_dict_with_key(std::string("a\0b", 3)), true, {});
    EXPECT_NE(scanned.find("error"), nullptr);
}

TEST(FuzzFindings, DataTextThatIsNotUtf8WritesAsJson) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>Name</key><data>AAE\xFF</data><key>Artist</key><data>QUJD</data></dict></plist>";
    Result<PlistDocument> doc = PlistDocument::open(xml);
    ASSERT_TRUE(doc) << doc.error().message;
    const PlistNode name = *doc.value().root()->find("Name");
    EXPECT_EQ(name.text(), "AAE\xEF\xBF\xBD");  // the stray byte becomes U+FFFD
    EXPECT_EQ(doc.value().root()->find("Artist")->text(), "QUJD");
    EXPECT_TRUE(to_json_text(doc.value().root()->to_json()));
}

}  // namespace
}  // namespace vorlo::itunes
