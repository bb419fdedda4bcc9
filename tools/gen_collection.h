#pragma once
// One home folder holding the libraries of every source the collector reads, built from the
// generators of each source: Serato (database, crates, history sessions and tagged MP3 files),
// djay (its media library database, history sessions included), rekordbox (encrypted database
// with its history lists and a WAL, and an XML export), an iTunes / Music library export and a
// Traktor folder (collection.nml and history files). Used by the safety tests (small) and by the
// whole-collection benchmark (large).
//
// The shared part (gen_shared_files.h): audio files kept in every program at once, in each
// program's library, in a playlist or crate and in its play history, each program storing the
// path in its own form; most in the home folder, some on a drive under the volumes folder (the
// one place written outside the home folder). Everything else is written under the home folder.
// An Engine DJ library is written too (Music/Engine Library), and VirtualDJ (its home folder, and
// a drive under the volumes folder).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "../tests/djay/djay_library_builder.h"
#include "gen_engine.h"
#include "gen_itunes.h"
#include "gen_rekordbox_library.h"
#include "gen_serato_files.h"
#include "gen_shared_files.h"
#include "gen_traktor.h"
#include "gen_virtualdj.h"
#include "scanners/djay/library.h"

namespace vorlo::collection_gen {

struct CollectionOptions {
    // Serato: tracks in the database, the first `serato_audio_files` of them as MP3 files on disk
    // (cover + Markers2 frame each), crates and history sessions.
    std::size_t serato_tracks = 200;
    std::size_t serato_audio_files = 20;
    std::size_t serato_cover_size = 8 * 1024;
    std::size_t serato_crates = 5;
    std::size_t serato_tracks_per_crate = 20;
    std::size_t serato_sessions = 4;
    std::size_t serato_plays_per_session = 10;
    // djay.
    int djay_tracks = 200;
    int djay_playlists = 5;
    int djay_items_per_playlist = 20;
    int djay_history_sessions = 2;
    int djay_items_per_session = 25;
    // iTunes / Music export.
    int itunes_tracks = 200;
    int itunes_playlists = 5;
    int itunes_items_per_playlist = 20;
    // rekordbox: tracks of master.db (none: no rekordbox library), its playlists, the size the
    // WAL grows to, and the XML export beside it.
    int rekordbox_tracks = 0;
    int rekordbox_playlists = 5;
    int rekordbox_items_per_playlist = 20;
    std::size_t rekordbox_wal_bytes = 64 * 1024;
    int rekordbox_history_lists = 3;  // the WAL adds one more
    int rekordbox_songs_per_history = 20;
    // The shared part: how many files every program holds (none unless asked for here;
    // collection_options gives a number in proportion to the scale), and the volumes folder whose
    // drive SHARED holds one in five of them (empty: <home>/Volumes, where a test's scan context
    // looks by default).
    std::size_t shared_files = 0;
    std::filesystem::path volumes;
    // Traktor: entries of collection.nml (none: no Traktor folder), its playlists and history
    // files.
    int traktor_tracks = 0;
    int traktor_playlists = 5;
    int traktor_items_per_playlist = 20;
    int traktor_history_files = 2;
    int traktor_plays_per_history = 25;
    // Engine DJ: tracks with cues, playlists and history sessions (none: no Engine library).
    int engine_tracks = 200;
    int engine_playlists = 5;
    int engine_tracks_per_playlist = 20;
    int engine_sessions = 2;
    int engine_plays_per_session = 10;
    // VirtualDJ: songs of the home and drive databases (none: no VirtualDJ library), lists, and
    // history files.
    int virtualdj_songs = 200;
    int virtualdj_lists = 5;
    int virtualdj_songs_per_list = 20;
    int virtualdj_history_files = 2;
    int virtualdj_plays_per_file = 10;
};

// The sizes of a large real collection (scale 1) or a part of them: every count shrinks in
// proportion (at least one of each); the sizes of single items (covers, playlists) stay.
inline CollectionOptions collection_options(double scale, std::size_t cover_size = 64 * 1024) {
    const auto n = [scale](double full) { return std::max(1.0, std::round(full * scale)); };
    CollectionOptions o;
    o.serato_tracks = static_cast<std::size_t>(n(50000));
    o.serato_audio_files = static_cast<std::size_t>(n(5000));
    o.serato_cover_size = cover_size;
    o.serato_crates = static_cast<std::size_t>(n(300));
    o.serato_tracks_per_crate = 200;
    o.serato_sessions = static_cast<std::size_t>(n(200));
    o.serato_plays_per_session = 40;
    o.djay_tracks = static_cast<int>(n(30000));
    o.djay_playlists = static_cast<int>(n(300));
    o.djay_items_per_playlist = 100;
    o.djay_history_sessions = static_cast<int>(n(50));
    o.djay_items_per_session = 40;
    o.itunes_tracks = static_cast<int>(n(50000));
    o.itunes_playlists = static_cast<int>(n(300));
    o.itunes_items_per_playlist = 100;
    o.rekordbox_tracks = static_cast<int>(n(50000));
    o.rekordbox_playlists = static_cast<int>(n(300));
    o.rekordbox_items_per_playlist = 100;
    o.rekordbox_wal_bytes = static_cast<std::size_t>(n(5 * 1024 * 1024));
    o.rekordbox_history_lists = static_cast<int>(n(100));
    o.rekordbox_songs_per_history = 40;
    o.shared_files = static_cast<std::size_t>(n(12500));
    o.traktor_tracks = static_cast<int>(n(50000));
    o.traktor_playlists = static_cast<int>(n(300));
    o.traktor_items_per_playlist = 100;
    o.traktor_history_files = static_cast<int>(n(50));
    o.traktor_plays_per_history = 40;
    o.engine_tracks = static_cast<int>(n(50000));
    o.engine_playlists = static_cast<int>(n(300));
    o.engine_tracks_per_playlist = 100;
    o.engine_sessions = static_cast<int>(n(50));
    o.engine_plays_per_session = 40;
    o.virtualdj_songs = static_cast<int>(n(50000));
    o.virtualdj_lists = static_cast<int>(n(300));
    o.virtualdj_songs_per_list = 100;
    o.virtualdj_history_files = static_cast<int>(n(50));
    o.virtualdj_plays_per_file = 40;
    return o;
}

// The shared part's files for `o` under `home` (empty when there is none).
inline shared_gen::SharedFiles shared_files_of(const std::filesystem::path& home,
                                               const CollectionOptions& o) {
    return shared_gen::shared_files(home, o.volumes.empty() ? home / "Volumes" : o.volumes,
                                    o.shared_files);
}

// Where the iTunes export goes under the home folder (the first place the scanner looks).
inline std::filesystem::path itunes_export_path(const std::filesystem::path& home) {
    return home / "Music" / "iTunes" / "iTunes Music Library.xml";
}

inline void write_serato(const std::filesystem::path& home, const CollectionOptions& o,
                         const shared_gen::SharedFiles* shared = nullptr) {
    serato_gen::LibraryOptions s;
    s.tracks = o.serato_tracks;
    s.crates = o.serato_crates;
    s.tracks_per_crate = o.serato_tracks_per_crate;
    s.sessions = o.serato_sessions;
    s.plays_per_session = o.serato_plays_per_session;
    s.audio_files = false;
    s.shared = shared;
    serato_gen::write_library(home, s);
    if (shared != nullptr && !shared->files.empty()) {
        serato_gen::write_serato4_history(home, *shared, o.serato_plays_per_session);
        for (std::size_t k = 0; k < shared->files.size(); ++k)
            serato_gen::write_file(shared->files[k].path, serato_gen::tagged_mp3(k, 1024, 2));
    }
    // Only part of a large library is on this disk; the rest points at files that are absent.
    const std::size_t files = std::min(o.serato_audio_files, o.serato_tracks);
    for (std::size_t i = 0; i < files; ++i)
        serato_gen::write_file(serato_gen::track_path(home, i),
                               serato_gen::tagged_mp3(i, o.serato_cover_size, s.cues_per_track));
}

inline void write_djay(const std::filesystem::path& home, const CollectionOptions& o,
                       const shared_gen::SharedFiles* shared = nullptr) {
    djay_test::SyntheticLibrary shape;
    shape.tracks = o.djay_tracks;
    shape.playlists = o.djay_playlists;
    shape.items_per_playlist = o.djay_items_per_playlist;
    shape.history = o.djay_history_sessions * o.djay_items_per_session;
    shape.history_per_session = o.djay_items_per_session;
    shape.artists = o.djay_tracks / 25 + 1;
    shape.shared = shared;
    djay_test::build_synthetic_library(djay::library_path(home), shape);
}

inline void write_itunes(const std::filesystem::path& home, const CollectionOptions& o,
                         const shared_gen::SharedFiles* shared = nullptr) {
    gen::ItunesExportOptions options;
    options.tracks = o.itunes_tracks;
    options.playlists = o.itunes_playlists;
    options.playlist_items = o.itunes_items_per_playlist;
    options.shared = shared;
    const auto path = itunes_export_path(home);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    gen::write_itunes_export(out, options);
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The rekordbox library (when asked for); what it holds.
inline gen_rekordbox::LibrarySummary write_rekordbox(
    const std::filesystem::path& home, const CollectionOptions& o,
    const shared_gen::SharedFiles* shared = nullptr) {
    gen_rekordbox::LibraryOptions r;
    r.tracks = o.rekordbox_tracks;
    r.playlists = o.rekordbox_playlists;
    r.items_per_playlist = o.rekordbox_items_per_playlist;
    r.wal_bytes = o.rekordbox_wal_bytes;
    r.history_lists = o.rekordbox_history_lists;
    r.songs_per_history = o.rekordbox_songs_per_history;
    r.shared = shared;
    return gen_rekordbox::write_library(home, r);
}

// The volumes folder of `o` for `home`.
inline std::filesystem::path volumes_of(const std::filesystem::path& home,
                                        const CollectionOptions& o) {
    return o.volumes.empty() ? home / "Volumes" : o.volumes;
}

// Makes <volumes>/<name> a link to "/", as the start-up disk's is (kept when something is there).
inline void link_start_up_disk(const std::filesystem::path& volumes, const std::string& name) {
    const std::filesystem::path link = volumes / name;
    std::error_code ec;
    if (std::filesystem::symlink_status(link, ec).type() != std::filesystem::file_type::not_found)
        return;
    std::filesystem::create_directories(volumes);
    std::filesystem::create_directory_symlink("/", link);
}

// The Traktor folder (when asked for). The shared files go in its collection, in a playlist and
// in a history file: those of the home folder on the start-up disk ("Macintosh HD", whose link to
// "/" is made in the volumes folder), the others on their drive by its name.
inline void write_traktor(const std::filesystem::path& home, const CollectionOptions& o,
                          const shared_gen::SharedFiles* shared = nullptr) {
    traktor_gen::Options t;
    t.tracks = o.traktor_tracks;
    t.playlists = o.traktor_playlists;
    t.items_per_playlist = o.traktor_items_per_playlist;
    t.history_files = o.traktor_history_files;
    t.plays_per_history = o.traktor_plays_per_history;
    if (shared != nullptr && !shared->files.empty()) {
        for (const shared_gen::SharedFile& f : shared->files) {
            // The path from the volume's root, with its leading "/".
            const std::string from_root = f.on_drive() ? "/" + f.relative() : f.path;
            const std::size_t slash = from_root.rfind('/');
            t.shared.push_back({f.on_drive() ? std::string(shared_gen::kDriveName)
                                             : std::string(traktor_gen::kVolume),
                                from_root.substr(0, slash + 1), from_root.substr(slash + 1),
                                f.title, f.artist});
        }
        link_start_up_disk(volumes_of(home, o), traktor_gen::kVolume);
    }
    traktor_gen::write_home(home, t);
}

// The Engine DJ library (when asked for). The shared files of the home folder go in the home's
// library by their path from it ("../Shared/…"); those of the drive in the drive's own library
// (<drive>/Engine Library, "../Music/…"); in each, a playlist and a history list of them.
inline void write_engine(const std::filesystem::path& home, const CollectionOptions& o,
                         const shared_gen::SharedFiles* shared = nullptr) {
    engine_gen::LibraryOptions e;
    e.tracks = o.engine_tracks;
    e.playlists = o.engine_playlists;
    e.tracks_per_playlist = o.engine_tracks_per_playlist;
    e.sessions = o.engine_sessions;
    e.plays_per_session = o.engine_plays_per_session;
    engine_gen::write_library(home, e);
    if (shared == nullptr || shared->files.empty()) return;
    const std::filesystem::path home_library = engine_gen::library_folder(home);
    // Its path in the form of the list's paths (absolute, NFC), to take theirs from it.
    const std::filesystem::path home_library_as_listed = to_nfc(
        std::filesystem::absolute(home_library).lexically_normal().string());
    const std::filesystem::path drive_library =
        std::filesystem::path(shared->drive_root) / "Engine Library";
    std::vector<engine_gen::SharedTrack> at_home, on_drive;
    for (const shared_gen::SharedFile& f : shared->files) {
        const std::filesystem::path library =
            f.on_drive() ? drive_library : home_library_as_listed;
        (f.on_drive() ? on_drive : at_home)
            .push_back({std::filesystem::path(f.path).lexically_relative(library).string(),
                        f.title, f.artist});
    }
    if (!at_home.empty())
        engine_gen::add_shared(home_library, engine_gen::kUuid, at_home, 1600000000);
    if (!on_drive.empty())
        engine_gen::add_shared(drive_library, "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f", on_drive,
                               1600100000);
}

// The VirtualDJ library (when asked for): its home folder, and its drive under the volumes
// folder. The shared files go in the home's database by their absolute path, or in their drive's
// own database by "E:/" and their path from its root; in a list and a history file of the home
// folder, the drive's by /Volumes/<drive>/….
inline virtualdj_gen::Summary write_virtualdj(const std::filesystem::path& home,
                                              const CollectionOptions& o,
                                              const shared_gen::SharedFiles* shared = nullptr) {
    virtualdj_gen::Options v;
    v.songs = o.virtualdj_songs;
    v.lists = o.virtualdj_lists;
    v.songs_per_list = o.virtualdj_songs_per_list;
    v.history_files = o.virtualdj_history_files;
    v.plays_per_file = o.virtualdj_plays_per_file;
    if (shared != nullptr) {
        v.shared_drive = std::string(shared_gen::kDriveName);
        for (const shared_gen::SharedFile& f : shared->files)
            v.shared.push_back({f.path, f.on_drive() ? f.relative() : "", f.title, f.artist,
                                f.on_drive()});
    }
    return virtualdj_gen::write_library(home, volumes_of(home, o), v);
}

// Writes every library under `home` (created when missing); rekordbox's only when
// `rekordbox_tracks` is above 0, with what it holds in `rekordbox` when given. The shared part,
// when `shared_files` is above 0, goes into every library written, with its audio files (those
// of the drive under the volumes folder) and Serato DJ 4's history of them. Traktor's only when
// `traktor_tracks` is above 0, Engine DJ's when `engine_tracks` is, VirtualDJ's when
// `virtualdj_songs` is (each with the shared part too). With a shared part and Traktor, the
// volumes folder gets the start-up disk's link ("Macintosh HD" to "/").
inline void write_collection(const std::filesystem::path& home, const CollectionOptions& o,
                             gen_rekordbox::LibrarySummary* rekordbox = nullptr) {
    std::filesystem::create_directories(home);
    const shared_gen::SharedFiles shared = shared_files_of(home, o);
    const shared_gen::SharedFiles* s = shared.files.empty() ? nullptr : &shared;
    write_serato(home, o, s);
    write_djay(home, o, s);
    if (o.rekordbox_tracks > 0) {
        const auto summary = write_rekordbox(home, o, s);
        if (rekordbox != nullptr) *rekordbox = summary;
    }
    write_itunes(home, o, s);
    if (o.traktor_tracks > 0) write_traktor(home, o, s);
    if (o.virtualdj_songs > 0) write_virtualdj(home, o, s);
    if (o.engine_tracks > 0) write_engine(home, o, s);
}

}  // namespace vorlo::collection_gen
