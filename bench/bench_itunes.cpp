// The iTunes scanner over a synthetic 100,000-track export, against pugixml's bare parse of the
// same file in the same run, and the scan's peak memory against the file's size.
//
// Targets: scan time <= 1.5 x bare parse time ("x_bare_parse" counters of BM_ItunesScan), peak
// memory < 3 x file size ("peak_x_file" counter of BM_ItunesScanPeakMemory). The machine may be
// shared: the CPU-time ratios are the steadier ones then.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>

#include "../tools/gen_itunes.h"
#include "core/paths.h"
#include "cpu_time.h"
#include "portable.h"
#include "scanners/itunes/itunes.h"
#include "scanners/itunes/itunes_internal.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTracks = 100000;

// A temporary home folder holding the generated export; removed at exit.
struct Fixture {
    fs::path home;
    fs::path file;
    std::uintmax_t size = 0;

    // A scan over the fixture's home folder, without application folders.
    vorlo::ScanContext context() const {
        vorlo::ScanContext c;
        c.home = home;
        return c;
    }

    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "vorlo-bench-itunes-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        home = tmpl;
        file = home / "Music/iTunes/iTunes Library.xml";
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        vorlo::gen::ItunesExportOptions options;
        options.tracks = kTracks;
        options.playlists = 50;
        options.playlist_items = 200;
        vorlo::gen::write_itunes_export(out, options);
        out.close();
        size = fs::file_size(file);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Mean bare-parse times of this run: [0] pugixml's default options, [1] the reader's options.
struct Times {
    double real = 0;
    double cpu = 0;
};
Times g_bare[2];

void BM_PugixmlBareParse(benchmark::State& state) {
    const Fixture& f = fixture();
    Times total;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_seconds();
        pugi::xml_document doc;
        const auto parsed = doc.load_file(f.file.c_str(), static_cast<unsigned>(state.range(0)));
        if (!parsed) state.SkipWithError(parsed.description());
        benchmark::DoNotOptimize(doc.first_child());
        total.real +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total.cpu += cpu_seconds() - cpu_start;
    }
    const auto n = static_cast<double>(state.iterations());
    g_bare[state.range(0) == static_cast<long>(pugi::parse_default) ? 0 : 1] = {total.real / n,
                                                                                total.cpu / n};
    state.counters["file_MB"] = static_cast<double>(f.size) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(f.size) * state.iterations());
}

void BM_ItunesScan(benchmark::State& state) {
    const Fixture& f = fixture();
    Times total;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_seconds();
        const vorlo::ScanResult result = vorlo::itunes::scan(f.context());
        total.real +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total.cpu += cpu_seconds() - cpu_start;
        const vorlo::JsonValue* count = result.find("track_count");
        if (count == nullptr || !count->is_integer() || count->as_integer() < kTracks * 9 / 10) {
            state.SkipWithError("the scan did not list the tracks");
        }
    }
    const auto n = static_cast<double>(state.iterations());
    // Scan time over bare-parse time, wall clock and CPU: against pugixml's default options
    // ("x_bare_parse") and against the options the reader uses ("x_same_options").
    if (g_bare[0].real > 0) {
        state.counters["x_bare_parse"] = total.real / n / g_bare[0].real;
        state.counters["x_bare_parse_cpu"] = total.cpu / n / g_bare[0].cpu;
    }
    if (g_bare[1].real > 0) {
        state.counters["x_same_options"] = total.real / n / g_bare[1].real;
        state.counters["x_same_options_cpu"] = total.cpu / n / g_bare[1].cpu;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(f.size) * state.iterations());
}

// Peak memory of one call of `scan`, over what the process held before it.
template <class Scan>
void measure_peak(benchmark::State& state, Scan&& scan) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        if (!reset_peak()) {
            state.SkipWithError(why_no_peak_reset());
            break;
        }
        const long before_kb = status_kb("VmRSS:");
        {
            const vorlo::ScanResult result = scan(f);
            benchmark::DoNotOptimize(result.size());
            const long peak_kb = status_kb("VmHWM:");
            const double peak = static_cast<double>(peak_kb - before_kb) * 1024.0;
            state.counters["peak_MB"] = peak / 1e6;
            state.counters["file_MB"] = static_cast<double>(f.size) / 1e6;
            state.counters["peak_x_file"] = peak / static_cast<double>(f.size);
        }
    }
}

void BM_ItunesScanPeakMemory(benchmark::State& state) {
    measure_peak(state, [](const Fixture& f) { return vorlo::itunes::scan(f.context()); });
}

// For comparison: the same file read as one whole document (the road taken when the quick split
// of the tracks can't be made).
void BM_ItunesWholeDocumentPeakMemory(benchmark::State& state) {
    measure_peak(state, [](const Fixture& f) {
        auto bytes = vorlo::read_whole_file(f.file);
        auto doc = vorlo::itunes::PlistDocument::open(std::move(*bytes));
        return vorlo::itunes::scan_document(doc.value(), f.context());
    });
}

}  // namespace

BENCHMARK(BM_PugixmlBareParse)
    ->Arg(static_cast<long>(pugi::parse_default))
    ->Arg(static_cast<long>(pugi::parse_default | pugi::parse_embed_pcdata |
                            pugi::parse_ws_pcdata_single))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ItunesScan)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ItunesScanPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ItunesWholeDocumentPeakMemory)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
