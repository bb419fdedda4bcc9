// The Traktor scan of a large home (tools/gen_traktor.h at the sizes of gen_collection's scale 1:
// a collection.nml of 50,000 entries, 300 playlists of 100 tracks, 50 history files of 40 plays)
// against pugixml's bare parse of the same collection.nml. Goal: the scan within 2 times the
// parse (CPU time, medians of 5), and a peak of memory within 3 times the file's size.
//
// BM_TraktorScan is the whole scan: the folder chosen, collection.nml and every history file read
// and turned into records. BM_PugixmlParse reads the file and parses it in place (pugixml's
// fastest road). BM_ReadNml is the NML reader alone over the bytes in memory.
//
// Before the timed runs, one scan is measured for memory: the peak of bytes held through operator
// new (counted here) and the growth of the process's peak resident size, against the file's size.
// Figures are in BENCHMARKS.md.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "../tools/gen_traktor.h"
#include "core/paths.h"
#include "core/scan_context.h"
#include "scanners/traktor/nml.h"
#include "scanners/traktor/traktor.h"

#include "counted_heap.h"
#include "portable.h"

namespace {

namespace fs = std::filesystem;
namespace tg = vorlo::traktor_gen;

// The generated home, made once and removed at exit.
struct Home {
    fs::path path;
    fs::path collection;
    Home() {
        path = fs::temp_directory_path() / ("vorlo-bench-traktor-" + std::to_string(::getpid()));
        tg::Options o;
        o.tracks = 50000;
        o.playlists = 300;
        o.items_per_playlist = 100;
        o.history_files = 50;
        o.plays_per_history = 40;
        tg::write_home(path, o);
        collection = tg::folder_path(path, o) / "collection.nml";
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const Home& home() {
    static const Home h;
    return h;
}

// The file's bytes, read as the scanner reads its files (one read of the whole file).
std::string slurp(const fs::path& p) {
    std::optional<std::string> bytes = vorlo::read_whole_file(p);
    if (!bytes) std::abort();
    return std::move(*bytes);
}

vorlo::ScanContext context() {
    vorlo::ScanContext c;
    c.home = home().path;
    c.volumes = home().path / "Volumes";
    c.anonymize = true;
    return c;
}

void BM_TraktorScan(benchmark::State& state) {
    const vorlo::ScanContext c = context();
    std::int64_t tracks = 0;
    for (auto _ : state) {
        vorlo::ScanResult r = vorlo::traktor::scan(c);
        tracks = r.find("track_count")->as_integer();
        benchmark::DoNotOptimize(r);
    }
    state.counters["tracks"] = static_cast<double>(tracks);
}
BENCHMARK(BM_TraktorScan)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_PugixmlParse(benchmark::State& state) {
    std::size_t nodes = 0;
    for (auto _ : state) {
        std::string bytes = slurp(home().collection);
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed =
            doc.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default);
        if (!parsed) state.SkipWithError(parsed.description());
        nodes = static_cast<std::size_t>(
            std::distance(doc.child("NML").child("COLLECTION").children("ENTRY").begin(),
                          doc.child("NML").child("COLLECTION").children("ENTRY").end()));
        benchmark::DoNotOptimize(doc);
    }
    state.counters["entries"] = static_cast<double>(nodes);
}
BENCHMARK(BM_PugixmlParse)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ReadNml(benchmark::State& state) {
    const std::string bytes = slurp(home().collection);
    for (auto _ : state) {
        vorlo::traktor::NmlDocument doc = vorlo::traktor::read_nml(bytes);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadNml)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Peak memory of one scan, measured before the timed benchmarks (ru_maxrss only grows, so the scan
// has to be the first large thing this process does).
void report_peak_memory() {
    const auto file = static_cast<double>(fs::file_size(home().collection));
    const vorlo::ScanContext c = context();
    const double rss_before = own_max_rss_bytes();
    const std::size_t held_before = g_current.load();
    g_peak.store(held_before);
    std::int64_t tracks = 0;
    {
        const vorlo::ScanResult r = vorlo::traktor::scan(c);
        tracks = r.find("track_count")->as_integer();
    }
    const auto counted_peak = static_cast<double>(g_peak.load() - held_before);
    const double rss_growth = own_max_rss_bytes() - rss_before;
    std::printf(
        "peak memory of one Traktor scan (%lld tracks):\n"
        "  collection.nml: %.1f MB\n"
        "  operator new peak: %.1f MB = %.2f x the file\n"
        "  peak resident growth: %.1f MB = %.2f x the file\n",
        static_cast<long long>(tracks), file / 1e6, counted_peak / 1e6, counted_peak / file,
        rss_growth / 1e6, rss_growth / file);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    home();  // generated before anything is measured
    report_peak_memory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
