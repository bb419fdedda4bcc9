// Writes one home folder holding a large collection of every source the collector reads, for the
// whole-collection benchmark (bench_collection):
//   gen_collection <home folder> [scale=1] [cover KB=64] [volumes folder=<home folder>/Volumes]
// At scale 1 the libraries have the sizes of a large real collection: Serato 50,000 tracks in 300
// crates, 5,000 of them as MP3 files with a cover and a Markers2 frame, 200 history sessions;
// djay 30,000 tracks in 300 playlists, 50 history sessions of 40 titles; rekordbox 50,000 tracks
// (encrypted master.db with 300 playlists and 100 history lists of 40 songs, and a 5 MB WAL of
// committed changes, one more history list among them) and a 50,000-track XML export; an iTunes
// export of 50,000 tracks; a Traktor collection.nml of 50,000 entries in 300 playlists and 50
// history files of 40 plays; 12,500 shared files, held by the programs (each in its own form), in
// a playlist or crate of each and in their histories, one in five on the drive SHARED of the
// volumes folder (scan with VORLO_VOLUMES_DIR set to it to see that drive's Serato library). A
// scale below 1 shrinks every count in proportion (at least one of each). Nothing is written
// outside the home folder and the volumes folder. An Engine DJ library of 50,000 tracks with cues,
// 300 playlists and 50 history sessions of 40 plays; VirtualDJ 50,000 songs (30% of them on a
// drive under the volumes folder), 300 lists of 100, 50 history files of 40 plays.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gen_collection.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr,
                     "usage: %s <home folder> [scale=1] [cover KB=64] [volumes "
                     "folder=<home folder>/Volumes]\n",
                     argv[0]);
        return 2;
    }
    const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
    const std::size_t cover_kb = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64;
    if (!(scale > 0 && scale <= 1)) {
        std::fprintf(stderr, "scale must be in (0, 1]\n");
        return 2;
    }
    auto o = vorlo::collection_gen::collection_options(scale, cover_kb * 1024);
    const std::filesystem::path home = argv[1];
    if (argc > 4) o.volumes = argv[4];
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(vorlo::djay::library_path(home).string() + suffix, ec);
    const auto start = std::chrono::steady_clock::now();
    vorlo::gen_rekordbox::LibrarySummary rb;
    try {
        vorlo::collection_gen::write_collection(home, o, &rb);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%s (scale %g, %.1f s): Serato %zu tracks, %zu audio files (%zu KB covers), %zu crates, "
        "%zu sessions; djay %d tracks, %d playlists, %d history sessions of %d; iTunes %d "
        "tracks, %d playlists; Traktor %d entries, %d playlists, %d history files of %d; shared "
        "by all: %zu files (one in five on %s)\n",
        home.c_str(), scale, seconds, o.serato_tracks, o.serato_audio_files, cover_kb,
        o.serato_crates, o.serato_sessions, o.djay_tracks, o.djay_playlists,
        o.djay_history_sessions, o.djay_items_per_session, o.itunes_tracks, o.itunes_playlists,
        o.traktor_tracks, o.traktor_playlists, o.traktor_history_files,
        o.traktor_plays_per_history, o.shared_files,
        vorlo::collection_gen::shared_files_of(home, o).drive_root.c_str());
    std::printf("Engine DJ: %d tracks with cues, %d playlists of %d, %d sessions of %d plays\n",
                o.engine_tracks, o.engine_playlists, o.engine_tracks_per_playlist,
                o.engine_sessions, o.engine_plays_per_session);
    std::printf(
        "rekordbox: master.db %.1f MB, %lld tracks; master.db-wal %.1f MB (%zu frames, %d "
        "commits), %lld tracks, %lld playlists with tracks, %lld cues, %lld history sessions "
        "of %lld plays after it (edited title \"%s\", added \"%s\", deleted \"%s\"); XML "
        "export %.1f MB, %lld tracks\n",
        static_cast<double>(rb.database_bytes) / 1e6, static_cast<long long>(rb.main_file_tracks),
        static_cast<double>(rb.wal_bytes) / 1e6, rb.wal_frames, rb.commits,
        static_cast<long long>(rb.tracks), static_cast<long long>(rb.playlists),
        static_cast<long long>(rb.cues), static_cast<long long>(rb.history_sessions),
        static_cast<long long>(rb.history_plays), rb.edited_title.c_str(), rb.added_file.c_str(),
        rb.deleted_file.c_str(), static_cast<double>(rb.xml_bytes) / 1e6,
        static_cast<long long>(rb.xml_tracks));
    std::printf("VirtualDJ: %d songs, %d lists of %d, %d history files of %d plays\n",
                o.virtualdj_songs, o.virtualdj_lists, o.virtualdj_songs_per_list,
                o.virtualdj_history_files, o.virtualdj_plays_per_file);
    return 0;
}
