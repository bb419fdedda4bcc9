#pragma once
// Helpers for the safety tests: temporary folders, a full picture of a folder tree (contents,
// modification times, kinds) to compare before and after a run, and a process runner with its
// own environment, working directory, output files and, when asked, a timeout.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "portable.h"

extern char** environ;

namespace vorlo::safety {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        path =
            fs::temp_directory_path() / ("vorlo-safety-" + std::to_string(std::random_device{}()) +
                                         "-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What is known of one entry of a tree.
struct Entry {
    unsigned mode = 0;  // type and permission bits
    long long size = 0;
    long long mtime_ns = 0;
    std::string content;  // regular files: the bytes; symbolic links: the target
    bool operator==(const Entry&) const = default;
};

using Tree = std::map<std::string, Entry>;

// Every entry under `root` (root itself included as ""), without following links.
inline Tree snapshot(const fs::path& root) {
    Tree tree;
    const auto add = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return;
        Entry e;
        e.mode = st.st_mode;
        e.size = static_cast<long long>(st.st_size);
        e.mtime_ns = platform::modified_ns(st);
        if (S_ISREG(st.st_mode)) e.content = slurp(p);
        if (S_ISLNK(st.st_mode)) e.content = fs::read_symlink(p).string();
        // Folders: their own mtime changes when an entry is created or removed in them.
        tree[fs::relative(p, root).generic_string()] = std::move(e);
    };
    add(root);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        add(it->path());
    return tree;
}

// A readable list of what differs between two trees ("" when none).
inline std::string differences(const Tree& before, const Tree& after) {
    std::string out;
    for (const auto& [path, e] : before) {
        const auto it = after.find(path);
        if (it == after.end()) {
            out += "removed: " + path + "\n";
        } else if (!(it->second == e)) {
            out += "changed: " + path;
            if (it->second.content != e.content) out += " (content)";
            if (it->second.mtime_ns != e.mtime_ns) out += " (modification time)";
            if (it->second.mode != e.mode) out += " (mode)";
            out += "\n";
        }
    }
    for (const auto& [path, e] : after)
        if (!before.contains(path)) out += "created: " + path + "\n";
    return out;
}

struct Outcome {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    int signal = 0;
    bool timed_out = false;  // still running when the timeout came, and killed
    std::string out, err;
};

struct Spawn {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;  // set (replacing the inherited value)
    fs::path working_dir;
    fs::path scratch;  // where stdout/stderr (and fd 3, when `fd3` is set) go
    bool fd3 = false;
    // When not zero, a process still running after this long is killed (and timed_out set).
    std::chrono::milliseconds timeout{0};
};

// Runs the process, waits for it and returns its status and outputs; fd 3's output, when asked,
// is in scratch/fd3.
inline Outcome run(const Spawn& s) {
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) {
        const std::string_view kv = *e;
        bool replaced = false;
        for (const auto& [k, v] : s.env)
            replaced = replaced || kv.starts_with(k + "=");
        if (!replaced) env_texts.emplace_back(kv);
    }
    for (const auto& [k, v] : s.env)
        env_texts.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& t : env_texts)
        envp.push_back(t.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = s.argv;
    for (auto& t : args)
        argv.push_back(t.data());
    argv.push_back(nullptr);

    const fs::path out_file = s.scratch / "stdout", err_file = s.scratch / "stderr",
                   fd3_file = s.scratch / "fd3";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (s.fd3)
        posix_spawn_file_actions_addopen(&actions, 3, fd3_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!s.working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, s.working_dir.c_str());
    pid_t pid = 0;
    Outcome o;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int wstatus = 0;
        if (s.timeout.count() > 0) {
            const auto deadline = std::chrono::steady_clock::now() + s.timeout;
            while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    o.timed_out = true;
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &wstatus, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else {
            ::waitpid(pid, &wstatus, 0);
        }
        if (WIFEXITED(wstatus)) o.status = WEXITSTATUS(wstatus);
        if (WIFSIGNALED(wstatus)) o.signal = WTERMSIG(wstatus);
    }
    posix_spawn_file_actions_destroy(&actions);
    o.out = slurp(out_file);
    o.err = slurp(err_file);
    return o;
}

// Why a program's file-system calls can't be recorded here ("" when they can): the tests record
// them with strace, which only Linux has.
inline std::string why_no_trace() {
    if (!test::kOnLinux) return "records file calls with strace: only on Linux";
    if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0)
        return "strace cannot trace here";
    return "";
}

}  // namespace vorlo::safety
