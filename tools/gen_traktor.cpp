// gen_traktor HOME TRACKS [PLAYLISTS [HISTORY_FILES [PLAYS_PER_FILE]]]
// Writes a synthetic Traktor folder (collection.nml and history files) under HOME, for the demo
// home, tests and benchmarks.

#include <cstdlib>
#include <exception>
#include <iostream>

#include "gen_traktor.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr
            << "usage: gen_traktor HOME TRACKS [PLAYLISTS [HISTORY_FILES [PLAYS_PER_FILE]]]\n";
        return 2;
    }
    vorlo::traktor_gen::Options o;
    o.tracks = std::atoi(argv[2]);
    if (argc > 3) o.playlists = std::atoi(argv[3]);
    if (argc > 4) o.history_files = std::atoi(argv[4]);
    if (argc > 5) o.plays_per_history = std::atoi(argv[5]);
    try {
        vorlo::traktor_gen::write_home(argv[1], o);
    } catch (const std::exception& e) {
        std::cerr << "gen_traktor: " << e.what() << "\n";
        return 1;
    }
    std::cout << "Traktor: " << o.tracks << " entries, " << o.playlists << " playlists, "
              << o.history_files << " history files of " << o.plays_per_history << " plays in "
              << vorlo::traktor_gen::folder_path(argv[1], o).string() << "\n";
    return 0;
}
