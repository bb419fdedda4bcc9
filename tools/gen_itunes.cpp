// gen_itunes OUT.xml TRACKS PLAYLISTS [ITEMS_PER_PLAYLIST [SEED]]
// Writes a synthetic iTunes / Music library export for tests and benchmarks.

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "gen_itunes.h"

// Turns the command line into ItunesExportOptions, writes the export to the named file and prints
// what it holds. When ITEMS_PER_PLAYLIST and SEED are left out, the struct's defaults of 100 and 1
// stay. Exit code 2 means too few arguments, 1 that the file could not be opened or written. The
// stream is closed before its state is tested, so a failure while flushing the last bytes is
// caught too.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: gen_itunes OUT.xml TRACKS PLAYLISTS [ITEMS_PER_PLAYLIST [SEED]]\n";
        return 2;
    }
    vorlo::gen::ItunesExportOptions options;
    options.tracks = std::atoi(argv[2]);
    options.playlists = std::atoi(argv[3]);
    if (argc > 4) options.playlist_items = std::atoi(argv[4]);
    if (argc > 5) options.seed = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    std::ofstream out(argv[1], std::ios::binary);
    if (!out) {
        std::cerr << "gen_itunes: cannot write " << argv[1] << "\n";
        return 1;
    }
    const auto summary = vorlo::gen::write_itunes_export(out, options);
    out.close();
    if (!out) {
        std::cerr << "gen_itunes: write failed for " << argv[1] << "\n";
        return 1;
    }
    std::cout << options.tracks << " tracks (" << summary.file_tracks << " file, "
              << summary.url_tracks << " URL, " << summary.remote_tracks << " remote), "
              << options.playlists << " user playlists, total plays " << summary.total_plays
              << "\n";
    return 0;
}
