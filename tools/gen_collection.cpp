// Writes one home folder holding a large collection of every source the collector reads, for the
// whole-collection benchmark (bench_collection):
//   gen_collection <home folder> [scale=1] [cover KB=64]
// At scale 1 the libraries have the sizes of a large real collection: Serato 50,000 tracks in 300
// crates, 5,000 of them as MP3 files with a cover and a Markers2 frame, 200 history sessions;
// djay 30,000 tracks in 300 playlists; an iTunes export of 50,000 tracks. A scale below 1 shrinks
// every count in proportion (at least one of each).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gen_collection.h"

namespace {

vorlo::collection_gen::CollectionOptions full_size(std::size_t cover_size) {
    vorlo::collection_gen::CollectionOptions o;
    o.serato_tracks = 50000;
    o.serato_audio_files = 5000;
    o.serato_cover_size = cover_size;
    o.serato_crates = 300;
    o.serato_tracks_per_crate = 200;
    o.serato_sessions = 200;
    o.serato_plays_per_session = 40;
    o.djay_tracks = 30000;
    o.djay_playlists = 300;
    o.djay_items_per_playlist = 100;
    o.djay_history = 10000;
    o.itunes_tracks = 50000;
    o.itunes_playlists = 300;
    o.itunes_items_per_playlist = 100;
    return o;
}

template <typename T>
T scaled(T n, double scale) {
    return std::max<T>(1, static_cast<T>(std::llround(static_cast<double>(n) * scale)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s <home folder> [scale=1] [cover KB=64]\n", argv[0]);
        return 2;
    }
    const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
    const std::size_t cover_kb = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64;
    if (!(scale > 0 && scale <= 1)) {
        std::fprintf(stderr, "scale must be in (0, 1]\n");
        return 2;
    }
    auto o = full_size(cover_kb * 1024);
    for (auto* n : {&o.serato_tracks, &o.serato_audio_files, &o.serato_crates, &o.serato_sessions})
        *n = scaled(*n, scale);
    for (auto* n : {&o.djay_tracks, &o.djay_playlists, &o.djay_history, &o.itunes_tracks,
                    &o.itunes_playlists})
        *n = scaled(*n, scale);
    const std::filesystem::path home = argv[1];
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(vorlo::djay::library_path(home).string() + suffix, ec);
    const auto start = std::chrono::steady_clock::now();
    try {
        vorlo::collection_gen::write_collection(home, o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%s (scale %g, %.1f s): Serato %zu tracks, %zu audio files (%zu KB covers), %zu crates, "
        "%zu sessions; djay %d tracks, %d playlists; iTunes %d tracks, %d playlists\n",
        home.c_str(), scale, seconds, o.serato_tracks, o.serato_audio_files, cover_kb,
        o.serato_crates, o.serato_sessions, o.djay_tracks, o.djay_playlists, o.itunes_tracks,
        o.itunes_playlists);
    return 0;
}
