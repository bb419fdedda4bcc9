// database V2 names the audio file of each track, and the cue counter reads that file's tag. A
// library can name anything: devices, where an open alone can act (a new pseudo-terminal, a tape
// rewind, a watchdog armed), a named pipe, a socket, a link to a device. None of them is opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/gen_hostile_files.h"
#include "../../tools/gen_serato_files.h"
#include "safety/safety_support.h"
#include "scanners/serato/cues.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;
namespace sg = serato_gen;
using namespace std::chrono_literals;

const std::string kScan = std::string(VORLO_BINARY_DIR) + "/vorlo-scan";

// What a library names, none of it a regular file.
std::vector<fs::path> non_files(const fs::path& dir) {
    fs::create_directories(dir / "folder.mp3");
    if (!fs::exists(dir / "pipe.mp3")) ::mkfifo((dir / "pipe.mp3").c_str(), 0600);
    if (!fs::exists(dir / "socket.mp3")) hostile_gen::make_socket(dir / "socket.mp3");
    if (!fs::is_symlink(dir / "device.mp3")) fs::create_symlink("/dev/zero", dir / "device.mp3");
    return {"/dev/zero",      "/dev/null",        "/dev/ptmx",
            "/dev/tty",       "/dev/urandom",     dir / "folder.mp3",
            dir / "pipe.mp3", dir / "socket.mp3", dir / "device.mp3"};
}

// Each counts as no cues, with the reason it was not opened.
TEST(CueTargets, CountedAsNoCuesWithTheReason) {
    safety::TempDir dir;
    for (const fs::path& p : non_files(dir.path)) {
        SCOPED_TRACE(p);
        for (const std::string& location : {p.string(), p.string().substr(1)}) {
            std::string why_not;
            EXPECT_EQ(serato::count_cues(location, &why_not), 0);
            const bool refused = why_not.find("pas un fichier ordinaire") != std::string::npos ||
                                 why_not.find("Is a directory") != std::string::npos;
            EXPECT_TRUE(refused) << why_not;
        }
    }
}

// A trace of every open the command makes: the one real audio file is opened, and nothing that
// is not a regular file is, although each of them is a track's location.
TEST(CueTargets, TheTraceShowsNoOpenOfAnythingButARegularFile) {
    if (const std::string why = safety::why_no_trace(); !why.empty()) GTEST_SKIP() << why;
    safety::TempDir home, scratch;
    const fs::path audio = home.path / "audio";
    const std::vector<fs::path> targets = non_files(audio);
    const fs::path real = audio / "real.mp3";
    sg::write_file(real, sg::tagged_mp3(0, 1024, 3));
    std::string db = sg::version_chunk("2.0/Serato Scratch LIVE Database");
    for (const fs::path& p : targets)
        db += sg::otrk({{"pfil", p.string().substr(1)}, {"tsng", p.filename().string()}});
    db += sg::otrk({{"pfil", real.string().substr(1)}, {"tsng", "real"}});
    sg::write_file(home.path / "Music" / "_Serato_" / "database V2", db);

    const fs::path trace = scratch.path / "trace";
    // Under the address sanitizer, its leak check cannot run in a traced process (it would end
    // the command with a failure of its own): the trace is about opens, so it is left out.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options =
        (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
        "detect_leaks=0";
    const safety::Outcome o =
        safety::run({.argv = {"strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=%file",
                              kScan, "--source", "serato"},
                     .env = {{"HOME", home.path.string()}, {"ASAN_OPTIONS", asan_options}},
                     .working_dir = {},
                     .scratch = scratch.path,
                     .fd3 = false,
                     .timeout = 60s});
    ASSERT_FALSE(o.timed_out);
    ASSERT_EQ(o.status, 0) << o.err;

    std::vector<std::string> opens;
    std::istringstream lines(safety::slurp(trace));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("open") != std::string::npos) opens.push_back(line);
    }
    const auto opened = [&](const fs::path& p) {
        for (const std::string& line : opens)
            if (line.find("\"" + p.string() + "\"") != std::string::npos) return line;
        return std::string();
    };
    EXPECT_NE(opened(real), "") << "the trace shows the real audio file opened";
    for (const fs::path& p : targets)
        EXPECT_EQ(opened(p), "") << p;

    // The real file's cues are counted; every other track has none.
    std::size_t counted = 0;
    for (std::size_t at = 0; (at = o.out.find("\"n_cues\": 3", at)) != std::string::npos; ++at)
        ++counted;
    EXPECT_EQ(counted, 1u) << o.out;
}

}  // namespace
}  // namespace vorlo
