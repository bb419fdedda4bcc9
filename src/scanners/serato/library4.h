#pragma once
// Serato DJ 4's library, kept in SQLite databases instead of database V2 and the crate files.
//
// ~/Library/Application Support/Serato/Library/master.sqlite (WAL mode, written while Serato
// runs) holds the play history (history_session, history_entry) and the drives Serato knows:
// location (id, ...) and connection (location_id, database_uri), database_uri being the path of
// that drive's own library database: root.sqlite beside master.sqlite for the boot drive,
// <drive>/_Serato_/Library/location.sqlite for another drive. A track's path is its portable_id
// relative to its drive's root: "/" for root.sqlite, the folder holding "_Serato_" for a drive
// database; a portable_id with a scheme ("streaming://...") is a streaming track and its own
// location (track_path).
//
// Tracks are rows of asset (id, location_id, portable_id, and the metadata columns history_entry
// copies at play time: name, artist, album, genre, bpm, key, length_sec, length_ms, file_bit_rate,
// dj_play_count, year, label, ...). Crates are rows of container (id, name, parent_id,
// list_order, ...) with their members in container_asset (container_id, asset_id). Which database
// holds these tables is not known for certain, so every database is looked at: master.sqlite,
// root.sqlite, every connected database that exists, and the location.sqlite of every drive found.
// Every table and column is found by name; what is missing is reported and read as absent.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/scan_context.h"
#include "core/source_result.h"
#include "scanners/serato/drives.h"

namespace vorlo::serato {

class Serato4Database;

// The root of the drive whose library database is at `database`: the folder holding "_Serato_"
// for <drive>/_Serato_/Library/location.sqlite (or any path inside a "_Serato_" folder), "/"
// otherwise (root.sqlite, master.sqlite).
std::string drive_root_of_database(const std::filesystem::path& database);

// A connection's database_uri as a path: "file://" URIs decoded, other texts taken as paths.
std::filesystem::path database_path_of_uri(std::string_view uri);

// The drive root of each location id that master.sqlite connects to a database.
using LocationRoots = std::map<std::int64_t, std::string>;

struct Serato4Library {
    bool master_found = false;      // master.sqlite is there (whether or not it could be read)
    std::size_t track_count = 0;    // tracks added
    std::size_t session_count = 0;  // sessions added
};

// Reads Serato 4's databases: master.sqlite under the context's home (locations::kSerato4Master)
// and the databases of `drives`, into `out`: master.sqlite's history as sessions and, when they
// give tracks, the tracks (each location once; a track's path is its portable_id under its
// drive's root, see track_path) and the crates (type "crate"). Never throws for what the databases
// hold or lack: a database that cannot be opened or read, a table or column that is not there, is
// told to the context's report and contributes what it can. The context's progress is called
// every 100 tracks while their cue counts are read.
Serato4Library read_serato4_library(const ScanContext& context,
                                    const std::vector<DriveLibrary>& drives, ResultBuilder& out);

}  // namespace vorlo::serato
