#pragma once
// Reader of Traktor's NML files: collection.nml (the library, its playlists and cue points) and
// the History/history_*.nml files (one mix session each, with the same layout).
//
// An NML file is XML in UTF-8. The root element NML holds, among others:
//
//   COLLECTION  one ENTRY per track (its ENTRIES count is not trusted). ENTRY has TITLE and
//               ARTIST, and children LOCATION (VOLUME DIR FILE; DIR uses "/:" as separator,
//               "/:Users/:dj/:Music/:"), ALBUM (TITLE), INFO (GENRE LABEL KEY RELEASE_DATE
//               "Y/M/D", PLAYTIME seconds, PLAYTIME_FLOAT, BITRATE bit/s, PLAYCOUNT, RANKING
//               0-255), TEMPO (BPM), MUSICAL_KEY (VALUE 0-23) and any number of CUE_V2 (TYPE 0 a
//               cue point, 1 fade-in, 2 fade-out, 3 load, 4 grid marker, 5 loop). Every attribute
//               and child is optional.
//   PLAYLISTS   a tree of NODE elements: TYPE "FOLDER" (its children under SUBNODES), "PLAYLIST"
//               (a PLAYLIST element whose ENTRY children each name a track by PRIMARYKEY KEY,
//               which is VOLUME + DIR + FILE joined), "SMARTLIST" (a query, no stored members).
//               A history file's plays are the ENTRY elements of its playlist "HISTORY" (TYPE
//               "PROTOCOL"), each with EXTENDEDDATA (STARTDATE = year << 16 | month << 8 | day,
//               STARTTIME = seconds since local midnight, PLAYEDPUBLIC 0 for a deck heard in the
//               headphones only).
//
// The file is read in place in one pass, without building a tree: the reader keeps the stack of
// open element names (views into the bytes) and the records it has finished. It knows no
// document type: a DOCTYPE is passed over and no entity is ever defined or expanded; only the five
// predefined entities and character references are decoded. Damaged XML ends the reading with the
// error and its place; what was finished before it is kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/track_record.h"

namespace vorlo::traktor {

// Where an entry's file is, as stored.
struct NmlLocation {
    std::string volume;  // a volume name ("Macintosh HD") or a drive letter ("C:")
    std::string dir;     // "/:Users/:dj/:Music/:"
    std::string file;
};

// One COLLECTION ENTRY, its values as stored (decoded text); absent attributes are nullopt.
struct NmlEntry {
    std::optional<NmlLocation> location;
    std::optional<std::string> title, artist, album, genre, label, release_date, info_key;
    std::optional<std::string> playtime, playtime_float, bitrate, playcount, ranking;
    std::optional<std::string> bpm, musical_key;
    std::int64_t cues = 0;  // CUE_V2 elements of TYPE 0
};

// One ENTRY of a playlist.
struct NmlPlay {
    std::string key;  // PRIMARYKEY KEY: VOLUME + DIR + FILE
    std::optional<std::string> start_date, start_time, played_public;
};

// One NODE of TYPE "PLAYLIST".
struct NmlPlaylist {
    std::string name;  // the node's NAME
    std::string type;  // its PLAYLIST element's TYPE ("LIST", "PROTOCOL")
    std::vector<NmlPlay> entries;
};

struct NmlDocument {
    std::vector<NmlEntry> entries;  // the COLLECTION entries with a LOCATION, in file order
    std::int64_t entries_without_location = 0;
    std::vector<NmlPlaylist> playlists;  // depth first, in file order
    std::int64_t smart_playlists = 0;    // SMARTLIST nodes, left out
    // Why the reading stopped early, with its place ("end of file inside <ENTRY>: line 9,
    // column 1"); nullopt when the whole file was read.
    std::optional<std::string> error;
};

// Why a file whose first bytes are `head` cannot be an NML document, in the user's words; nothing
// when it may be one: after an optional UTF-8 byte-order mark and white space it begins with an
// XML declaration or "<NML".
std::optional<std::string> nml_head_problem(std::string_view head, std::uint64_t size);

// The library root that Traktor's settings file (Traktor Settings.tsi: XML, NIXML >
// TraktorSettings > Entry elements) names in its entry "Browser.Dir.Root": the entry's Value as
// stored; nullopt when there is none, it is empty, or the XML is damaged before it.
std::optional<std::string> settings_browser_root(std::string_view tsi);

// Reads an NML document. Never throws on bad input: damage ends the reading (see `error`).
NmlDocument read_nml(std::string_view bytes);

// The name of a MUSICAL_KEY VALUE: 0-11 the major keys from C, 12-23 the minor keys from Cm;
// nullopt for any other text.
std::optional<std::string_view> musical_key_name(std::string_view value);

// The record of an entry, every field but id and filename (which the result builder sets).
TrackRecord track_record(const NmlEntry& entry);

// The path of a location's directory and file, DIR's "/:" separators turned into "/":
// "/:Users/:dj/:" and "a.mp3" give "/Users/dj/a.mp3".
std::string dir_and_file(std::string_view dir, std::string_view file);

// A PRIMARYKEY KEY cut into VOLUME, DIR and FILE: the volume ends where the first "/:" begins,
// the file starts after the last "/:". A key without "/:" is all file.
NmlLocation split_key(std::string_view key);

// The local time of a play as Unix seconds: STARTDATE (year << 16 | month << 8 | day) at
// STARTTIME seconds after that day's midnight, in the machine's time zone. nullopt when either
// does not convert or names no date.
std::optional<std::int64_t> local_play_time(std::string_view start_date,
                                            std::string_view start_time);

}  // namespace vorlo::traktor
