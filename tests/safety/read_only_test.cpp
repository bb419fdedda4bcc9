// The collector only reads: a whole collection run over a home folder holding every library leaves
// every file byte-identical with its modification time, creates nothing under the home folder,
// and, with the home folder and the working directory read-only, writes nothing anywhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "collector/local_server.h"
#include "safety/confined_run.h"
#include "safety/safety_support.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;
using safety::ConfinedRun;
using safety::DjayRunning;
using safety::is_write;
using safety::joined;
using safety::Outcome;
using safety::run_confined;
using safety::TempDir;
using safety::write_home;

const std::string kScan = std::string(VORLO_BINARY_DIR) + "/vorlo-scan";

// The sources every test home holds, in the window's order.
const std::vector<std::string> kSources = {"serato", "djay",      "rekordbox",
                                           "itunes", "virtualdj", "engine"};

std::vector<std::string> scan_args(bool upload) {
    std::vector<std::string> args = {kScan};
    for (const auto& key : kSources) {
        args.push_back("--source");
        args.push_back(key);
    }
    if (upload) args.push_back("--upload");
    return args;
}

TEST(ReadOnly, WholeCollectionRunLeavesTheHomeFolderAsItWas) {
    TempDir home, scratch;
    write_home(home.path);
    DjayRunning djay_running(home.path);
    ASSERT_TRUE(fs::exists(djay::library_path(home.path).string() + "-wal"));
    ASSERT_TRUE(fs::exists(djay::library_path(home.path).string() + "-shm"));
    const safety::Tree before = safety::snapshot(home.path);

    test::Request seen;
    test::LocalServer server([&seen](test::Connection& c) {
        seen = c.read_request();
        c.write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        c.wait_for_close();
    });
    // The home folder is also the working directory: a file written to a relative path shows too.
    const Outcome o =
        safety::run({.argv = scan_args(true),
                     .env = {{"HOME", home.path.string()}, {"VORLO_INBOX_URL", server.url()}},
                     .working_dir = home.path,
                     .scratch = scratch.path});
    server.wait();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out.starts_with("✅ Envoyé avec succès !\n\nSources : djay, serato, rekordbox, "
                                  "itunes, virtualdj, engine\n"))
        << o.out;
    EXPECT_TRUE(seen.complete);
    EXPECT_FALSE(seen.body.empty());

    EXPECT_EQ(safety::differences(before, safety::snapshot(home.path)), "");
    // The scan took no lock that keeps djay from committing.
    EXPECT_NO_THROW(djay_running.writer.exec("COMMIT"));
}

TEST(NoFileWritten, VorloScanOverAReadOnlyHomeWritesNothingAnywhere) {
    const safety::Confinement confinement = safety::confinement();
    if (!confinement.missing.empty()) GTEST_SKIP() << confinement.missing;
    const std::string& options = confinement.unshare_options;
    TempDir home, work, scratch;
    write_home(home.path);
    DjayRunning djay_running(home.path);
    const safety::Tree before = safety::snapshot(home.path);

    const ConfinedRun r =
        run_confined(options, home.path, work.path, scratch.path, scan_args(false));
    ASSERT_NE(r.report.find("status 0\n"), std::string::npos)
        << r.report.substr(0, 2000) << r.outcome.err;
    EXPECT_TRUE(r.outcome.out.starts_with("{\"version\": ")) << r.outcome.out.substr(0, 200);
    for (const auto& key : kSources)
        EXPECT_NE(r.outcome.out.find("\"" + key + "\": {"), std::string::npos) << key;
    EXPECT_EQ(r.temp_left, "");
    EXPECT_EQ(joined(r.writes), "");
    // The trace did record the run's reads (a check that strace saw the program at all).
    EXPECT_NE(r.report.find("database V2"), std::string::npos);
    EXPECT_NE(r.report.find("iTunes Music Library.xml"), std::string::npos);
    EXPECT_NE(r.report.find("master.db-wal"), std::string::npos);
    EXPECT_NE(r.report.find("Engine Library/Database2/hm.db"), std::string::npos);
    EXPECT_NE(r.report.find("VirtualDJ/database.xml"), std::string::npos);
    EXPECT_EQ(safety::differences(before, safety::snapshot(home.path)), "");
    EXPECT_NO_THROW(djay_running.writer.exec("COMMIT"));
}

// The strace line filter itself, on lines of the shapes strace prints.
TEST(NoFileWritten, TraceFilterFindsCallsThatCreateOrChange) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"(12 openat(AT_FDCWD, "/home/x/db", O_RDONLY|O_CLOEXEC) = 3)", false},
        {R"(12 openat(AT_FDCWD, "/home/x/db-shm", O_RDWR|O_CREAT|O_NOFOLLOW, 0644) = 4)", true},
        {R"(12 openat(AT_FDCWD, "/tmp/x", O_WRONLY|O_CREAT|O_TRUNC, 0666) = -1 EROFS)", true},
        {R"(12 openat(AT_FDCWD, "/dev/null", O_WRONLY) = 1)", false},
        {R"(12 mkdir("/home/x/.cache", 0700) = -1 EROFS (Read-only file system))", true},
        {R"(12 unlinkat(AT_FDCWD, "/tmp/a", 0) = 0)", true},
        {R"(12 renameat2(AT_FDCWD, "a", AT_FDCWD, "b", 0) = 0)", true},
        {R"(12 newfstatat(AT_FDCWD, "/home/x", {st_mode=S_IFDIR|0755}, 0) = 0)", false},
        {R"(12 readlink("/proc/self/exe", "/x", 4095) = 2)", false},
        {R"(12 <... openat resumed>) = 5)", false},
        {R"(12 utimensat(AT_FDCWD, "/home/x/db", NULL, 0) = 0)", true},
        {R"(12 memfd_create("x", MFD_CLOEXEC) = 3)", false},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(is_write(line), expected) << line;
}

}  // namespace
}  // namespace vorlo
