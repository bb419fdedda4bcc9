// Inputs the fuzz targets found faults with (their files are kept under fuzz/corpus/).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../../tools/gen_rekordbox_cipher.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "scanners/itunes/itunes_internal.h"
#include "scanners/itunes/plist_reader.h"
#include "scanners/rekordbox/encrypted_image.h"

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
    const ScanResult scanned = scan_bytes(binary_dict_with_key(std::string("a\0b", 3)), {});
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

namespace vorlo::rekordbox {
namespace {

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A WAL whose frames, once their checksums are made right, name page 4,294,967,280: replaying it
// once sized a vector by that number (32 GB) before any frame's HMAC was checked. Now the open
// fails cleanly, as the log is replayed as it comes and with its checksums made right.
TEST(FuzzFindings, WalFrameNamingAFarPageFailsCleanly) {
    const std::string source = VORLO_SOURCE_DIR;
    const std::string database = read_bytes(source + "/tests/rekordbox/data/library.db");
    std::string wal = read_bytes(
        source + "/fuzz/corpus/rekordbox_wal/crash-6f361e24a764060132dfaf05dc96c4a1733d0872");
    ASSERT_GE(database.size(), 4096u);
    ASSERT_GT(wal.size(), 32u);
    const auto keys =
        derive_cipher_keys("402fd482c38817c35ffa8ffb8c7d93143b749e7d315df7a81732a1ff43608497",
                           std::string_view(database).substr(0, 16));
    ASSERT_TRUE(keys);
    // As it comes, the log's checksums do not hold: it is ignored and the main file opens.
    EXPECT_TRUE(decrypt_database(database, wal, keys.value()));
    gen_rekordbox::rechecksum_wal(wal);
    const auto image = decrypt_database(database, wal, keys.value());
    EXPECT_FALSE(image);
}

}  // namespace
}  // namespace vorlo::rekordbox
