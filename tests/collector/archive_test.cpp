// The in-memory archive, read back with libzip and with the standard unzip tool.
#include "collector/archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vorlo {
namespace {

namespace fs = std::filesystem;

std::string run_command(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

bool have_unzip() {
    static const bool found = !run_command("command -v unzip").empty();
    return found;
}

// A folder removed with everything in it at the end of the test.
struct Scratch {
    fs::path path =
        fs::temp_directory_path() / ("vorlo-archive-" + std::to_string(std::random_device{}()));
    Scratch() { fs::create_directories(path); }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// What the standard unzip tool makes of an archive: its listing, the entry's bytes, and its
// integrity test (which checks the CRC).
struct UnzipView {
    std::string listing, entry, test;
};

UnzipView unzip_tool(const std::string& zip) {
    Scratch scratch;
    const fs::path file = scratch.path / "bundle.zip";
    std::ofstream(file, std::ios::binary).write(zip.data(), static_cast<long>(zip.size()));
    const std::string f = "'" + file.string() + "'";
    return {run_command("unzip -Z1 " + f + " 2>&1"), run_command("unzip -p " + f + " bundle.json"),
            run_command("unzip -tq " + f + " 2>&1")};
}

// The archive holds exactly `text` as its one deflated entry, as libzip and unzip read it.
void expect_holds(const std::string& zip, const std::string& text) {
    zip_error_t error;
    zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
    ASSERT_NE(src, nullptr);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(za, nullptr) << zip_error_strerror(&error);
    EXPECT_EQ(zip_get_num_entries(za, 0), 1);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, 0, 0, &st), 0);
    EXPECT_STREQ(st.name, "bundle.json");
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    EXPECT_EQ(st.encryption_method, ZIP_EM_NONE);
    EXPECT_EQ(st.size, text.size());
    int comment_length = -1;
    zip_get_archive_comment(za, &comment_length, 0);
    EXPECT_EQ(comment_length, 0);
    zip_discard(za);
    // libzip checks the CRC as it reads the entry to its end.
    EXPECT_EQ(read_bundle_entry(zip), text);

    if (!have_unzip()) return;
    const UnzipView u = unzip_tool(zip);
    EXPECT_EQ(u.listing, "bundle.json\n");
    EXPECT_TRUE(u.entry == text) << "unzip gave " << u.entry.size() << " bytes for " << text.size();
    EXPECT_NE(u.test.find("No errors"), std::string::npos) << u.test;
}

// Texts of several shapes: empty, one byte, JSON with non-ASCII and control characters,
// incompressible bytes, and a text of several megabytes (many deflate blocks).
std::vector<std::pair<std::string, std::string>> sample_texts() {
    std::string json = "{\"title\": \"Crème brûlée\", \"x\": \"\\u0001\x7f\"}";
    for (int i = 0; i < 2000; ++i)
        json += " [1, 2.5, null]";
    std::mt19937 rng(3);
    std::string noise(300000, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng());
    std::string large;
    while (large.size() < 2'500'000) {
        const unsigned n = rng();
        large += "{\"id\": \"" + std::to_string(n) + "\", \"title\": \"Track " +
                 std::to_string(n % 100000) + " déjà\", \"bpm\": " + std::to_string(n % 200) +
                 ".5}, ";
    }
    return {{"empty", ""}, {"one byte", "{"}, {"json", json}, {"noise", noise}, {"large", large}};
}

TEST(Archive, HoldsExactlyTheTextAsOneDeflatedEntry) {
    for (const auto& [name, text] : sample_texts()) {
        SCOPED_TRACE(name);
        const std::string zip = make_bundle_archive(text);
        EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
        if (name == "json" || name == "large") {
            EXPECT_LT(zip.size(), text.size() / 4) << "the entry is compressed";
        }
        expect_holds(zip, text);
    }
}

// The bundle's archive joins two deflate streams: the first ends with a sync flush, the second
// starts afresh. Whatever the split, the entry is the whole text with the whole text's CRC.
TEST(Archive, TwoDeflateStreamsJoinIntoOneEntry) {
    const auto texts = sample_texts();
    for (const auto& [name, text] : texts) {
        for (const std::size_t at : {std::size_t{0}, text.size() / 3, text.size()}) {
            SCOPED_TRACE(name + " split at " + std::to_string(at));
            Deflater head, tail;
            head.add(std::string_view(text).substr(0, at));
            head.finish(false);
            // The tail in uneven pieces, as the run hands them over.
            std::string_view rest = std::string_view(text).substr(at);
            for (std::size_t piece = 1; !rest.empty(); piece *= 7) {
                tail.add(rest.substr(0, piece));
                rest.remove_prefix(std::min(piece, rest.size()));
            }
            tail.finish(true);
            EXPECT_EQ(head.size() + tail.size(), text.size());
            const std::uint32_t crc = combine_crc(head.crc(), tail.crc(), tail.size());
            expect_holds(zip_bundle_entry(head.compressed(), tail.compressed(), crc, text.size()),
                         text);
        }
    }
}

// Both readers check the CRC: an archive whose CRC does not match its data is refused, so the
// exact reads above also mean the CRC written was right.
TEST(Archive, ReadersRefuseAWrongCrc) {
    const std::string text = sample_texts()[2].second;
    Deflater d;
    d.add(text);
    d.finish(true);
    const std::string zip = zip_bundle_entry({}, d.compressed(), d.crc() ^ 1, text.size());
    EXPECT_THROW(read_bundle_entry(zip), std::runtime_error);
    if (!have_unzip()) return;
    EXPECT_EQ(unzip_tool(zip).test.find("No errors"), std::string::npos);
}

TEST(Archive, EntriesOf4GiBOrMoreAreRefused) {
    const std::uint64_t too_large = std::uint64_t{1} << 32;
    EXPECT_THROW(zip_bundle_entry({}, "\x03", 0, too_large), std::runtime_error);
    EXPECT_THROW(zip_bundle_entry({}, "\x03", 0, too_large - 1), std::runtime_error);
    EXPECT_NO_THROW(zip_bundle_entry({}, "\x03", 0, too_large - 2));
}

TEST(Archive, ReadingSomethingElseFails) {
    EXPECT_THROW(read_bundle_entry("not a zip"), std::runtime_error);
    EXPECT_THROW(read_bundle_entry(""), std::runtime_error);
}

}  // namespace
}  // namespace vorlo
