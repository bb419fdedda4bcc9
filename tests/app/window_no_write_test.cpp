// The window's run writes nothing: the shipped program over a home holding every library, confined
// (the whole file system, the home folder and the working directory read-only, the temporary
// folder a fresh empty tmpfs, every file-system call recorded), on a private X display. Its run
// starts at once (VORLO_TEST_START_RUN), uploads to a local server, and the user closes the
// summary box, after which the window closes and the program ends on its own.
#include <gtest/gtest.h>

#if defined(VORLO_HAVE_COLLECTOR) && defined(VORLO_HAVE_X11)

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/local_http_server.h"
#include "safety/confined_run.h"
#include "safety/safety_support.h"

// Last: Xlib defines short macro names (None, Status, Bool...).
#include "app/x_display.h"

namespace vorlo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProgram = std::string(VORLO_BINARY_DIR) + "/vorlo-collector";

TEST(NoFileWritten, WindowRunOverAReadOnlyHomeWritesNothingAnywhere) {
    const safety::Confinement confinement = safety::confinement();
    if (!confinement.missing.empty()) GTEST_SKIP() << confinement.missing;
    const std::string& options = confinement.unshare_options;
    apptest::VirtualDisplay display;
    if (!display.available()) GTEST_SKIP() << "needs Xvfb";
    safety::TempDir home, work, scratch;
    safety::write_home(home.path);
    safety::DjayRunning djay_running(home.path);
    const safety::Tree before = safety::snapshot(home.path);
    apptest::LocalHttpServer server("201 Created");
    ASSERT_NE(server.port(), 0);

    // What a desktop session provides: its runtime folder (empty, the user's alone; without one
    // Qt makes its own under the temporary folder) and a session bus address (here one where no
    // bus listens, so that no bus gets started for the program).
    const fs::path runtime = scratch.path / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string no_bus = "unix:path=" + (scratch.path / "no-bus").string();

    auto confined = std::async(std::launch::async, [&] {
        return safety::run_confined(options, home.path, work.path, scratch.path, {kProgram},
                                    {{"DISPLAY", display.name()},
                                     {"QT_QPA_PLATFORM", "xcb"},
                                     {"XDG_RUNTIME_DIR", runtime.string()},
                                     {"DBUS_SESSION_BUS_ADDRESS", no_bus},
                                     {"VORLO_INBOX_URL", server.url("/api/submit")},
                                     {"VORLO_TEST_START_RUN", "1"}});
    });
    // The summary box (a dialog of the window) once the server has the archive; the user closes it.
    const Window box = display.wait_for_window("Vorlo Collector", true, 180s);
    if (box != 0) {
        display.close(box);
    } else {  // the run went wrong: end the program so that the test can tell what happened
        for (const apptest::TopLevel& w : display.windows())
            display.close(w.id);
    }
    ASSERT_EQ(confined.wait_for(60s), std::future_status::ready) << "the program did not end";
    const safety::ConfinedRun r = confined.get();

    EXPECT_NE(box, 0u) << "no summary box";
    ASSERT_NE(r.report.find("status 0\n"), std::string::npos)
        << r.report.substr(0, 2000) << r.outcome.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].head.starts_with("POST /api/submit HTTP/1.1\r\n"));
    EXPECT_TRUE(requests[0].body.starts_with("PK\x03\x04"));
    EXPECT_EQ(r.temp_left, "");
    EXPECT_TRUE(fs::is_empty(runtime));
    // Qt (6.4) makes sure the runtime folder exists each time it looks it up, as it does once at
    // start: a mkdir that finds the folder there and creates nothing. Every other call that creates
    // or changes something, failed or not, is a fault.
    const std::string runtime_probe =
        "mkdir(\"" + runtime.string() + "\", 0700) = -1 EEXIST (File exists)";
    std::vector<std::string> writes;
    for (const std::string& line : r.writes)
        if (!line.ends_with(runtime_probe)) writes.push_back(line);
    EXPECT_EQ(safety::joined(writes), "");
    // The trace did record the run's reads of every library.
    EXPECT_NE(r.report.find("database V2"), std::string::npos);
    EXPECT_NE(r.report.find("iTunes Music Library.xml"), std::string::npos);
    EXPECT_NE(r.report.find("master.db-wal"), std::string::npos);
    EXPECT_NE(r.report.find("MediaLibrary.db"), std::string::npos);
    EXPECT_EQ(safety::differences(before, safety::snapshot(home.path)), "");
    EXPECT_NO_THROW(djay_running.writer.exec("COMMIT"));
}

}  // namespace
}  // namespace vorlo::app

#endif
