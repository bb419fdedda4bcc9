// The headless command on a home folder whose rekordbox library is the real encrypted file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "rekordbox/rekordbox_test_support.h"

namespace vorlo::rekordbox {
namespace {

namespace rt = test::rekordbox;

// Runs the built command in a temporary home that holds only a copy of the locked library, then
// checks its exit status, its JSON output and the folder it read from.
TEST(RekordboxVorloScan, RealLibraryReadsFromTheDatabase) {
    VORLO_SKIP_WITHOUT_FIXTURES("rekordbox/rb6_master_locked.db");
    const std::filesystem::path exe = std::filesystem::path(VORLO_BINARY_DIR) / "vorlo-scan";
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << "no vorlo-scan in this build";
    rt::TempDir home;
    const auto folder = home.path() / "Library" / "Pioneer" / "rekordbox";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(test::shared_fixtures() / "rekordbox" / "rb6_master_locked.db",
                               folder / "master.db");

    // Both variables are removed so that the developer's own environment cannot change the result,
    // and stderr is dropped because only stdout is examined.
    const std::string command = "env -u VORLO_REKORDBOX_KEY -u VORLO_INBOX_URL HOME='" +
                                home.path().string() + "' '" + exe.string() +
                                "' --source rekordbox 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    // Reading goes on until fread returns 0, so the command can finish writing before the pipe is
    // closed.
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << out;

    // This text fixes key order and spacing as well as values; "db" shows that the tracks did not
    // come from an XML export.
    const std::string expected =
        "\"rekordbox\": {\"available\": true, \"source\": \"rekordbox\", \"method\": \"db\", "
        "\"track_count\": 6, \"tracks\": [";
    EXPECT_NE(out.find(expected), std::string::npos) << out.substr(0, 800);
    EXPECT_NE(out.find("\"filename\": \"Demo Track 2.mp3\""), std::string::npos);

    // Nothing was created beside the database.
    std::set<std::string> names;
    // A leftover journal or decrypted copy would add a name to this set and fail the comparison.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"master.db"}));
}

}  // namespace
}  // namespace vorlo::rekordbox
