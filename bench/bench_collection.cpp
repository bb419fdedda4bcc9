// The whole collection run (every scanner, the bundle, its archive and the upload to a local
// server) over one home folder holding every library, against its floor, in the same process:
//
//   VORLO_BENCH_HOME=<folder written by gen_collection> ./bench_collection
//
// Without VORLO_BENCH_HOME, a small collection (gen_collection's sizes at VORLO_BENCH_SCALE,
// default 0.02) is written to a temporary folder first.
//
// BM_RunAgainstFloor: VORLO_BENCH_ROUNDS rounds (default 3), each measuring the floor and then
// the run; every figure is the median over the rounds, in seconds: <name>_s wall clock,
// <name>_cpu CPU time of the thread doing the work.
//   The floor: reading once, into one buffer already in memory and without parsing, the bytes
//   the run must read (read_<source>: djay's database and its WAL; every file under
//   Music/_Serato_ and, of each MP3 file in the home folder, its ID3 tag only; rekordbox's
//   master.db and its WAL; the iTunes export), plus zlib level 6 deflating the run's own bundle
//   text once (zlib6); floor is their sum.
//   The run, by phase: scan_<source> (the scanner), text (each result's text, written when its
//   scanner returns, and the memory handed back), archive (from "Préparation du bundle…" to the
//   archive in hand: the head's text, the end of the deflate, the ZIP), upload, and run for the
//   whole run_scan call. The _cpu figures are the run thread's; the deflate done meanwhile on
//   another thread, and what the threads some scanners start for part of their reading do, show
//   in process_cpu (every thread). ratio = run_s / floor_s, ratio_cpu = run_cpu / floor_cpu
//   (the run thread's part alone).
// BM_ArchiveStep, BM_Zlib/6 and BM_Zlib/9: the archive made from the run's bundle text on one
//   thread (make_bundle_archive) and zlib alone at levels 6 and 9 on the same text; counters
//   MB (what comes out) and text_MB.
// BM_PeakMemory: vorlo-scan --upload run as a child process over the same home, posting to the
//   local server, three times; peak_rss_MB is the median of its ru_maxrss, text_MB the bundle
//   text, and ratio the one over the other.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../tools/gen_collection.h"
#include "collector/archive.h"
#include "collector/collection_run.h"
#include "collector/upload.h"
#include "portable.h"
#include "scanners/djay/library.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A moment: wall clock and the calling thread's CPU time.
struct Stamp {
    Clock::time_point wall{};
    double cpu = 0;
    static Stamp now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return {Clock::now(), static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9};
    }
    // Seconds of wall clock and of CPU since `since`.
    std::pair<double, double> since(const Stamp& earlier) const {
        return {std::chrono::duration<double>(wall - earlier.wall).count(), cpu - earlier.cpu};
    }
};

// A plain HTTP server on 127.0.0.1 that takes one request (read to the end of its body) and answers
// 201.
class OneRequestServer {
  public:
    OneRequestServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("listen failed");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneRequestServer() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    OneRequestServer(const OneRequestServer&) = delete;
    OneRequestServer& operator=(const OneRequestServer&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/submit"; }
    std::size_t received() {
        if (thread_.joinable()) thread_.join();
        return body_;
    }
    // The body of the request (after received()).
    const std::string& body() const { return body_bytes_; }

  private:
    void serve() {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string data;
        char buffer[65536];
        std::size_t head_end = std::string::npos, length = 0;
        for (;;) {
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (head_end == std::string::npos) {
                data.append(buffer, static_cast<std::size_t>(n));
                head_end = data.find("\r\n\r\n");
                if (head_end == std::string::npos) continue;
                std::string head = data.substr(0, head_end);
                for (auto& ch : head)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                const auto at = head.find("content-length:");
                if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
                body_bytes_ = data.substr(head_end + 4);
            } else {
                body_bytes_.append(buffer, static_cast<std::size_t>(n));
            }
            body_ = body_bytes_.size();
            if (body_ >= length) break;
        }
        const std::string answer = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
        (void)!send_quietly(c, answer.data(), answer.size());
        ::close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    std::size_t body_ = 0;
    std::string body_bytes_;
    std::thread thread_;
};

fs::path bench_home() {
    static const fs::path home = [] {
        if (const char* h = std::getenv("VORLO_BENCH_HOME"); h && *h) return fs::path(h);
        const char* s = std::getenv("VORLO_BENCH_SCALE");
        const double scale = s && *s ? std::atof(s) : 0.02;
        const fs::path folder =
            fs::temp_directory_path() /
            ("vorlo-bench-collection-" + std::to_string(std::random_device{}()));
        // Removed at exit. The path lives in a static made before the handler is registered, so
        // it is still there when the handler runs (handlers and statics end in reverse order).
        static fs::path written;
        written = folder;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(written, ec);
        });
        vorlo::collection_gen::write_collection(folder,
                                                vorlo::collection_gen::collection_options(scale));
        return folder;
    }();
    return home;
}

std::vector<std::string> selected_sources(const fs::path& home) {
    std::vector<std::string> selected = {"serato", "djay", "itunes"};
    if (fs::exists(home / "Library" / "Pioneer"))
        selected.insert(selected.begin() + 2, "rekordbox");
    return selected;
}

// ---- The floor -------------------------------------------------------------------------------

// What the floor reads of one file: all of it, or (an MP3 file) its ID3 tag only.
struct FloorFile {
    fs::path path;
    bool tag_only = false;
};

// The files the run must read, by source.
std::map<std::string, std::vector<FloorFile>> floor_files(const fs::path& home) {
    std::map<std::string, std::vector<FloorFile>> files;
    const auto add_if_there = [&](const std::string& source, const fs::path& p) {
        if (fs::is_regular_file(p)) files[source].push_back({p, false});
    };
    const fs::path djay_db = vorlo::djay::library_path(home);
    add_if_there("djay", djay_db);
    add_if_there("djay", djay_db.string() + "-wal");
    const fs::path serato = home / "Music" / "_Serato_";
    if (fs::is_directory(serato)) {
        for (const auto& e : fs::recursive_directory_iterator(serato))
            if (e.is_regular_file()) files["serato"].push_back({e.path(), false});
    }
    for (const auto& e : fs::recursive_directory_iterator(home)) {
        if (e.is_regular_file() && e.path().extension() == ".mp3")
            files["serato"].push_back({e.path(), true});
    }
    const fs::path rekordbox = home / "Library" / "Pioneer" / "rekordbox" / "master.db";
    add_if_there("rekordbox", rekordbox);
    add_if_there("rekordbox", rekordbox.string() + "-wal");
    add_if_there("itunes", vorlo::collection_gen::itunes_export_path(home));
    return files;
}

std::size_t largest(const std::map<std::string, std::vector<FloorFile>>& files) {
    std::size_t most = 0;
    for (const auto& [source, list] : files)
        for (const FloorFile& f : list)
            most = std::max<std::size_t>(most, f.tag_only ? 0 : fs::file_size(f.path));
    return std::max<std::size_t>(most, 16 << 20);  // tags fit
}

// Reads `f` into `buffer` (reused, grown only when a file is larger than any before); returns
// the bytes read.
std::size_t read_once(const FloorFile& f, std::string& buffer) {
    const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + f.path.string());
    std::size_t want = 0;
    if (f.tag_only) {
        unsigned char h[10];
        if (::read(fd, h, sizeof h) == 10 && h[0] == 'I' && h[1] == 'D' && h[2] == '3')
            want = (std::size_t{h[6]} << 21) | (std::size_t{h[7]} << 14) |
                   (std::size_t{h[8]} << 7) | std::size_t{h[9]};
    } else {
        struct stat st {};
        ::fstat(fd, &st);
        want = static_cast<std::size_t>(st.st_size);
    }
    if (buffer.size() < want) buffer.resize(want);  // a tag larger than any file: not timed fairly
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, buffer.data() + got, want - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got + (f.tag_only ? 10 : 0);
}

// Room for all zlib may write for `text`, in memory already there (as the floor's reads).
std::string output_room(const std::string& text) {
    return std::string(compressBound(static_cast<uLong>(text.size())), '\0');
}

// zlib alone deflating `text` in one call (raw deflate, as in the archive) into `out` (from
// output_room); the compressed size.
std::size_t zlib_deflate(const std::string& text, int level, std::string& out) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    const std::size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

// ---- Peak memory -----------------------------------------------------------------------------

// Registered first: on Linux a spawned child's ru_maxrss starts from the peak of the process
// that spawned it, so this process must not have grown yet (parent_peak_MB shows it has not).

void BM_PeakMemory(benchmark::State& state) {
    const fs::path home = bench_home();
    const std::string program = std::string(VORLO_BINARY_DIR) + "/vorlo-scan";
    std::vector<double> peaks;
    std::size_t text_size = 0;
    for (auto _ : state) {
        OneRequestServer server;
        std::vector<std::string> args = {program, "--anonymous", "--upload"};
        for (const std::string& key : selected_sources(home)) {
            args.push_back("--source");
            args.push_back(key);
        }
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("VORLO_INBOX_URL", server.url().c_str(), 1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::unsetenv("VORLO_INBOX_URL");
        if (spawned != 0) {
            state.SkipWithError(("cannot run " + program).c_str());
            return;
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || server.received() == 0) {
            state.SkipWithError("vorlo-scan --upload failed");
            return;
        }
        peaks.push_back(max_rss_bytes(usage));
        text_size = vorlo::read_bundle_entry(server.body()).size();
    }
    const double peak = median(peaks);
    state.counters["peak_rss_MB"] = peak / 1e6;
    state.counters["parent_peak_MB"] = own_max_rss_bytes() / 1e6;
    state.counters["text_MB"] = static_cast<double>(text_size) / 1e6;
    state.counters["ratio"] = peak / static_cast<double>(text_size);
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// ---- The run ---------------------------------------------------------------------------------

struct RunFigures {
    // <phase>_s wall-clock and <phase>_cpu the run thread's CPU time: scan_<key>, text, archive,
    // upload, run; process_cpu for both threads.
    std::map<std::string, double> phase;
    std::string archive;  // what was posted
};

RunFigures run_once(const fs::path& home) {
    RunFigures f;
    const auto add = [&f](const std::string& name, const Stamp& since) {
        const Stamp now = Stamp::now();
        f.phase[name + "_s"] += std::chrono::duration<double>(now.wall - since.wall).count();
        f.phase[name + "_cpu"] += now.cpu - since.cpu;
    };
    Stamp scan_end, bundle_start;
    bool text_pending = false;
    vorlo::ScanContext places = vorlo::ScanContext::for_this_user(true);
    places.home = home;
    vorlo::RunEnvironment environment(places);
    for (auto& source : environment.sources) {
        auto inner = source.scan;
        source.scan = [&, inner, key = source.key](const vorlo::ScanContext& context) {
            const Stamp start = Stamp::now();
            auto result = inner(context);
            add("scan_" + key, start);
            scan_end = Stamp::now();
            text_pending = true;
            return result;
        };
    }
    OneRequestServer server;
    environment.upload = [&](const std::string& zip, const std::string&) {
        f.archive = zip;
        const Stamp start = Stamp::now();
        vorlo::upload_archive({server.url(), std::chrono::seconds(60), {}}, zip, "bench");
        add("upload", start);
    };
    vorlo::RunCallbacks callbacks;
    callbacks.on_progress = [&](const std::string& label, int percent) {
        if (percent != 0 && percent != 90 && percent != 95) return;  // a scanner's percentage
        if (label.ends_with("…") && text_pending) {  // the next source's label, or the bundle's
            add("text", scan_end);
            text_pending = false;
        }
        if (label == "Préparation du bundle…") bundle_start = Stamp::now();
        if (label == "Envoi…") add("archive", bundle_start);
    };
    std::string error;
    callbacks.on_error = [&](const std::string& message) { error = message; };
    const double process_before = process_cpu_seconds();
    const Stamp start = Stamp::now();
    vorlo::run_scan(true, "", "Bench", selected_sources(home), callbacks, environment);
    add("run", start);
    f.phase["process_cpu"] = process_cpu_seconds() - process_before;
    if (error.empty() && server.received() != f.archive.size()) error = "incomplete upload";
    if (!error.empty()) throw std::runtime_error(error);
    return f;
}

// The bundle text of a run over the benchmark's home (made once).
const std::string& bundle_text() {
    static const std::string text = vorlo::read_bundle_entry(run_once(bench_home()).archive);
    return text;
}

void BM_RunAgainstFloor(benchmark::State& state) {
    const fs::path home = bench_home();
    const char* r = std::getenv("VORLO_BENCH_ROUNDS");
    const int rounds = std::max(1, r && *r ? std::atoi(r) : 3);
    const auto files = floor_files(home);
    const std::string& text = bundle_text();  // also brings the files into the page cache
    std::map<std::string, std::vector<double>> figures;
    std::size_t read_bytes = 0, zlib6_bytes = 0;
    for (auto _ : state) {
        // The floor reads into memory that is already there: one buffer, as large as the largest
        // file, and the room for zlib's output, both made once and touched before any clock
        // starts. (The first large read of a process is slower here whatever the file; the
        // medians leave the first round's out.)
        std::string buffer(largest(files), '\1'), out = output_room(text);
        for (int round = 0; round < rounds; ++round) {
            double floor_s = 0, floor_cpu = 0;
            read_bytes = 0;
            for (const auto& [source, list] : files) {
                const Stamp start = Stamp::now();
                for (const FloorFile& f : list)
                    read_bytes += read_once(f, buffer);
                const auto [s, cpu] = Stamp::now().since(start);
                figures["read_" + source + "_s"].push_back(s);
                figures["read_" + source + "_cpu"].push_back(cpu);
                floor_s += s;
                floor_cpu += cpu;
            }
            const Stamp start = Stamp::now();
            zlib6_bytes = zlib_deflate(text, 6, out);
            const auto [z, z_cpu] = Stamp::now().since(start);
            figures["zlib6_s"].push_back(z);
            figures["zlib6_cpu"].push_back(z_cpu);
            floor_s += z;
            floor_cpu += z_cpu;
            figures["floor_s"].push_back(floor_s);
            figures["floor_cpu"].push_back(floor_cpu);

            const RunFigures run = run_once(home);
            for (const auto& [name, value] : run.phase)
                figures[name].push_back(value);
            figures["ratio"].push_back(run.phase.at("run_s") / floor_s);
            figures["ratio_cpu"].push_back(run.phase.at("run_cpu") / floor_cpu);
        }
    }
    for (const auto& [name, values] : figures)
        state.counters[name] = median(values);
    state.counters["read_MB"] = static_cast<double>(read_bytes) / 1e6;
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["zlib6_MB"] = static_cast<double>(zlib6_bytes) / 1e6;
}
BENCHMARK(BM_RunAgainstFloor)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ArchiveStep(benchmark::State& state) {
    const std::string& text = bundle_text();
    std::size_t n = 0;
    for (auto _ : state) {
        n = vorlo::make_bundle_archive(text).size();
    }
    state.counters["MB"] = static_cast<double>(n) / 1e6;
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ArchiveStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Zlib(benchmark::State& state) {
    const std::string& text = bundle_text();
    std::string out = output_room(text);
    std::size_t n = 0;
    for (auto _ : state) {
        n = zlib_deflate(text, static_cast<int>(state.range(0)), out);
    }
    state.counters["MB"] = static_cast<double>(n) / 1e6;
    state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_Zlib)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
