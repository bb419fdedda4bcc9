// A run over the "itunes" source from the headless command, as a separate process with its own
// home folder: a library export becomes the bundle's data, a Music library without an export
// becomes the export instructions among the warnings.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/track_id.h"
#include "itunes/itunes_test_support.h"
#include "scanners/itunes/itunes_internal.h"

extern char** environ;

namespace vorlo::itunes {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
};

// Runs vorlo-scan --source itunes with HOME set to `home`; stdout through a file outside it.
Outcome run_itunes(const fs::path& home, const fs::path& scratch) {
    const std::string exe = std::string(VORLO_BINARY_DIR) + "/vorlo-scan";
    if (!fs::exists(exe)) return {};
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view kv = *e;
        if (kv.starts_with("HOME=") || kv.starts_with("VORLO_INBOX_URL=")) continue;
        env_texts.emplace_back(kv);
    }
    env_texts.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    for (auto& t : env_texts)
        envp.push_back(t.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {exe, "--source", "itunes", "--anonymous"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const fs::path out_file = scratch / "stdout";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Outcome o;
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(out_file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    o.out = s.str();
    return o;
}

std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(VorloScanItunes, ExportBecomesTheBundlesData) {
    const std::string exe = std::string(VORLO_BINARY_DIR) + "/vorlo-scan";
    if (!fs::exists(exe)) GTEST_SKIP() << "vorlo-scan is not built";
    test::TempHome home;
    test::TempHome scratch;  // where the command's output goes
    home.write("Music/Music/Media/Music/iTunes Music Library.xml",
               test::library_xml(
                   test::track_xml(1, test::location_xml("file:///Users/dj/Music/A%20B.mp3") +
                                          "<key>Play Count</key><integer>4</integer>") +
                       test::track_xml(2, test::location_xml("http://radio/live")),
                   test::playlist_xml("<key>Name</key><string>Set</string>", {1, 2})));
    const auto before = tree(home.path());

    const Outcome o = run_itunes(home.path(), scratch.path());
    ASSERT_EQ(o.status, 0) << o.out;
    const std::string id = hash_path("/Users/dj/Music/A B.mp3");
    EXPECT_NE(o.out.find("\"sources\": [\"itunes\"]"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\"data\": {\"itunes\": {\"available\": true, \"source\": \"itunes\", "
                         "\"track_count\": 2, \"tracks\": [{\"id\": \"" +
                         id + "\", \"filename\": \"A B.mp3\""),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("\"playlists\": [{\"name\": \"Set\", \"track_ids\": [\"" + id +
                         "\"]}], "
                         "\"session_count\": 0, \"total_plays\": 4, \"sessions\": []}"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(tree(home.path()), before) << "the run writes nothing into the home folder";
}

TEST(VorloScanItunes, MusicLibraryWithoutExportGivesTheInstructions) {
    const std::string exe = std::string(VORLO_BINARY_DIR) + "/vorlo-scan";
    if (!fs::exists(exe)) GTEST_SKIP() << "vorlo-scan is not built";
    for (const fs::path& app : music_app_paths(ScanContext::for_this_user(true))) {
        if (fs::exists(app)) GTEST_SKIP() << "the Music application is installed here";
    }
    test::TempHome home;
    test::TempHome scratch;
    home.make_dir("Music/Music/Music Library.musiclibrary");
    const Outcome o = run_itunes(home.path(), scratch.path());
    ASSERT_EQ(o.status, 0) << o.out;
    std::string message;  // the instructions as JSON text
    for (char c : needs_export_message())
        message += c == '\n' ? std::string("\\n") : std::string(1, c);
    EXPECT_NE(o.out.find("\"warnings\": [\"" + message + "\"]"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\"data\": {\"itunes\": {\"available\": true, \"needs_export\": true, "
                         "\"error\": \"" +
                         message + "\"}}"),
              std::string::npos)
        << o.out;
}

}  // namespace
}  // namespace vorlo::itunes
