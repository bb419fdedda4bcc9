// Bundle assembly + JSON text + deflated archive for 100,000 track records, through the real
// collection run (a fake source hands over a prepared result; the upload does nothing).
//
// Besides the time, it measures the memory that the run needs on top of the scan result it
// receives: the peak of bytes held through operator new (counted here) and the growth of the
// process's peak resident size (getrusage), both over one run, against the JSON text's size.
//
// Figures on the development machine (2 shared cores, RelWithDebInfo, g++ 12), 100,000 tracks:
// JSON text 30.5 MB, archive 3.3 MB; 0.58 s per run (0.33 s of it on the run's thread, the deflate
// going on on a second one); operator new peak 47 MB (1.55 x the text: the text of the one
// result, grown by doubling), peak resident growth 35 MB (1.14 x the text).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "collector/archive.h"
#include "collector/collection_run.h"
#include "core/json_value.h"
#include "core/track_id.h"

#include "counted_heap.h"
#include "portable.h"

namespace {

vorlo::JsonValue make_result(int n) {
    vorlo::JsonValue tracks = vorlo::JsonValue::array();
    tracks.as_array().reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::string path = "/Users/dj/Music/Artiste " + std::to_string(i % 977) + "/Album/" +
                                 std::to_string(i) + " - Chanson d\u00e9j\u00e0 vue.mp3";
        vorlo::JsonValue t = vorlo::JsonValue::object();
        t.set("id", vorlo::hash_path(path));
        t.set("filename", std::to_string(i) + " - Chanson d\u00e9j\u00e0 vue.mp3");
        t.set("title", "Chanson \"d\u00e9j\u00e0\" vue " + std::to_string(i));
        t.set("artist", "Artiste " + std::to_string(i % 977));
        t.set("album", "Album");
        t.set("genre", (i % 3) ? vorlo::JsonValue("House") : vorlo::JsonValue());
        t.set("bpm", 120.0 + (i % 500) / 100.0);
        t.set("key", "8A");
        t.set("duration", 180.0 + (i % 1000) / 7.0);
        t.set("bitrate", 320);
        t.set("plays", i % 50);
        t.set("year", "2019");
        t.set("label", vorlo::JsonValue());
        t.set("n_cues", i % 8);
        tracks.push_back(std::move(t));
    }
    // Built with set() so the tracks are moved in, not copied out of an initializer list.
    vorlo::JsonValue result = vorlo::JsonValue::object();
    result.set("available", true);
    result.set("source", "serato");
    result.set("track_count", n);
    result.set("tracks", std::move(tracks));
    result.set("playlists", vorlo::JsonValue::array());
    result.set("session_count", 0);
    result.set("total_plays", 0);
    result.set("sessions", vorlo::JsonValue::array());
    return result;
}

struct RunFigures {
    std::size_t json_bytes = 0;
    std::size_t zip_bytes = 0;
    std::size_t new_peak = 0;  // g_peak when the archive reached the upload
    double max_rss = 0;        // the peak resident size then, in bytes
};

// One collection run over a source that hands over `result`.
RunFigures run_once(vorlo::JsonValue result, bool measure_text = false) {
    RunFigures f;
    vorlo::RunEnvironment env;
    env.sources.clear();
    env.sources.push_back(vorlo::Source{
        "serato", "Scan Serato…",
        [r = std::move(result)](const vorlo::ScanContext&) mutable { return std::move(r); }});
    env.upload = [&f, measure_text](const std::string& zip, const std::string&) {
        f.zip_bytes = zip.size();
        f.new_peak = g_peak.load();
        f.max_rss = own_max_rss_bytes();
        if (measure_text) f.json_bytes = vorlo::read_bundle_entry(zip).size();
    };
    std::string error;
    vorlo::RunCallbacks callbacks;
    callbacks.on_error = [&error](const std::string& m) { error = m; };
    vorlo::run_scan(false, "DJ", "DJ's COLLECTION", {"serato"}, callbacks, env);
    if (!error.empty()) {
        std::fprintf(stderr, "run failed: %s\n", error.c_str());
        std::exit(1);
    }
    return f;
}

constexpr int kTracks = 100000;

void BM_BundleTextAndArchive(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const vorlo::JsonValue prepared = make_result(n);
    RunFigures f;
    for (auto _ : state) {
        state.PauseTiming();
        vorlo::JsonValue copy = prepared;
        state.ResumeTiming();
        f = run_once(std::move(copy));
        benchmark::DoNotOptimize(f);
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                     benchmark::Counter::kIsRate);
    state.counters["zip_MB"] = static_cast<double>(f.zip_bytes) / 1e6;
}
BENCHMARK(BM_BundleTextAndArchive)->Arg(kTracks)->Unit(benchmark::kMillisecond);

// Peak memory of one run, measured once before the timed benchmarks (ru_maxrss only grows, so
// the run has to be the first large thing this process does after building its input).
void report_peak_memory() {
    vorlo::JsonValue result = make_result(kTracks);
    const double rss_before = own_max_rss_bytes();
    const std::size_t held_before = g_current.load();
    g_peak.store(held_before);
    const RunFigures f = run_once(std::move(result), true);
    const auto json = static_cast<double>(f.json_bytes);
    const auto counted_peak = static_cast<double>(f.new_peak - held_before);
    const double rss_growth = f.max_rss - rss_before;
    std::printf(
        "peak memory of one run over %d tracks, on top of the scan result it receives:\n"
        "  JSON text: %.1f MB, archive: %.1f MB\n"
        "  operator new peak: %.1f MB = %.2f x JSON text\n"
        "  peak resident growth: %.1f MB = %.2f x JSON text (libzip/zlib buffers included)\n",
        kTracks, json / 1e6, static_cast<double>(f.zip_bytes) / 1e6, counted_peak / 1e6,
        counted_peak / json, rss_growth / 1e6, rss_growth / json);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    report_peak_memory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
