// Writes a synthetic Serato library for tests and benchmarks.
//   gen_serato <home folder> [tracks] [--audio [cover KB]]
// The library goes to <home folder>/Music/_Serato_; with --audio, the MP3 files it lists go to
// <home folder>/audio (each with an ID3v2.3 tag, a cover and a "Serato Markers2" frame).

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "gen_serato_files.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <home folder> [tracks] [--audio [cover KB]]\n", argv[0]);
        return 2;
    }
    vorlo::serato_gen::LibraryOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--audio") {
            options.audio_files = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                options.cover_size = std::strtoul(argv[++i], nullptr, 10) * 1024;
            }
        } else {
            options.tracks = std::strtoul(arg.c_str(), nullptr, 10);
        }
    }
    try {
        vorlo::serato_gen::write_library(argv[1], options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%zu tracks written under %s\n", options.tracks, argv[1]);
    return 0;
}
