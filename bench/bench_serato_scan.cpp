// The Serato scan of a 100,000-track database V2 (no audio files, so every cue count is a failed
// open), against reading the same file and walking its chunks bare.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "../tools/gen_serato_files.h"
#include "core/paths.h"
#include "scanners/serato/chunks.h"
#include "scanners/serato/serato.h"
#include "scanners/serato/track.h"

namespace {

constexpr std::size_t kTracks = 100'000;

struct Library {
    std::filesystem::path root;
    Library() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlo-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        vorlo::serato_gen::LibraryOptions o;
        o.tracks = kTracks;
        o.crates = 20;
        o.tracks_per_crate = 500;
        o.sessions = 20;
        vorlo::serato_gen::write_library(root, o);
    }
    ~Library() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path database() const { return root / "Music" / "_Serato_" / "database V2"; }
};

Library& library() {
    static Library lib;
    return lib;
}

void BM_SeratoScan(benchmark::State& state) {
    library();
    for (auto _ : state) {
        vorlo::ScanContext context;
        context.home = library().root;
        vorlo::ScanResult r = vorlo::serato::scan(context);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTracks));
}
BENCHMARK(BM_SeratoScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadAndWalkBare(benchmark::State& state) {
    const auto path = library().database();
    for (auto _ : state) {
        const auto bytes = vorlo::read_whole_file(path);
        std::size_t sum = 0;
        vorlo::serato::for_each_chunk(
            *bytes, [&sum](vorlo::serato::ChunkTag tag, std::string_view body) {
                if (tag != vorlo::serato::chunk_tag("otrk")) return;
                vorlo::serato::for_each_chunk(
                    body, [&sum](vorlo::serato::ChunkTag sub, std::string_view b) {
                        sum += sub + b.size();
                    });
            });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTracks));
}
BENCHMARK(BM_ReadAndWalkBare)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Between the two: the bare walk plus decoding every track's fields, without building records or
// opening audio files.
void BM_ReadWalkAndDecodeFields(benchmark::State& state) {
    const auto path = library().database();
    for (auto _ : state) {
        const auto bytes = vorlo::read_whole_file(path);
        std::size_t n = 0;
        vorlo::serato::for_each_chunk(*bytes,
                                      [&n](vorlo::serato::ChunkTag tag, std::string_view body) {
                                          if (tag != vorlo::serato::chunk_tag("otrk")) return;
                                          if (const auto track = vorlo::serato::parse_otrk(body))
                                              n += track->location.size();
                                      });
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTracks));
}
BENCHMARK(BM_ReadWalkAndDecodeFields)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
