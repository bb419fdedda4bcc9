// The djay scan on a large synthetic library (50,000 tracks, 500 playlists of 100 items, 20,000
// history items in 500 sessions of 40), against a bare loop that reads every row of the same
// queries from the same database. After the runs the ratios that matter are printed: scan / bare
// rows (goal: at most 3), playlist pass / scan (goal: below 0.25) and the play history's share of
// the scan (goal: below 0.10). That share is measured on copies of the library without history
// items and with the history the collection generator writes (50 sessions of 40 titles), and on
// the library itself, the three scanned in turn in one loop.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "../tests/djay/djay_library_builder.h"
#include "core/track_id.h"
#include "cpu_time.h"
#include "scanners/djay/djay.h"
#include "scanners/djay/library.h"
#include "scanners/djay/record_fields.h"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path g_db, g_db_without_history, g_db_50_sessions;
// Over the benchmark's home folders: the library with its history, without, with 50 sessions.
vorlo::ScanContext g_context, g_context_without_history, g_context_50_sessions;
double g_scan_ms = 0, g_bare_ms = 0, g_playlists_ms = 0;
double g_without_history_cpu_ms = 0, g_50_sessions_cpu_ms = 0, g_with_history_cpu_ms = 0;

Clock::duration cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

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
        vorlo::ResultBuilder out(vorlo::djay::kResultShape, g_context.anonymize);
        vorlo::djay::read_playlists(c, id_map, g_context, out);
        auto playlists = out.finish();
        benchmark::DoNotOptimize(playlists);
        total += Clock::now() - start;
    }
    g_playlists_ms = per_iteration_ms(total, state.iterations());
}

// The history alone on the library with 50 sessions (argument 50) or with its 500: the pass over
// the history items and the sessions, with the paths of the played local titles found beforehand
// (the scan finds them in its pass over the locations).
double g_history_pass_cpu_ms[2] = {};

void BM_DjayHistoryPass(benchmark::State& state) {
    const bool all = state.range(0) == 500;
    const std::filesystem::path& db = all ? g_db : g_db_50_sessions;
    const vorlo::sqlite::Database c = vorlo::djay::open_library(db, vorlo::djay::kBusyWait);
    vorlo::djay::KeyMap<std::string> played_paths;
    {
        const auto plays = vorlo::djay::read_history(c, g_context).plays;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(c.handle(), kQueries[1], -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            if (!plays.contains(k)) continue;
            const std::string_view blob(static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
                                        static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
            if (auto f = vorlo::djay::extract_location(blob); f.path)
                played_paths.emplace(k, std::move(*f.path));
        }
        sqlite3_finalize(stmt);
    }
    Clock::duration cpu{};
    for (auto _ : state) {
        // A fresh connection, as each scan has: nothing of the rows in SQLite's cache.
        state.PauseTiming();
        const vorlo::sqlite::Database fresh = vorlo::djay::open_library(db, vorlo::djay::kBusyWait);
        state.ResumeTiming();
        const auto start = cpu_now();
        auto history = vorlo::djay::read_history(fresh, g_context);
        vorlo::ResultBuilder out(vorlo::djay::kResultShape, true);
        vorlo::djay::read_sessions(fresh, history.sessions, played_paths, out);
        auto result = out.finish();
        cpu += cpu_now() - start;
        benchmark::DoNotOptimize(result);
        state.counters["sessions"] = static_cast<double>(result.find("sessions")->size());
    }
    g_history_pass_cpu_ms[all ? 1 : 0] = per_iteration_ms(cpu, state.iterations());
}

// The library without history items, with 50 sessions of 40 and with its 20,000 items: the CPU
// time of each (the machine is shared, so CPU time rather than wall time), the three scanned in
// turn, starting with another one at each iteration; medians. Their differences are what reading
// the history takes (play counts and sessions).
void BM_DjayScanWithAndWithoutHistory(benchmark::State& state) {
    const vorlo::ScanContext* const contexts[] = {&g_context_without_history,
                                                  &g_context_50_sessions, &g_context};
    std::vector<double> cpu_ms[3];
    std::size_t turn = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t i = (turn + k) % 3;
            const auto start = cpu_now();
            auto result = vorlo::djay::scan_library(*contexts[i]);
            cpu_ms[i].push_back(
                std::chrono::duration<double, std::milli>(cpu_now() - start).count());
            benchmark::DoNotOptimize(result);
        }
        ++turn;
    }
    g_without_history_cpu_ms = median(cpu_ms[0]);
    g_50_sessions_cpu_ms = median(cpu_ms[1]);
    g_with_history_cpu_ms = median(cpu_ms[2]);
    state.counters["without_cpu_ms"] = g_without_history_cpu_ms;
    state.counters["50_sessions_cpu_ms"] = g_50_sessions_cpu_ms;
    state.counters["500_sessions_cpu_ms"] = g_with_history_cpu_ms;
}

BENCHMARK(BM_DjayBareRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjayScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjayPlaylistPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjayHistoryPass)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjayScanWithAndWithoutHistory)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    char templ[] = "/tmp/vorlo-bench-djay-XXXXXX";
    if (mkdtemp(templ) == nullptr) return 1;
    const std::filesystem::path home = templ;
    g_context.home = home;
    g_context_without_history.home = home / "without-history";
    g_context_50_sessions.home = home / "50-sessions";
    g_db = vorlo::djay::library_path(home);
    g_db_without_history = vorlo::djay::library_path(g_context_without_history.home);
    g_db_50_sessions = vorlo::djay::library_path(g_context_50_sessions.home);
    vorlo::djay_test::SyntheticLibrary shape;
    shape.tracks = 50000;
    shape.playlists = 500;
    shape.items_per_playlist = 100;
    shape.history = 20000;
    shape.history_per_session = 40;
    shape.artists = 2000;
    {
        vorlo::djay_test::SyntheticLibrary bare = shape;
        bare.history = 0;
        vorlo::djay_test::build_synthetic_library(g_db_without_history, bare);
        const auto with_history = [&](const std::filesystem::path& db, int items) {
            std::filesystem::create_directories(db.parent_path());
            std::filesystem::copy_file(g_db_without_history, db);
            vorlo::djay_test::LibraryBuilder b(db);
            b.begin();
            vorlo::djay_test::SyntheticLibrary history = shape;
            history.history = items;
            vorlo::djay_test::add_synthetic_history(b, history);
            b.commit();
        };
        with_history(g_db_50_sessions, 50 * 40);
        with_history(g_db, shape.history);
    }
    std::printf("library: %d tracks, %d playlists of %d items, %d history items, %.0f MB\n",
                shape.tracks, shape.playlists, shape.items_per_playlist, shape.history,
                static_cast<double>(std::filesystem::file_size(g_db)) / 1e6);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_scan_ms > 0 && g_bare_ms > 0 && g_playlists_ms > 0) {
        std::printf("scan / bare rows: %.2f (goal <= 3)\n", g_scan_ms / g_bare_ms);
        std::printf("playlist pass / scan: %.3f (goal < 0.25)\n", g_playlists_ms / g_scan_ms);
    }
    const struct {
        const char* what;
        double pass_ms, scan_ms;
    } shares[] = {{"50 sessions of 40", g_history_pass_cpu_ms[0], g_50_sessions_cpu_ms},
                  {"500 sessions of 40", g_history_pass_cpu_ms[1], g_with_history_cpu_ms}};
    for (const auto& h : shares) {
        if (h.scan_ms <= 0) continue;
        std::printf(
            "%s, CPU medians: scan %.0f ms, without history items %.0f ms (difference %.3f of "
            "the scan); history pass alone %.1f ms = %.3f of the scan (goal < 0.10)\n",
            h.what, h.scan_ms, g_without_history_cpu_ms,
            (h.scan_ms - g_without_history_cpu_ms) / h.scan_ms, h.pass_ms, h.pass_ms / h.scan_ms);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
