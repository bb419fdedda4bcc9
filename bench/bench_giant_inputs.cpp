// Giant and hostile inputs, each read by its scanner in a child process of its own: wall time,
// peak resident memory and the outcome. Every case must end in under 10 s, below 500 MB, with a
// reason; the History Export of 3 million short lines must also stay within 4 times the JSON text
// of what it produces plus its own size.
//
//   bench_giant_inputs                 every case
//   VORLO_SCAN=build/vorlo-scan bench_giant_inputs
//                                      also the 3-million-line export through a whole run of the
//                                      command (its peak memory and the bundle text it prints)
//
// Sparse files are made with ftruncate and take no disk space. Figures: BENCHMARKS.md.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/gen_hostile_files.h"
#include "../tools/gen_rekordbox_cipher.h"
#include "../tools/gen_serato_files.h"
#include "core/json_writer.h"
#include "core/scan_context.h"
#include "scanners/itunes/itunes.h"
#include "scanners/rekordbox/library_database.h"
#include "scanners/rekordbox/rekordbox.h"
#include "scanners/serato/serato.h"

#include "portable.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace hg = vorlo::hostile_gen;
namespace sg = vorlo::serato_gen;

constexpr std::uint64_t kGiant = (std::uint64_t{2} << 30) + 1;  // 2 GiB and one byte
constexpr std::size_t kCsvLines = 3'000'000;

double cpu_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What the readers of the child's scan told.
vorlo::RunReport& report() {
    static vorlo::RunReport r;
    return r;
}

// The context of a scan over the child's home folder (HOME), with nowhere else to look.
vorlo::ScanContext this_home() {
    vorlo::ScanContext c;
    c.home = std::getenv("HOME");
    c.volumes = c.home / "Volumes";
    c.report = &report();
    return c;
}

// What a scan gave, in one line: its error, its failure or its counts.
std::string outcome_of(const vorlo::JsonValue& r) {
    if (const auto* e = r.find("error"); e != nullptr && e->is_text())
        return "error: " + e->as_text();
    std::string out = "result:";
    for (const char* key : {"available", "track_count", "session_count", "total_plays"}) {
        if (const auto* v = r.find(key); v != nullptr) {
            out += std::string(" ") + key + "=" +
                   (v->is_bool()      ? (v->as_bool() ? "true" : "false")
                    : v->is_integer() ? std::to_string(v->as_integer())
                                      : "?");
        }
    }
    return out;
}

struct Case {
    std::string name;
    std::function<void(const fs::path& home)> make;
    std::function<vorlo::JsonValue()> scan;
    bool text_size = false;  // also write the result's JSON text and give its size
};

// Runs the case's scan in a child process with HOME at `home`; prints the scan's time, its peak
// memory above the child's own start, the outcome and what the run report was told.
void run_case(const Case& c, const fs::path& home, std::uint64_t input_bytes) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::setenv("HOME", home.c_str(), 1);
        const long base_kb = resident_mark_kb();
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        std::string outcome;
        std::optional<vorlo::JsonValue> result;
        try {
            result = c.scan();
            outcome = outcome_of(*result);
        } catch (const std::exception& e) {
            outcome = std::string("failure: ") + e.what();
        }
        // The scan's own figures, before any JSON text is written.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const long peak_kb = peak_resident_kb() - base_kb;
        std::size_t text_size = 0;
        if (c.text_size && result) {
            const auto text = vorlo::to_json_text(*result);
            text_size = text ? text.value().size() : 0;
        }
        const std::string line = outcome + "\t" + std::to_string(seconds) + "\t" +
                                 std::to_string(cpu_seconds(after) - cpu_seconds(before)) + "\t" +
                                 std::to_string(peak_kb) + "\t" + std::to_string(text_size) + "\t" +
                                 report().text();
        (void)!::write(out[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string line;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        line.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    std::vector<std::string> parts;
    for (std::size_t at = 0; parts.size() < 5;) {
        const auto tab = line.find('\t', at);
        if (tab == std::string::npos) break;
        parts.push_back(line.substr(at, tab - at));
        at = tab + 1;
        if (parts.size() == 5) parts.push_back(line.substr(at));
    }
    if (parts.size() < 6) {
        std::printf("%-34s the child ended without its figures (status %d)\n", c.name.c_str(),
                    status);
        return;
    }
    const double peak_mb = std::stod(parts[3]) / 1024.0;
    std::printf("%-34s %6.2f s (CPU %6.2f s)  peak %7.1f MB", c.name.c_str(), std::stod(parts[1]),
                std::stod(parts[2]), peak_mb);
    const double text_mb = std::stod(parts[4]) / 1e6;
    if (text_mb > 0) {
        const double input_mb = static_cast<double>(input_bytes) / 1e6;
        std::printf("  text %.1f MB, input %.1f MB: peak = %.2f x text + input", text_mb, input_mb,
                    (peak_mb * 1.048576 - input_mb) / text_mb);
    }
    std::printf("\n    %s\n", parts[0].c_str());
    std::istringstream told(parts[5]);
    for (std::string l; std::getline(told, l);)
        std::printf("    report: %s\n", l.c_str());
}

std::uint64_t size_of_tree(const fs::path& root) {
    std::uint64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

void run_command(const char* command, const fs::path& home) {
    const fs::path out = home / ".." / "command-stdout";
    std::vector<std::string> args = {command, "--source", "serato"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_texts = {"HOME=" + home.string()};
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("HOME=")) env_texts.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& t : env_texts)
        envp.push_back(t.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, command, &actions, nullptr, argv.data(), envp.data()) != 0) return;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    const double text_mb = static_cast<double>(fs::file_size(out)) / 1e6;
    std::printf(
        "%-34s %6.2f s (CPU %6.2f s)  process peak %.1f MB, bundle text %.1f MB (%.2f x), "
        "exit %d\n",
        "whole run of the command", seconds, cpu_seconds(usage), max_rss_bytes(usage) / 1048576.0,
        text_mb, max_rss_bytes(usage) / 1e6 / text_mb,
        WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    fs::remove(out);
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "vorlo-giant-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;

    const auto serato = [](const fs::path& home) { return home / "Music" / "_Serato_"; };
    const auto serato_db = [&](const fs::path& home) {
        sg::write_file(serato(home) / "database V2",
                       sg::version_chunk("2.0/Serato Scratch LIVE Database"));
    };
    const auto serato_scan = [] { return vorlo::serato::scan(this_home()); };
    const auto rekordbox_scan = [] { return vorlo::rekordbox::scan(this_home()); };
    const auto itunes_scan = [] { return vorlo::itunes::scan(this_home()); };
    const std::string chunk_head = sg::version_chunk("2.0/Serato Scratch LIVE Database");

    const std::vector<Case> cases = {
        {"database V2, 2 GiB sparse",
         [&](const fs::path& h) {
             hg::write_sparse(serato(h) / "database V2", chunk_head, kGiant);
         },
         serato_scan},
        {"crate, 2 GiB sparse",
         [&](const fs::path& h) {
             serato_db(h);
             hg::write_sparse(serato(h) / "Subcrates" / "big.crate", chunk_head, kGiant);
         },
         serato_scan},
        {"session file, 2 GiB sparse",
         [&](const fs::path& h) {
             serato_db(h);
             hg::write_sparse(serato(h) / "History" / "Sessions" / "1.session", chunk_head, kGiant);
         },
         serato_scan},
        {"History Export CSV, 2 GiB sparse",
         [&](const fs::path& h) {
             serato_db(h);
             hg::write_sparse(serato(h) / "History Export" / "big.csv", "name,title,artist\n",
                              kGiant);
         },
         serato_scan},
        {"audio file with a 256 MB tag",
         [&](const fs::path& h) {
             // An ID3v2.3 tag claiming the largest size there is, unsynchronised, in a sparse file.
             const fs::path mp3 = h / "giant.mp3";
             hg::write_sparse(mp3, std::string("ID3\x03\x00\x80\x7F\x7F\x7F\x7F", 10), kGiant);
             sg::write_file(serato(h) / "database V2",
                            chunk_head + sg::otrk({{"pfil", mp3.string().substr(1)}}));
         },
         serato_scan},
        {"master.db, 2 GiB sparse",
         [&](const fs::path& h) {
             hg::write_sparse(h / "Library" / "Pioneer" / "rekordbox" / "master.db",
                              std::string(16, '\x5A'), kGiant - 1);
         },
         rekordbox_scan},
        {"master.db claiming 2^31 pages",
         [&](const fs::path& h) {
             // A real library whose decrypted header says it holds 2^31 - 16 pages (and says it
             // so that SQLite believes it: the change counter repeated at byte 92).
             std::string plain = vorlo::gen_rekordbox::plain_image(
                 "CREATE TABLE djmdContent (ID, FolderPath, rb_local_deleted);"
                 "INSERT INTO djmdContent VALUES ('1', '/a.mp3', 0);");
             const std::uint32_t pages = 0x7FFFFFF0u;
             for (std::size_t i = 0; i < 4; ++i) {
                 plain[28 + i] = static_cast<char>(pages >> (24 - 8 * i));
                 plain[92 + i] = plain[24 + i];
             }
             sg::write_file(
                 h / "Library" / "Pioneer" / "rekordbox" / "master.db",
                 vorlo::gen_rekordbox::encrypt(plain, vorlo::rekordbox::library_passphrase(),
                                               std::string(16, '\x11')));
         },
         rekordbox_scan},
        {"rekordbox.xml, 2 GiB sparse",
         [&](const fs::path& h) {
             hg::write_sparse(h / "Music" / "rekordbox.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS>", kGiant);
         },
         rekordbox_scan},
        {"iTunes export, 2 GiB sparse",
         [&](const fs::path& h) {
             hg::write_sparse(h / "Music" / "iTunes" / "iTunes Music Library.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">",
                              kGiant);
         },
         itunes_scan},
        {"History Export, 3,000,000 lines",
         [&](const fs::path& h) {
             serato_db(h);
             sg::write_file(serato(h) / "History Export" / "long.csv",
                            hg::short_line_csv(kCsvLines));
         },
         serato_scan, /*text_size=*/true},
    };

    std::printf("%zu cases, each scanned in a child process of its own\n", cases.size());
    if (!kOnLinux)
        std::printf("(peak: how far the child's highest resident size rose; its resident size at "
                    "the start is read only on Linux)\n");
    std::uint64_t csv_input = 0;
    fs::path csv_home;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path home = root / std::to_string(i);
        fs::create_directories(home);
        cases[i].make(home);
        const std::uint64_t input = cases[i].text_size ? size_of_tree(home) : 0;
        run_case(cases[i], home, input);
        if (cases[i].text_size) {
            csv_input = input;
            csv_home = home;
        }
    }
    if (const char* command = std::getenv("VORLO_SCAN"); command != nullptr && !csv_home.empty()) {
        (void)csv_input;
        run_command(command, csv_home);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
