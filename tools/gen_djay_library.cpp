// Writes a synthetic djay media library for trying the scanner on a large library:
//   gen_djay_library <home folder> [tracks] [playlists] [items per playlist] [history items]
// The database goes where djay keeps it under that home folder
// (Music/djay/djay Media Library.djayMediaLibrary/MediaLibrary.db); an existing one is replaced.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/djay/djay_library_builder.h"
#include "scanners/djay/library.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 6) {
        std::fprintf(stderr,
                     "usage: %s <home folder> [tracks=1000] [playlists=10] [items per "
                     "playlist=100] [history items=1000]\n",
                     argv[0]);
        return 2;
    }
    vorlo::djay_test::SyntheticLibrary spec;
    const auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    spec.tracks = arg(2, spec.tracks);
    spec.playlists = arg(3, spec.playlists);
    spec.items_per_playlist = arg(4, spec.items_per_playlist);
    spec.history = arg(5, spec.history);
    if (spec.tracks <= 0 || spec.playlists < 0 || spec.items_per_playlist < 0 || spec.history < 0) {
        std::fprintf(stderr, "counts must be positive (tracks) or zero\n");
        return 2;
    }
    spec.artists = spec.tracks / 25 + 1;
    const auto db = vorlo::djay::library_path(argv[1]);
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(db.string() + suffix, ec);
    try {
        vorlo::djay_test::build_synthetic_library(db, spec);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s: %d tracks, %d playlists of %d items, %d history items\n", db.c_str(),
                spec.tracks, spec.playlists, spec.items_per_playlist, spec.history);
    return 0;
}
