// The djay scan on a large synthetic library (50,000 tracks, 500 playlists of 100 items), against
// a bare loop that reads every row of the same queries from the same database. After the runs the
// two ratios that matter are printed: scan / bare rows (goal: at most 3) and playlist pass / scan
// (goal: below 0.25).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "../tests/djay/djay_library_builder.h"
#include "core/track_id.h"
#include "scanners/djay/library.h"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path g_db;
vorlo::ScanContext g_context;  // over the benchmark's home folder
double g_scan_ms = 0, g_bare_ms = 0, g_playlists_ms = 0;

double per_iteration_ms(Clock::duration total, benchmark::IterationCount n) {
    return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(n);
}

const char* const kQueries[] = {
    "SELECT key FROM database2 WHERE collection='mediaItems'",
    "SELECT key, data FROM database2 WHERE collection='localMediaItemLocations'",
    "SELECT key, data FROM database2 WHERE collection='mediaItemAnalyzedData'",
    "SELECT key, data FROM database2 WHERE collection='mediaItemUserData'",
    "SELECT key, data FROM database2 WHERE collection='mediaArtists'",
    "SELECT key, data FROM database2 WHERE collection='mediaItems'",
    "SELECT data FROM database2 WHERE collection='historySessionItems'",
    "SELECT key, data FROM database2 WHERE collection='mediaItemPlaylists'",
    "SELECT data FROM database2 WHERE collection='mediaItemPlaylistItems'",
};

void BM_DjayBareRows(benchmark::State& state) {
    Clock::duration total{};
    for (auto _ : state) {
        const auto start = Clock::now();
        const vorlo::sqlite::Database c = vorlo::djay::open_library(g_db, vorlo::djay::kBusyWait);
        std::size_t bytes = 0;
        for (const char* sql : kQueries) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(c.handle(), sql, -1, &stmt, nullptr);
            const int columns = sqlite3_column_count(stmt);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                for (int i = 0; i < columns; ++i) {
                    const void* p = sqlite3_column_blob(stmt, i);
                    benchmark::DoNotOptimize(p);
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
                }
            }
            sqlite3_finalize(stmt);
        }
        benchmark::DoNotOptimize(bytes);
        total += Clock::now() - start;
    }
    g_bare_ms = per_iteration_ms(total, state.iterations());
}

void BM_DjayScan(benchmark::State& state) {
    Clock::duration total{};
    for (auto _ : state) {
        const auto start = Clock::now();
        auto result = vorlo::djay::scan_library(g_context);
        benchmark::DoNotOptimize(result);
        total += Clock::now() - start;
        state.counters["tracks"] = static_cast<double>(result.find("track_count")->as_integer());
    }
    g_scan_ms = per_iteration_ms(total, state.iterations());
}

// The playlist pass alone, with an identifier for every media item.
void BM_DjayPlaylistPass(benchmark::State& state) {
    const vorlo::sqlite::Database c = vorlo::djay::open_library(g_db, vorlo::djay::kBusyWait);
    vorlo::djay::IdMap id_map;
    {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(c.handle(), kQueries[0], -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            id_map.emplace(k, vorlo::hash_path(k));
        }
        sqlite3_finalize(stmt);
    }
    Clock::duration total{};
    for (auto _ : state) {
        const auto start = Clock::now();
        auto playlists = vorlo::djay::read_playlists(c, id_map, g_context);
        benchmark::DoNotOptimize(playlists);
        total += Clock::now() - start;
    }
    g_playlists_ms = per_iteration_ms(total, state.iterations());
}

BENCHMARK(BM_DjayBareRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjayScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjayPlaylistPass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    char templ[] = "/tmp/vorlo-bench-djay-XXXXXX";
    if (mkdtemp(templ) == nullptr) return 1;
    const std::filesystem::path home = templ;
    g_db = vorlo::djay::library_path(home);
    g_context.home = home;
    vorlo::djay_test::SyntheticLibrary shape;
    shape.tracks = 50000;
    shape.playlists = 500;
    shape.items_per_playlist = 100;
    shape.history = 20000;
    shape.artists = 2000;
    vorlo::djay_test::build_synthetic_library(g_db, shape);
    std::printf("library: %d tracks, %d playlists of %d items, %d history items, %.0f MB\n",
                shape.tracks, shape.playlists, shape.items_per_playlist, shape.history,
                static_cast<double>(std::filesystem::file_size(g_db)) / 1e6);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_scan_ms > 0 && g_bare_ms > 0 && g_playlists_ms > 0) {
        std::printf("scan / bare rows: %.2f (goal <= 3)\n", g_scan_ms / g_bare_ms);
        std::printf("playlist pass / scan: %.3f (goal < 0.25)\n", g_playlists_ms / g_scan_ms);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
