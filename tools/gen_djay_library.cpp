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
    vorlo::djay_test::SyntheticLibrary shape;
    const auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    shape.tracks = arg(2, shape.tracks);
    shape.playlists = arg(3, shape.playlists);
    shape.items_per_playlist = arg(4, shape.items_per_playlist);
    shape.history = arg(5, shape.history);
    if (shape.tracks <= 0 || shape.playlists < 0 || shape.items_per_playlist < 0 ||
        shape.history < 0) {
        std::fprintf(stderr, "counts must be positive (tracks) or zero\n");
        return 2;
    }
    shape.artists = shape.tracks / 25 + 1;
    const auto db = vorlo::djay::library_path(argv[1]);
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(db.string() + suffix, ec);
    try {
        vorlo::djay_test::build_synthetic_library(db, shape);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%s: %d tracks, %d playlists of %d items, %d history items\n", db.c_str(),
                shape.tracks, shape.playlists, shape.items_per_playlist, shape.history);
    return 0;
}
