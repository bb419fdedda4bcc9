// The VirtualDJ scan of a large library against pugixml's bare parse of the same databases. Goals:
// the scan's CPU time within 2 times the parse's (medians), and the scan's peak of memory within
// 3 times the size of the files it reads.
//
// The library is written once under a temporary home folder by tools/gen_virtualdj.h: 50,000
// songs (70% in the home database, 30% in a drive's, by its letter), 300 lists of 100 members and
// 50 history files of 40 plays, removed at exit.
//
//   BM_PugixmlParseDatabases  pugixml loads both database.xml files (read and parsed, no records)
//   BM_DatabaseReaderOnly     the database reader over the same bytes in memory: every Song's
//                             fields converted, no ids, no result
//   BM_RecordsAndIdsOnly      what the scan makes of the Songs of both databases once read: an id
//                             each, the table keeping each id once, the track records, the result
//   BM_IdentifiersOnly        the ids of the scan alone: one SHA-256 of each track's location and
//                             of each list member's and play's
//   BM_VirtualDjScan          the whole scan: both databases, the lists and the history, read from
//                             the files, every record built (allocations not counted)
//   BM_VirtualDjScanPeak      one more scan with every allocation counted: peak_MB, the peak of
//                             bytes held through operator new; files_MB, the size of every file
//                             it reads; peak_per_file, their ratio
// The last line printed gives the medians and the ratios to pugixml's.
//
// Measured (RelWithDebInfo, CPU-time medians of 5, three runs on the 2-core machine at load
// average about 2): pugixml 15.1-15.7 ms for the two databases (25.1 MB); the database reader
// alone 2.6-2.7x that; the records and ids of its Songs alone 2.0x; the whole scan 113-116 ms,
// 7.3-7.5x (missed: the goal was 2x, and the records and ids alone take that). The rest of the
// scan is the 300 lists (opening the files, parsing them, the members' ids, about 17%). Peak
// 58.5 MB for 30.9 MB of files read (1.89x: met, the goal was 3x).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "../tools/gen_virtualdj.h"
#include "core/scan_context.h"
#include "core/source_result.h"
#include "core/track_id.h"
#include "core/track_index.h"
#include "scanners/virtualdj/database.h"
#include "scanners/virtualdj/virtualdj.h"

#include "counted_heap.h"
#include "cpu_time.h"
#include "portable.h"

namespace {

namespace fs = std::filesystem;
namespace vg = vorlo::virtualdj_gen;

struct Library {
    fs::path home;
    vg::Summary summary;
    std::uint64_t file_bytes = 0;  // every file the scan reads
};

const Library& library() {
    static const Library lib = [] {
        Library l;
        std::string tmpl = (fs::temp_directory_path() / "vorlo-bench-XXXXXX").string();
        l.home = ::mkdtemp(tmpl.data());
        vg::Options o;
        o.songs = 50000;
        o.lists = 300;
        o.songs_per_list = 100;
        o.history_files = 50;
        o.plays_per_file = 40;
        l.summary = vg::write_library(l.home, l.home / "Volumes", o);
        for (const auto& e : fs::recursive_directory_iterator(l.home)) {
            if (e.is_regular_file()) l.file_bytes += e.file_size();
        }
        return l;
    }();
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(lib.home, ec);
        }
    } cleanup;
    return lib;
}

// The CPU times of each repetition, for the summary line.
std::vector<double> g_pugixml_ms, g_reader_ms, g_records_ms, g_scan_ms;

void BM_PugixmlParseDatabases(benchmark::State& state) {
    const Library& lib = library();
    for (auto _ : state) {
        const double start = cpu_ms();
        for (const fs::path& p : {lib.summary.home_database, lib.summary.drive_database}) {
            pugi::xml_document doc;
            const auto r = doc.load_file(p.c_str(), pugi::parse_default, pugi::encoding_auto);
            if (!r) state.SkipWithError("pugixml failed");
            benchmark::DoNotOptimize(r.status);
        }
        g_pugixml_ms.push_back(cpu_ms() - start);
    }
    state.counters["db_MB"] =
        static_cast<double>(lib.summary.home_database_bytes + lib.summary.drive_database_bytes) /
        1e6;
}
BENCHMARK(BM_PugixmlParseDatabases)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_DatabaseReaderOnly(benchmark::State& state) {
    const Library& lib = library();
    const std::string home = file_text(lib.summary.home_database);
    const std::string drive = file_text(lib.summary.drive_database);
    for (auto _ : state) {
        const double start = cpu_ms();
        std::int64_t cues = 0;
        for (const std::string* bytes : {&home, &drive}) {
            const auto reading = vorlo::virtualdj::read_database(
                *bytes, [&](vorlo::virtualdj::Song&& s) { cues += s.record.n_cues; });
            benchmark::DoNotOptimize(reading.songs);
        }
        benchmark::DoNotOptimize(cues);
        g_reader_ms.push_back(cpu_ms() - start);
    }
}
BENCHMARK(BM_DatabaseReaderOnly)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// What the scan makes of the Songs once read, alone: each Song's id (its FilePath hashed), the
// table that keeps each id once, and its track record through the result builder, then the result
// thrown away. The Songs are copied before each timed part.
void BM_RecordsAndIdsOnly(benchmark::State& state) {
    const Library& lib = library();
    std::vector<vorlo::virtualdj::Song> songs;
    for (const fs::path& p : {lib.summary.home_database, lib.summary.drive_database}) {
        const std::string bytes = file_text(p);
        vorlo::virtualdj::read_database(
            bytes, [&](vorlo::virtualdj::Song&& s) { songs.push_back(std::move(s)); });
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<vorlo::virtualdj::Song> copy = songs;
        state.ResumeTiming();
        const double start = cpu_ms();
        {
            vorlo::ResultBuilder builder(vorlo::virtualdj::kResultShape, false);
            vorlo::TrackIndex seen;
            for (vorlo::virtualdj::Song& s : copy) {
                const vorlo::TrackId id = vorlo::track_id_of(s.file_path);
                if (!seen.try_emplace(id, seen.size()).second) continue;
                builder.add_track(std::move(s.record), id, s.file_path);
            }
            const vorlo::JsonValue result = builder.finish();
            benchmark::DoNotOptimize(result.size());
        }
        g_records_ms.push_back(cpu_ms() - start);
    }
}
BENCHMARK(BM_RecordsAndIdsOnly)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_IdentifiersOnly(benchmark::State& state) {
    const Library& lib = library();
    // As many locations as the scan hashes: the tracks, the list members and the plays.
    const int n = lib.summary.home_songs + lib.summary.drive_songs + 301 * 100 + 50 * 40;
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i)
        paths.push_back("/Users/dj/Music/Genre " + std::to_string(i % 12) + "/Artist " +
                        std::to_string(i % 700) + " - Title " + std::to_string(i) + ".mp3");
    for (auto _ : state) {
        std::size_t total = 0;
        for (const std::string& p : paths)
            total += vorlo::hash_path(p).size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_IdentifiersOnly)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

vorlo::ScanContext scan_context(const Library& lib) {
    vorlo::ScanContext context;
    context.home = lib.home;
    context.volumes = lib.home / "Volumes";
    return context;
}

void BM_VirtualDjScan(benchmark::State& state) {
    const Library& lib = library();
    const vorlo::ScanContext context = scan_context(lib);
    g_counting.store(false);
    for (auto _ : state) {
        const double start = cpu_ms();
        {
            auto result = vorlo::virtualdj::scan(context);
            const vorlo::JsonValue* n = result.find("track_count");
            if (n == nullptr || n->as_integer() < 49000) state.SkipWithError("tracks missing");
            benchmark::DoNotOptimize(result.size());
        }
        g_scan_ms.push_back(cpu_ms() - start);
    }
    g_counting.store(true);
}
BENCHMARK(BM_VirtualDjScan)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The peak of one scan, with every allocation counted (slower: not a time to read).
void BM_VirtualDjScanPeak(benchmark::State& state) {
    const Library& lib = library();
    const vorlo::ScanContext context = scan_context(lib);
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = g_current.load();
        g_peak.store(before);
        auto result = vorlo::virtualdj::scan(context);
        peak = std::max(peak, g_peak.load() - before);
        benchmark::DoNotOptimize(result.size());
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["files_MB"] = static_cast<double>(lib.file_bytes) / 1e6;
    state.counters["peak_per_file"] =
        static_cast<double>(peak) / static_cast<double>(lib.file_bytes);
}
BENCHMARK(BM_VirtualDjScanPeak)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    keep_freed_memory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double pugixml = median(g_pugixml_ms);
    if (pugixml > 0) {
        std::printf(
            "pugixml %.1f ms CPU; database reader %.1f ms (%.2fx); records and ids of its Songs "
            "%.1f ms (%.2fx); whole scan %.1f ms (%.2fx) (medians)\n",
            pugixml, median(g_reader_ms), median(g_reader_ms) / pugixml, median(g_records_ms),
            median(g_records_ms) / pugixml, median(g_scan_ms), median(g_scan_ms) / pugixml);
    }
    return 0;
}
