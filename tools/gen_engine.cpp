// Writes an Engine DJ library (Engine DJ 4.1 and later) under a home folder:
//   gen_engine <home folder> [tracks=200] [playlists=5] [sessions=2]
// Music/Engine Library/Database2/m.db (tracks with three hot cues each, playlists of 20 tracks)
// and hm.db beside it (history sessions of 10 plays). Nothing is written outside the home folder.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gen_engine.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: %s <home folder> [tracks=200] [playlists=5] [sessions=2]\n",
                     argv[0]);
        return 2;
    }
    vorlo::engine_gen::LibraryOptions o;
    if (argc > 2) o.tracks = std::atoi(argv[2]);
    if (argc > 3) o.playlists = std::atoi(argv[3]);
    if (argc > 4) o.sessions = std::atoi(argv[4]);
    if (o.tracks < 0 || o.playlists < 0 || o.sessions < 0) {
        std::fprintf(stderr, "counts must not be negative\n");
        return 2;
    }
    try {
        vorlo::engine_gen::write_library(argv[1], o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("Engine DJ: %d tracks, %d playlists, %d history sessions in %s\n", o.tracks,
                o.playlists, o.sessions, vorlo::engine_gen::library_folder(argv[1]).c_str());
    return 0;
}
