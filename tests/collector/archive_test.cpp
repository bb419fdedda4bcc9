// The in-memory archive, read back with libzip and with the standard unzip tool.
#include "collector/archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace vorlo {
namespace {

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

TEST(Archive, HoldsOneDeflatedEntryWithTheExactBytes) {
    std::string text = "{\"title\": \"Crème brûlée\", \"x\": \"\\u0001\x7f\"}";
    for (int i = 0; i < 2000; ++i)
        text += " [1, 2.5, null]";
    const std::string zip = make_bundle_archive(text);
    ASSERT_GE(zip.size(), 4u);
    EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_LT(zip.size(), text.size() / 4) << "the entry is compressed";

    zip_error_t error;
    zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
    ASSERT_NE(src, nullptr);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(za, nullptr);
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

    EXPECT_EQ(read_bundle_entry(zip), text);
}

TEST(Archive, EmptyAndIncompressibleTextsRoundTrip) {
    std::string noise(300000, '\0');
    std::mt19937 rng(3);
    for (char& c : noise)
        c = static_cast<char>(rng());
    for (const std::string& text : {std::string(), noise}) {
        EXPECT_EQ(read_bundle_entry(make_bundle_archive(text)), text);
    }
}

TEST(Archive, ReadingSomethingElseFails) {
    EXPECT_THROW(read_bundle_entry("not a zip"), std::runtime_error);
    EXPECT_THROW(read_bundle_entry(""), std::runtime_error);
}

TEST(Archive, StandardUnzipToolReadsIt) {
    if (run_command("command -v unzip").empty()) GTEST_SKIP() << "no unzip tool";
    const std::string text = "{\"version\": \"0.1.0\", \"é\": [1, 2]}";
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vorlo-archive-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "bundle.zip";
    {
        const std::string zip = make_bundle_archive(text);
        std::ofstream(file, std::ios::binary).write(zip.data(), static_cast<long>(zip.size()));
    }
    const std::string listing = run_command("unzip -Z1 '" + file.string() + "' 2>&1");
    EXPECT_EQ(listing, "bundle.json\n");
    EXPECT_EQ(run_command("unzip -p '" + file.string() + "' bundle.json"), text);
    EXPECT_NE(run_command("unzip -tq '" + file.string() + "' 2>&1").find("No errors"),
              std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorlo
