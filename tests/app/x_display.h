#pragma once
// A private X display (Xvfb) for tests that run the program as a separate process, and what a
// window manager does for the user that these tests need: listing the program's top-level windows
// and asking one to close (WM_DELETE_WINDOW, as a click on the window's close button does).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vorlo::app::apptest {

struct TopLevel {
    Window id = 0;
    std::string title;
    bool transient = false;  // a dialog of another window (a message box)
};

class VirtualDisplay {
  public:
    // Starts Xvfb on a free display number; available() is false when that is not possible.
    VirtualDisplay() {
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        std::string a0 = "Xvfb", a1 = "-displayfd", a2 = "3", a3 = "-screen", a4 = "0",
                    a5 = "1280x1024x24", a6 = "-nolisten", a7 = "tcp", a8 = "-noreset";
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(),
                        a5.data(), a6.data(), a7.data(), a8.data(), nullptr};
        const bool spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (!spawned) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        // Xvfb writes the display number it took once it accepts connections.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (number.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c[16];
            const ssize_t n = ::read(fds[0], c, sizeof c);
            if (n <= 0) break;
            number.append(c, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) return;
        name_ = ":" + number.substr(0, number.find('\n'));
        // A window that goes away between two requests must not end the test program.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display_ = XOpenDisplay(name_.c_str());
    }
    ~VirtualDisplay() {
        if (display_ != nullptr) XCloseDisplay(display_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool available() const { return display_ != nullptr; }
    const std::string& name() const { return name_; }  // the DISPLAY value, ":N"

    // The mapped top-level windows; without a window manager they are the root's children.
    std::vector<TopLevel> windows() {
        std::vector<TopLevel> found;
        XSync(display_, False);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) ==
            0)
            return found;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable)
                continue;
            TopLevel w;
            w.id = children[i];
            char* title = nullptr;
            if (XFetchName(display_, w.id, &title) != 0 && title != nullptr) {
                w.title = title;
                XFree(title);
            }
            Window owner = 0;
            w.transient = XGetTransientForHint(display_, w.id, &owner) != 0 && owner != 0;
            found.push_back(w);
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    // Waits up to `timeout` for a mapped top-level window titled `title` (and a dialog or not).
    Window wait_for_window(const std::string& title, bool transient,
                           std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            for (const TopLevel& w : windows())
                if (w.title == title && w.transient == transient) return w.id;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return 0;
    }

    // What the window manager sends when the user clicks the close button of `window`.
    void close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }

  private:
    pid_t pid_ = 0;
    std::string name_;
    Display* display_ = nullptr;
};

}  // namespace vorlo::app::apptest
