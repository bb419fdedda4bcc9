// Writes a VirtualDJ library (tools/gen_virtualdj.h) under a home folder, its drive under a
// volumes folder:
//   gen_virtualdj <home folder> <volumes folder> [songs=200] [lists=5] [history files=2]
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gen_virtualdj.h"

// Fills Options from the command line, has write_library write the files and prints the counts and
// sizes it returns; exits with 2 for bad arguments and 1 when writing throws.
int main(int argc, char** argv) {
    if (argc < 3 || argc > 6) {
        std::fprintf(stderr,
                     "usage: %s <home folder> <volumes folder> [songs=200] [lists=5] "
                     "[history files=2]\n",
                     argv[0]);
        return 2;
    }
    vorlo::virtualdj_gen::Options o;
    if (argc > 3) o.songs = std::atoi(argv[3]);
    if (argc > 4) o.lists = std::atoi(argv[4]);
    if (argc > 5) o.history_files = std::atoi(argv[5]);
    // write_library takes song numbers modulo songs, for the drive's own list even when lists is
    // 0, so 0 songs would divide by zero.
    if (o.songs < 1 || o.lists < 0 || o.history_files < 0) {
        std::fprintf(stderr, "songs must be at least 1, lists and history files at least 0\n");
        return 2;
    }
    try {
        const auto s = vorlo::virtualdj_gen::write_library(argv[1], argv[2], o);
        // With the default 200 songs, 60 numbers fall to the drive, but 5 and 102 are streamed and
        // go in the home database: 142 and 58.
        std::printf(
            "VirtualDJ: %d songs in the home database (%.1f MB), %d on drive %s (%.1f MB), "
            "%d lists, %d history files\n",
            s.home_songs, static_cast<double>(s.home_database_bytes) / 1e6, s.drive_songs,
            o.drive.c_str(), static_cast<double>(s.drive_database_bytes) / 1e6, o.lists,
            o.history_files);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
