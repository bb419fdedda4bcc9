#pragma once
// How large each kind of library file may be before a reader refuses it unread.
//
// Readers take their files whole into memory, so a damaged, hostile or sparse file of some
// gigabytes would cost that much memory and more before it turned out to be nonsense. Each limit
// stands at least ten times above the largest real file of its kind, with the reason beside it, so
// that no real library comes near it. A file above its limit is refused with a reason that names
// the limit (read_library_file in paths.h).
//
// Not here: djay's MediaLibrary.db, which SQLite reads a page at a time (its memory is SQLite's
// page cache, whatever the file's size), and the audio files of Serato's cue count, of which only
// the ID3 tag is read (bounded below).

#include <cstdint>
#include <string_view>

namespace vorlo {

struct InputLimit {
    // The kind of file, as a message to the user names it: "base database V2 de Serato".
    std::string_view kind;
    std::uint64_t max_bytes;
};

namespace input_limits {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Serato's database V2: 0.5 to 1 KB a track (630 bytes a track in a real 4-track database); the
// largest libraries hold about 200,000 tracks, some 200 MB.
inline constexpr InputLimit kSeratoDatabase{"base database V2 de Serato", 2 * kGiB};

// One track's "otrk" record in database V2: about 1 KB; a 30,000-character comment would make it
// 60 KB. A larger record is left out unread.
inline constexpr std::uint64_t kSeratoTrackRecord = 1 * kMiB;

// A Serato crate or smart crate: one "ptrk" chunk a member, its path in UTF-16 (about 250 bytes);
// a crate holding a whole 200,000-track library is about 50 MB.
inline constexpr InputLimit kSeratoCrate{"crate Serato", 512 * kMiB};

// A Serato session file: about 1 KB a row, each row written about twice; a session of 1,000
// plays (a very long night) is about 2 MB.
inline constexpr InputLimit kSeratoSession{"session de l'historique Serato", 64 * kMiB};

// A Serato History Export CSV: one line of about 100 bytes a play; the export of a whole history
// of 100,000 plays is about 10 MB.
inline constexpr InputLimit kSeratoHistoryCsv{"export CSV de l'historique Serato", 128 * kMiB};

// rekordbox's master.db: 90 MB for 50,000 tracks with their cues and playlists; the largest
// libraries (200,000 tracks and years of history) stay under 400 MB.
inline constexpr InputLimit kRekordboxDatabase{"base master.db de rekordbox", 4 * kGiB};

// master.db-wal: SQLite copies the log back into the database every 1,000 pages (4 MB); a large
// import written in one transaction makes it some tens of MB.
inline constexpr InputLimit kRekordboxWal{"journal master.db-wal de rekordbox", 1 * kGiB};

// rekordbox.xml: 43 MB for 50,000 tracks with their cues; exports of the largest libraries reach
// about 200 MB.
inline constexpr InputLimit kRekordboxXml{"export XML de rekordbox", 2 * kGiB};

// The iTunes / Music library export: 100 to 200 MB for 50,000 to 100,000 tracks.
inline constexpr InputLimit kItunesXml{"export de la bibliothèque iTunes / Musique", 2 * kGiB};

// The Music application's own library file (Library.musicdb): about 1 KB a track compressed, some
// 100 to 200 MB for the largest libraries.
inline constexpr InputLimit kMusicLibrary{"bibliothèque Apple Music (Library.musicdb)", 2 * kGiB};
// Traktor's collection.nml: about 1.5 KB an entry (a real 60,000-entry collection is 90 MB); the
// largest libraries, some 200,000 tracks, make about 300 MB.
inline constexpr InputLimit kTraktorCollection{"collection Traktor (collection.nml)", 4 * kGiB};

// A Traktor history file: one snapshot entry per distinct track played and one playlist entry per
// play, about 2 KB a play; a night of 1,000 plays is about 2 MB.
inline constexpr InputLimit kTraktorHistory{"historique Traktor (history_*.nml)", 64 * kMiB};

// Traktor Settings.tsi: the settings and controller mappings, some hundreds of KB, a few MB with
// many mappings.
inline constexpr InputLimit kTraktorSettings{"réglages Traktor (Traktor Settings.tsi)", 256 * kMiB};
// VirtualDJ's database.xml: about 700 bytes a song, 1.2 to 1.5 KB once analysed; a large library
// is 60 to 75 MB, and 200,000 analysed songs would make about 300 MB.
inline constexpr InputLimit kVirtualDjDatabase{"base database.xml de VirtualDJ", 1 * kGiB};

// A VirtualDJ list (.vdjfolder or .m3u): about 300 bytes a member; a list holding a whole
// 200,000-song library is about 60 MB.
inline constexpr InputLimit kVirtualDjList{"liste VirtualDJ", 512 * kMiB};

// A VirtualDJ history file: two lines, about 300 bytes, a play; a session of 1,000 plays is
// 300 KB, and one file may gather a whole year's sittings.
inline constexpr InputLimit kVirtualDjHistory{"historique VirtualDJ", 64 * kMiB};

// VirtualDJ's MyLists/order: one name a line.
inline constexpr InputLimit kVirtualDjOrder{"ordre des listes VirtualDJ", 16 * kMiB};

// What is read of an audio file's ID3v2 tag in one piece: a whole unsynchronised ID3v2.2/2.3 tag
// (its frames can only be found once it is undone), or one frame. Tags hold a cover of a few MB
// at most; the largest real "Serato Markers2" object is 93 KB.
inline constexpr std::uint64_t kId3TagPiece = 64 * kMiB;

}  // namespace input_limits
}  // namespace vorlo
