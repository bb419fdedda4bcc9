#pragma once
// One home folder holding the libraries of every source the collector reads, built from the
// generators of each source: Serato (database, crates, history sessions and tagged MP3 files),
// djay (its media library database, history sessions included), rekordbox (encrypted database
// with its history lists and a WAL, and an XML export), an iTunes / Music library export and
// VirtualDJ (its home folder, and a drive under home/Volumes). Used by the safety tests (small)
// and by the whole-collection benchmark (large). Everything is written under the home folder.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "../tests/djay/djay_library_builder.h"
#include "gen_itunes.h"
#include "gen_rekordbox_library.h"
#include "gen_serato_files.h"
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
    o.virtualdj_songs = static_cast<int>(n(50000));
    o.virtualdj_lists = static_cast<int>(n(300));
    o.virtualdj_songs_per_list = 100;
    o.virtualdj_history_files = static_cast<int>(n(50));
    o.virtualdj_plays_per_file = 40;
    return o;
}

// Where the iTunes export goes under the home folder (the first place the scanner looks).
inline std::filesystem::path itunes_export_path(const std::filesystem::path& home) {
    return home / "Music" / "iTunes" / "iTunes Music Library.xml";
}

inline void write_serato(const std::filesystem::path& home, const CollectionOptions& o) {
    serato_gen::LibraryOptions s;
    s.tracks = o.serato_tracks;
    s.crates = o.serato_crates;
    s.tracks_per_crate = o.serato_tracks_per_crate;
    s.sessions = o.serato_sessions;
    s.plays_per_session = o.serato_plays_per_session;
    s.audio_files = false;
    serato_gen::write_library(home, s);
    // Only part of a large library is on this disk; the rest points at files that are absent.
    const std::size_t files = std::min(o.serato_audio_files, o.serato_tracks);
    for (std::size_t i = 0; i < files; ++i)
        serato_gen::write_file(serato_gen::track_path(home, i),
                               serato_gen::tagged_mp3(i, o.serato_cover_size, s.cues_per_track));
}

inline void write_djay(const std::filesystem::path& home, const CollectionOptions& o) {
    djay_test::SyntheticLibrary shape;
    shape.tracks = o.djay_tracks;
    shape.playlists = o.djay_playlists;
    shape.items_per_playlist = o.djay_items_per_playlist;
    shape.history = o.djay_history_sessions * o.djay_items_per_session;
    shape.history_per_session = o.djay_items_per_session;
    shape.artists = o.djay_tracks / 25 + 1;
    djay_test::build_synthetic_library(djay::library_path(home), shape);
}

inline void write_itunes(const std::filesystem::path& home, const CollectionOptions& o) {
    gen::ItunesExportOptions options;
    options.tracks = o.itunes_tracks;
    options.playlists = o.itunes_playlists;
    options.playlist_items = o.itunes_items_per_playlist;
    const auto path = itunes_export_path(home);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    gen::write_itunes_export(out, options);
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The rekordbox library (when asked for); what it holds.
inline gen_rekordbox::LibrarySummary write_rekordbox(const std::filesystem::path& home,
                                                     const CollectionOptions& o) {
    gen_rekordbox::LibraryOptions r;
    r.tracks = o.rekordbox_tracks;
    r.playlists = o.rekordbox_playlists;
    r.items_per_playlist = o.rekordbox_items_per_playlist;
    r.wal_bytes = o.rekordbox_wal_bytes;
    r.history_lists = o.rekordbox_history_lists;
    r.songs_per_history = o.rekordbox_songs_per_history;
    return gen_rekordbox::write_library(home, r);
}

// The VirtualDJ library (when asked for): its home folder, and its drive under home/Volumes.
inline virtualdj_gen::Summary write_virtualdj(const std::filesystem::path& home,
                                              const CollectionOptions& o) {
    virtualdj_gen::Options v;
    v.songs = o.virtualdj_songs;
    v.lists = o.virtualdj_lists;
    v.songs_per_list = o.virtualdj_songs_per_list;
    v.history_files = o.virtualdj_history_files;
    v.plays_per_file = o.virtualdj_plays_per_file;
    return virtualdj_gen::write_library(home, home / "Volumes", v);
}

// Writes every library under `home` (created when missing); rekordbox's only when
// `rekordbox_tracks` is above 0, with what it holds in `rekordbox` when given; VirtualDJ's only
// when `virtualdj_songs` is.
inline void write_collection(const std::filesystem::path& home, const CollectionOptions& o,
                             gen_rekordbox::LibrarySummary* rekordbox = nullptr) {
    std::filesystem::create_directories(home);
    write_serato(home, o);
    write_djay(home, o);
    if (o.rekordbox_tracks > 0) {
        const auto summary = write_rekordbox(home, o);
        if (rekordbox != nullptr) *rekordbox = summary;
    }
    write_itunes(home, o);
    if (o.virtualdj_songs > 0) write_virtualdj(home, o);
}

}  // namespace vorlo::collection_gen
