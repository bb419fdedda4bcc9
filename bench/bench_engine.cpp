// The Engine DJ scan on a library of the generator's full size (50,000 tracks with cue data, 300
// playlists of 100 tracks, 50 history sessions of 40 plays), against a bare read of the same
// columns with SQLite plus the inflating of every track's cue data. CPU time of the process,
// medians over the repetitions; the ratio scan / bare (goal: at most 3) is printed at the end.
//   bench_engine   (a library is written to a temporary folder, removed at exit)
//
// Measured (RelWithDebInfo, five runs on the 2-core machine at load average about 2): scan
// 207-212 ms against 87.2-89.7 ms bare, 2.31-2.44x (met).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tools/gen_engine.h"
#include "core/scan_context.h"
#include "cpu_time.h"
#include "scanners/engine/engine.h"
#include "sqlite/database.h"

namespace {

std::filesystem::path g_home;
std::vector<double> g_scan_ms, g_bare_ms;

// Every column the scan reads, read bare; the cue data inflated.
const char* const kQueries[] = {
    "SELECT uuid, schemaVersionMajor, schemaVersionMinor, schemaVersionPatch FROM Information",
    "SELECT trackId, quickCues FROM PerformanceData",
    ("SELECT id, path, uri, title, artist, album, genre, label, year, bpmAnalyzed, bpm, key,"
     " length, bitrate, rating, originDatabaseUuid, originTrackId FROM Track ORDER BY id"),
    "SELECT id, title, parentListId, nextListId FROM Playlist ORDER BY id",
    "SELECT id, listId, trackId, databaseUuid, nextEntityId FROM PlaylistEntity ORDER BY id",
};
const char* const kHistoryQueries[] = {
    "SELECT id, title, startTime, timezone, isDeleted FROM Historylist ORDER BY id",
    "SELECT id, path, uri, title, artist, originDatabaseUuid, originTrackId FROM Track ORDER BY id",
    "SELECT id, listId, trackId, startTime FROM HistorylistEntity ORDER BY startTime, id",
};

std::size_t read_bare(const std::filesystem::path& file, const char* const* queries, int n,
                      std::string& inflated) {
    auto db = vorlo::sqlite::Database::open_file(file);
    if (!db) std::abort();
    std::size_t bytes = 0;
    for (int q = 0; q < n; ++q) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db.value().handle(), queries[q], -1, &st, nullptr);
        const int columns = sqlite3_column_count(st);
        const bool cues = q == 1 && queries == kQueries;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                const void* p = sqlite3_column_blob(st, c);
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st, c));
                bytes += size;
                if (cues && c == 1 && size > 4) {
                    const auto* b = static_cast<const unsigned char*>(p);
                    uLongf out =
                        (uLongf{b[0]} << 24) | (uLongf{b[1]} << 16) | (uLongf{b[2]} << 8) | b[3];
                    inflated.resize(out);
                    uncompress(reinterpret_cast<Bytef*>(inflated.data()), &out, b + 4,
                               static_cast<uLong>(size - 4));
                    bytes += out;
                }
            }
        }
        sqlite3_finalize(st);
    }
    return bytes;
}

void BM_EngineBare(benchmark::State& state) {
    const auto folder = vorlo::engine_gen::library_folder(g_home) / "Database2";
    std::string inflated;
    for (auto _ : state) {
        const double start = cpu_ms();
        std::size_t bytes = read_bare(folder / "m.db", kQueries, 5, inflated);
        bytes += read_bare(folder / "hm.db", kHistoryQueries, 3, inflated);
        benchmark::DoNotOptimize(bytes);
        g_bare_ms.push_back(cpu_ms() - start);
    }
}

void BM_EngineScan(benchmark::State& state) {
    vorlo::ScanContext context;
    context.home = g_home;
    context.anonymize = true;
    for (auto _ : state) {
        const double start = cpu_ms();
        vorlo::JsonValue result = vorlo::engine::scan(context);
        benchmark::DoNotOptimize(result);
        g_scan_ms.push_back(cpu_ms() - start);
        state.counters["tracks"] = static_cast<double>(result.find("track_count")->as_integer());
    }
}

BENCHMARK(BM_EngineBare)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_EngineScan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    char templ[] = "/tmp/vorlo-bench-engine-XXXXXX";
    if (::mkdtemp(templ) == nullptr) return 1;
    g_home = templ;
    vorlo::engine_gen::LibraryOptions o;
    o.tracks = 50000;
    o.playlists = 300;
    o.tracks_per_playlist = 100;
    o.sessions = 50;
    o.plays_per_session = 40;
    vorlo::engine_gen::write_library(g_home, o);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double scan = median(g_scan_ms), bare = median(g_bare_ms);
    std::printf(
        "Engine scan %.1f ms CPU, bare SELECT + inflate %.1f ms CPU (medians): %.2fx "
        "(goal: at most 3)\n",
        scan, bare, bare > 0 ? scan / bare : 0.0);
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
    return 0;
}
