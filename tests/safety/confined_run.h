#pragma once
// Runs a program confined: a home folder holding every library the collector reads, and a private
// mount namespace in which the whole file system, the home folder and the working directory are
// read-only, the temporary folder is a fresh empty tmpfs and strace records every file-system
// call. Shared by the command's and the window's no-write tests.

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../tools/gen_collection.h"
#include "safety/safety_support.h"

namespace vorlo::safety {

// Every library of the collection: the generated ones and rekordbox's encrypted master.db with
// a "-wal" holding committed pages (the committed test library).
inline void write_home(const fs::path& home) {
    collection_gen::write_collection(home, {});
    const fs::path data = fs::path(VORLO_SOURCE_DIR) / "tests" / "rekordbox" / "data";
    const fs::path rekordbox = home / "Library" / "Pioneer" / "rekordbox";
    fs::create_directories(rekordbox);
    fs::copy_file(data / "library.db", rekordbox / "master.db");
    fs::copy_file(data / "library.db-wal", rekordbox / "master.db-wal");
}

// A djay connection like the running program's: WAL mode, committed rows still in the WAL, and a
// write transaction open while the scan runs.
struct DjayRunning {
    djay_test::LibraryBuilder writer;
    explicit DjayRunning(const fs::path& home) : writer(djay::library_path(home), /*wal=*/true) {
        writer.exec("PRAGMA wal_autocheckpoint=0");
        writer.begin();
        writer.add("vorloSafetyNotes", "committed", "row in the WAL");
        writer.commit();
        writer.exec("BEGIN IMMEDIATE");
        writer.add("vorloSafetyNotes", "pending", "row of an open transaction");
    }
};

// Runs `command` (argv) in a private mount namespace in which the whole file system, the home
// folder and the working directory are read-only, with a fresh empty temporary folder (TMPDIR)
// and every file-system call that could create or change something recorded by strace.
struct ConfinedRun {
    Outcome outcome;                  // of the confined command
    std::string temp_left;            // what the temporary folder holds at the end
    std::vector<std::string> writes;  // recorded calls that create or change a file
    std::string report;
};

inline bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// How this process gets a private mount namespace for a confined run: the unshare options, or
// why there is none (a confined run needs Linux, unshare with mount rights and strace).
struct Confinement {
    std::string unshare_options;
    std::string missing;  // "" when unshare_options work
};

inline Confinement confinement() {
    if (std::string why = why_no_trace(); !why.empty()) return {"", why};
    if (!have("unshare")) return {"", "needs unshare"};
    for (const char* options : {"-m", "-r -m"}) {
        const std::string probe = std::string("unshare ") + options +
                                  " --propagation private sh -c 'mount -t tmpfs none /mnt' "
                                  ">/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return {options, ""};
    }
    return {"", "needs unshare with mount rights"};
}

// Whether one strace line is a call that creates or changes something on the file system.
inline bool is_write(const std::string& line) {
    if (line.starts_with("+++") || line.starts_with("---") || line.find("resumed>") != line.npos)
        return false;
    const auto paren = line.find('(');
    if (paren == std::string::npos) return false;
    std::string name = line.substr(0, paren);
    if (const auto space = name.rfind(' '); space != std::string::npos) name.erase(0, space + 1);
    if (name.starts_with("open") || name == "creat") {
        if (name == "creat") return true;
        for (const char* target : {"\"/dev/null\"", "\"/dev/tty\""})
            if (line.find(target) != std::string::npos) return false;
        for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"})
            if (line.find(flag) != std::string::npos) return true;
        return false;
    }
    static const std::set<std::string, std::less<>> changing = {
        "mkdir",     "mkdirat",  "rename",    "renameat",    "renameat2",   "link",
        "linkat",    "symlink",  "symlinkat", "unlink",      "unlinkat",    "rmdir",
        "truncate",  "mknod",    "mknodat",   "chmod",       "fchmodat",    "fchmodat2",
        "chown",     "lchown",   "fchownat",  "utime",       "utimes",      "utimensat",
        "futimesat", "setxattr", "lsetxattr", "removexattr", "lremovexattr"};
    if (changing.contains(name)) return true;
    return false;
}

inline ConfinedRun run_confined(const std::string& unshare_options, const fs::path& home,
                                const fs::path& work, const fs::path& scratch,
                                const std::vector<std::string>& command,
                                std::vector<std::pair<std::string, std::string>> env = {}) {
    const fs::path temp = scratch / "tmp", trace_dir = scratch / "trace";
    fs::create_directories(temp);
    fs::create_directories(trace_dir);
    // Mounted over in the namespace: both start empty there. The outputs (fds 1-3) are opened
    // before the file system turns read-only.
    const std::string script = R"(
set -e
mount -t tmpfs -o size=64m vorlo-tmp "$VT"
mount -t tmpfs -o size=64m vorlo-trace "$VTRACE"
for d in "$HOME" "$VWORK"; do mount --bind "$d" "$d"; mount -o remount,bind,ro "$d"; done
mount -o remount,bind,ro /
cd "$VWORK"
set +e
strace -f -qq -o "$VTRACE/trace" -e trace=%file,memfd_create "$@"
echo "status $?" >&3
echo "temp:" >&3
ls -A "$VT" >&3
echo "trace:" >&3
cat "$VTRACE/trace" >&3
)";
    std::vector<std::string> argv = {"unshare"};
    std::istringstream opts(unshare_options);
    for (std::string o; opts >> o;)
        argv.push_back(o);
    argv.insert(argv.end(), {"--propagation", "private", "sh", "-c", script, "confined"});
    argv.insert(argv.end(), command.begin(), command.end());
    env.insert(env.end(), {{"HOME", home.string()},
                           {"TMPDIR", temp.string()},
                           {"VT", temp.string()},
                           {"VTRACE", trace_dir.string()},
                           {"VWORK", work.string()}});
    // LeakSanitizer stops threads with ptrace, which strace already holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");

    ConfinedRun r;
    r.outcome =
        safety::run({.argv = argv, .env = env, .working_dir = {}, .scratch = scratch, .fd3 = true});
    r.report = safety::slurp(scratch / "fd3");
    const auto temp_at = r.report.find("temp:\n"), trace_at = r.report.find("trace:\n");
    if (temp_at == std::string::npos || trace_at == std::string::npos) return r;
    r.temp_left = r.report.substr(temp_at + 6, trace_at - temp_at - 6);
    std::istringstream trace(r.report.substr(trace_at + 7));
    for (std::string line; std::getline(trace, line);)
        if (is_write(line)) r.writes.push_back(line);
    return r;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

}  // namespace vorlo::safety
