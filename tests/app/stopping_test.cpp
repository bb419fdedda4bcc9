// Closing the window during a run ends the program at once. The shipped program runs as its own
// process on a private X display (Xvfb), its run started as soon as the window is up
// (VORLO_TEST_START_RUN); the window is then closed the way a user closes it, by the window
// manager's close request, while the run scans a large library or while it waits on a server that
// took the upload and never answers. The program must be gone within a second, with status 0 and
// no crash report.
#include <gtest/gtest.h>

#if defined(VORLO_HAVE_COLLECTOR) && defined(VORLO_HAVE_X11)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "../../tools/gen_itunes.h"
#include "app/program_process.h"

// Last: Xlib defines short macro names (None, Status, Bool...).
#include "app/x_display.h"

namespace vorlo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using apptest::ProgramProcess;
using apptest::SilentServer;
using apptest::VirtualDisplay;

const std::string kProgram = std::string(VORLO_BINARY_DIR) + "/vorlo-collector";

struct TempFolder {
    fs::path path =
        fs::temp_directory_path() /
        ("vorlo-stop-" + std::to_string(std::random_device{}()) + "-" + std::to_string(::getpid()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// A home holding only an iTunes / Music export of `tracks` tracks.
void write_itunes_home(const fs::path& home, int tracks) {
    const fs::path xml = home / "Music" / "iTunes" / "iTunes Music Library.xml";
    fs::create_directories(xml.parent_path());
    gen::ItunesExportOptions options;
    options.tracks = tracks;
    options.playlists = 20;
    std::ofstream out(xml, std::ios::binary);
    gen::write_itunes_export(out, options);
}

// What a sanitizer, the C++ runtime, Qt or the shell print when a program crashes or aborts.
std::string crash_report_in(const std::string& err) {
    for (const char* marker :
         {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
          "runtime error:", "terminate called", "Segmentation fault", "Aborted", "ASSERT failure",
          "QThread: Destroyed while thread", "core dumped", "double free", "corrupted"})
        if (err.find(marker) != std::string::npos) return marker;
    return "";
}

struct Stop {
    bool ended = false;
    int wait_status = 0;
    long long close_to_end_ms = -1;
    std::string err;
};

// Starts the program over `home`, uploading to `server`, waits for its window and for its run's
// worker, calls `until_ready` (which says when to close; false fails the test) and then closes the
// window as the window manager does, timing the program's end.
template <typename Ready>
Stop close_during_run(VirtualDisplay& display, const fs::path& home, const SilentServer& server,
                      Ready until_ready) {
    Stop stop;
    TempFolder scratch;
    // What a desktop session provides: its runtime folder (without one Qt makes its own under the
    // temporary folder) and a session bus address (here one where no bus listens, so that no bus
    // gets started for the program).
    const fs::path runtime = scratch.path / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ProgramProcess program(
        {kProgram},
        {{"DISPLAY", display.name()},
         {"QT_QPA_PLATFORM", "xcb"},
         {"XDG_RUNTIME_DIR", runtime.string()},
         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch.path / "no-bus").string()},
         {"HOME", home.string()},
         {"VORLO_INBOX_URL", server.url()},
         {"VORLO_TEST_START_RUN", "1"}},
        scratch.path, scratch.path);
    if (!program.started()) {
        ADD_FAILURE() << "cannot start " << kProgram;
        return stop;
    }
    const Window window = display.wait_for_window("Vorlo Collector", false, 60s);
    if (window == 0) {
        ADD_FAILURE() << "no window\n" << program.standard_error();
        return stop;
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!program.has_thread("vorlo-run") && program.running() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (!program.has_thread("vorlo-run") || !until_ready(program)) {
        ADD_FAILURE() << "the run did not reach the wanted point\n" << program.standard_error();
        return stop;
    }

    const auto closed_at = std::chrono::steady_clock::now();
    display.close(window);
    const std::optional<int> status = program.wait_for_end(20s);
    stop.close_to_end_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - closed_at)
                               .count();
    stop.ended = status.has_value();
    stop.wait_status = status.value_or(0);
    stop.err = program.standard_error();
    return stop;
}

void expect_prompt_clean_end(const Stop& stop) {
    ASSERT_TRUE(stop.ended) << "still running " << stop.close_to_end_ms << " ms after the close\n"
                            << stop.err;
    EXPECT_TRUE(WIFEXITED(stop.wait_status))
        << "ended by signal " << (WIFSIGNALED(stop.wait_status) ? WTERMSIG(stop.wait_status) : 0)
        << "\n"
        << stop.err;
    if (WIFEXITED(stop.wait_status)) {
        EXPECT_EQ(WEXITSTATUS(stop.wait_status), 0) << stop.err;
    }
    EXPECT_LT(stop.close_to_end_ms, 1000);
    EXPECT_EQ(crash_report_in(stop.err), "") << stop.err;
    std::printf("window closed, program ended %lld ms later%s%s\n", stop.close_to_end_ms,
                stop.err.empty() ? "" : "; its standard error:\n", stop.err.c_str());
}

// The scan of a large export takes seconds; the window is closed while it is under way.
TEST(Stopping, ClosingTheWindowDuringASlowScanEndsTheProgramAtOnce) {
    if (!ProgramProcess::kSeesThreads)
        GTEST_SKIP() << "watches the run's thread through /proc: only on Linux";
    VirtualDisplay display;
    if (!display.available()) GTEST_SKIP() << "needs Xvfb";
    TempFolder home;
    write_itunes_home(home.path, 25000);
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    const Stop stop =
        close_during_run(display, home.path, server, [&](const ProgramProcess& program) {
            std::this_thread::sleep_for(200ms);
            // Still scanning: the worker is there and nothing was sent yet.
            return program.running() && program.has_thread("vorlo-run") &&
                   server.connections() == 0;
        });
    expect_prompt_clean_end(stop);
    EXPECT_EQ(server.connections(), 0) << "the run reached its upload before the close";
}

// The server has the whole request and keeps the connection open without a word; the upload
// would wait for its answer for many seconds.
TEST(Stopping, ClosingTheWindowDuringAnUnansweredUploadEndsTheProgramAtOnce) {
    if (!ProgramProcess::kSeesThreads)
        GTEST_SKIP() << "watches the run's thread through /proc: only on Linux";
    VirtualDisplay display;
    if (!display.available()) GTEST_SKIP() << "needs Xvfb";
    TempFolder home;
    write_itunes_home(home.path, 300);
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    const Stop stop =
        close_during_run(display, home.path, server, [&](const ProgramProcess& program) {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!server.has_whole_request() && program.running() &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(100ms);  // the upload is now waiting for the answer
            return server.has_whole_request() && program.running() &&
                   program.has_thread("vorlo-run");
        });
    expect_prompt_clean_end(stop);
    EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace vorlo::app

#endif
