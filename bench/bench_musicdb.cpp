// The iTunes scanner over a synthetic 100,000-track Music library file (Library.musicdb), against
// decrypting and inflating the same file alone, and against the XML road over the export of the
// same library; the library file road's peak memory against the inflated size.
//
// Targets: the library file's scan <= 3 x decrypt + inflate alone ("x_decrypt_inflate_cpu"
// counter of BM_MusicdbScan) and <= 2 x the XML road ("x_xml_road_cpu"); peak memory < 3 x the
// inflated payload ("peak_x_payload" of BM_MusicdbScanPeakMemory). CPU time, medians of the
// repetitions of one run: the machine may be shared.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tools/gen_musicdb.h"
#include "core/paths.h"
#include "cpu_time.h"
#include "portable.h"
#include "scanners/itunes/itunes.h"
#include "scanners/itunes/musicdb.h"

namespace {

namespace fs = std::filesystem;
namespace gen = vorlo::gen::musicdb;

constexpr int kTracks = 100000;

fs::path make_home(const char* name) {
    std::string tmpl = (fs::temp_directory_path() / name).string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
}

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Two temporary homes: one holding the library file, one the XML export of the same library.
struct Fixture {
    fs::path file_home, export_home;
    fs::path file;
    std::size_t file_size = 0, payload_size = 0, export_size = 0;

    Fixture()
        : file_home(make_home("vorlo-bench-musicdb-XXXXXX")),
          export_home(make_home("vorlo-bench-musicdb-xml-XXXXXX")) {
        gen::LibraryOptions options;
        options.tracks = kTracks;
        options.playlists = 50;
        options.playlist_items = 200;
        const gen::Library library = gen::make_library(options);
        {
            const std::string payload = gen::payload(library);
            payload_size = payload.size();
            const std::string bytes = gen::seal(payload);
            file_size = bytes.size();
            file = file_home / "Music/Music/Music Library.musiclibrary" /
                   vorlo::itunes::kLibraryFileName;
            write(file, bytes);
        }
        const std::string xml = gen::xml_export(library);
        export_size = xml.size();
        write(export_home / "Music/Library.xml", xml);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(file_home, ec);
        fs::remove_all(export_home, ec);
    }
    static vorlo::ScanContext context(const fs::path& home) {
        vorlo::ScanContext c;
        c.home = home;
        return c;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Median CPU seconds of the baselines, measured earlier in the same run.
double g_decrypt_inflate = 0;
double g_xml_road = 0;

void check_tracks(benchmark::State& state, const vorlo::ScanResult& result) {
    const vorlo::JsonValue* count = result.find("track_count");
    if (count == nullptr || !count->is_integer() || count->as_integer() < kTracks * 9 / 10)
        state.SkipWithError("the scan did not list the tracks");
}

void BM_MusicdbDecryptInflate(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<double> cpu;
    for (auto _ : state) {
        const double start = cpu_seconds();
        std::optional<std::string> bytes = vorlo::read_whole_file(f.file);
        auto payload =
            vorlo::itunes::musicdb::payload_of(*bytes, vorlo::itunes::musicdb::kDefaultKey);
        if (!payload || payload->size() != f.payload_size) state.SkipWithError("not inflated");
        cpu.push_back(cpu_seconds() - start);
    }
    g_decrypt_inflate = median(cpu);
    state.counters["cpu_ms"] = g_decrypt_inflate * 1e3;
    state.counters["file_MB"] = static_cast<double>(f.file_size) / 1e6;
    state.counters["payload_MB"] = static_cast<double>(f.payload_size) / 1e6;
}

void BM_MusicdbXmlRoad(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<double> cpu;
    for (auto _ : state) {
        const double start = cpu_seconds();
        const vorlo::ScanResult result = vorlo::itunes::scan(Fixture::context(f.export_home));
        cpu.push_back(cpu_seconds() - start);
        check_tracks(state, result);
    }
    g_xml_road = median(cpu);
    state.counters["cpu_ms"] = g_xml_road * 1e3;
    state.counters["export_MB"] = static_cast<double>(f.export_size) / 1e6;
}

void BM_MusicdbScan(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<double> cpu;
    for (auto _ : state) {
        const double start = cpu_seconds();
        const vorlo::ScanResult result = vorlo::itunes::scan(Fixture::context(f.file_home));
        cpu.push_back(cpu_seconds() - start);
        check_tracks(state, result);
    }
    const double scan = median(cpu);
    state.counters["cpu_ms"] = scan * 1e3;
    if (g_decrypt_inflate > 0) state.counters["x_decrypt_inflate_cpu"] = scan / g_decrypt_inflate;
    if (g_xml_road > 0) state.counters["x_xml_road_cpu"] = scan / g_xml_road;
}

void BM_MusicdbScanPeakMemory(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        if (!reset_peak()) {
            state.SkipWithError(why_no_peak_reset());
            break;
        }
        const long before_kb = status_kb("VmRSS:");
        const vorlo::ScanResult result = vorlo::itunes::scan(Fixture::context(f.file_home));
        benchmark::DoNotOptimize(result.size());
        const double peak = static_cast<double>(status_kb("VmHWM:") - before_kb) * 1024.0;
        state.counters["peak_MB"] = peak / 1e6;
        state.counters["payload_MB"] = static_cast<double>(f.payload_size) / 1e6;
        state.counters["peak_x_payload"] = peak / static_cast<double>(f.payload_size);
    }
}

}  // namespace

BENCHMARK(BM_MusicdbDecryptInflate)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MusicdbXmlRoad)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MusicdbScan)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MusicdbScanPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
