// The whole collection run (every scanner, the bundle, its archive and the upload to a local
// server) over one home folder holding every library.
//
//   VORLO_BENCH_HOME=<folder written by gen_collection> ./bench_collection
// Without VORLO_BENCH_HOME, a small collection (gen_collection's sizes at VORLO_BENCH_SCALE,
// default 0.02) is written to a temporary folder first; its writing then counts in the peak
// memory figure, so measure large collections from a folder written by gen_collection.
//
// Counters: seconds per source (scan_<key>_s), upload_s (posting the archive), bundle_MB (the JSON
// text, read from the archive's directory), archive_MB (what is posted), peak_rss_MB (the
// process's peak resident memory).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../tools/gen_collection.h"
#include "collector/collection_run.h"
#include "collector/upload.h"

namespace {

namespace fs = std::filesystem;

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
                body_ = data.size() - head_end - 4;
            } else {
                body_ += static_cast<std::size_t>(n);
            }
            if (body_ >= length) break;
        }
        const std::string answer = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
        (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    std::size_t body_ = 0;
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

// The uncompressed size of the entries of a ZIP archive, from its central directory (the bundle's
// text size without writing the text a second time).
std::size_t unzipped_size(const std::string& zip) {
    const auto le = [&](std::size_t at, int n) {
        std::size_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(zip[at + static_cast<std::size_t>(i)]);
        return v;
    };
    if (zip.size() < 22) return 0;
    std::size_t end = zip.size() - 22;
    while (end > 0 && le(end, 4) != 0x06054b50)
        --end;
    if (le(end, 4) != 0x06054b50) return 0;
    std::size_t total = 0, at = le(end + 16, 4);
    for (std::size_t i = 0, n = le(end + 10, 2); i < n && at + 46 <= zip.size(); ++i) {
        if (le(at, 4) != 0x02014b50) return 0;
        total += le(at + 24, 4);
        at += 46 + le(at + 28, 2) + le(at + 30, 2) + le(at + 32, 2);
    }
    return total;
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

void BM_WholeCollectionRun(benchmark::State& state) {
    const fs::path home = bench_home();
    std::map<std::string, double> seconds;
    vorlo::ScanContext places = vorlo::ScanContext::for_this_user(true);
    places.home = home;
    vorlo::RunEnvironment environment(places);
    for (auto& source : environment.sources) {
        auto inner = source.scan;
        source.scan = [inner, key = source.key, &seconds](const vorlo::ScanContext& context) {
            const auto start = std::chrono::steady_clock::now();
            auto result = inner(context);
            seconds[key] +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return result;
        };
    }
    std::size_t archive_bytes = 0, bundle_bytes = 0;
    double upload_seconds = 0;
    std::vector<std::string> selected = {"serato", "djay", "itunes"};
    if (fs::exists(home / "Library" / "Pioneer"))
        selected.insert(selected.begin() + 2, "rekordbox");
    for (auto _ : state) {
        OneRequestServer server;
        environment.upload = [&](const std::string& zip, const std::string&) {
            archive_bytes = zip.size();
            bundle_bytes = unzipped_size(zip);
            const auto start = std::chrono::steady_clock::now();
            vorlo::upload_archive({server.url(), std::chrono::seconds(60), {}}, zip, "bench");
            upload_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        std::string error;
        vorlo::run_scan(true, "", "Bench", selected,
                        {{}, {}, [&](const std::string& message) { error = message; }},
                        environment);
        if (error.empty() && server.received() != archive_bytes) error = "incomplete upload";
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    for (const auto& [key, s] : seconds)
        state.counters["scan_" + key + "_s"] = s / runs;
    state.counters["upload_s"] = upload_seconds / runs;
    state.counters["bundle_MB"] = static_cast<double>(bundle_bytes) / 1e6;
    state.counters["archive_MB"] = static_cast<double>(archive_bytes) / 1e6;
    state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_WholeCollectionRun)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
