#pragma once
// The djay library scan: reads the media library database (read-only) and builds the result.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/scanner.h"

namespace vorlo::djay {

// Where djay keeps its media library, under the home folder.
inline constexpr std::string_view kLibraryRelativePath =
    "Music/djay/djay Media Library.djayMediaLibrary/MediaLibrary.db";

// How long a read waits while another program holds the database locked.
inline constexpr std::chrono::milliseconds kBusyWait{5000};

std::filesystem::path library_path(const std::filesystem::path& home);

// Scans the library database at `database`: {"available": false} when nothing is there, else the
// full result. Throws ScanFailure when the database cannot be read.
ScanResult scan_library(const std::filesystem::path& database, const ProgressCallback& progress,
                        std::chrono::milliseconds busy_wait = kBusyWait);

// A read-only connection that creates nothing beside the database.
//
// While djay runs, the database is in WAL mode with its "-wal" and "-shm" files beside it: the
// connection then reads through them like any other reader, and sees every committed change. When
// no "-wal" file is there, the main file holds every committed change; a WAL-mode database is then
// opened as immutable (an ordinary read-only connection would create "-wal" and "-shm" files).
// A leftover non-empty "-wal" without its "-shm" (djay stopped abruptly) can't be read without
// creating a file, and is reported as a failure.
class LibraryConnection {
  public:
    LibraryConnection(const std::filesystem::path& database, std::chrono::milliseconds busy_wait);
    ~LibraryConnection();
    LibraryConnection(const LibraryConnection&) = delete;
    LibraryConnection& operator=(const LibraryConnection&) = delete;

    sqlite3* get() const { return db_; }
    // Whether the connection reads the main file alone (no "-wal" file was there at the start).
    bool immutable() const { return immutable_; }

  private:
    sqlite3* db_ = nullptr;
    bool immutable_ = false;
};

// Maps and sets keyed by record keys, searchable with string views.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class T>
using KeyMap = std::unordered_map<std::string, T, KeyHash, std::equal_to<>>;
using KeySet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;

// Media item key -> track identifier, for the locations that became tracks.
using IdMap = KeyMap<std::string>;

// The playlists of the library: one PlaylistRecord per playlist record, in query order, with the
// identifiers of its items (item-row order) that name a media item of `id_map`.
JsonValue read_playlists(sqlite3* db, const IdMap& id_map);

}  // namespace vorlo::djay
