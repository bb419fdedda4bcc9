// Writing the JSON text of 100,000 track records: records/s and bytes/s.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json_value.h"
#include "core/json_writer.h"
#include "core/track_id.h"

namespace {

vorlo::JsonValue make_tracks(int n) {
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
    return vorlo::JsonValue::object({{"available", true},
                                     {"source", "serato"},
                                     {"track_count", n},
                                     {"tracks", std::move(tracks)}});
}

void BM_WriteTrackRecords(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const vorlo::JsonValue doc = make_tracks(n);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        auto r = vorlo::append_json(doc, out);
        if (!r) state.SkipWithError(r.error().message.c_str());
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                     benchmark::Counter::kIsRate);
    state.counters["text_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WriteTrackRecords)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
