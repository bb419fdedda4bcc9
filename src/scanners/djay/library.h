#pragma once
// The djay library scan: reads the media library database (read-only) and builds the result.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/scan_context.h"
#include "core/source_result.h"
#include "scanners/djay/history.h"
#include "sqlite/database.h"

namespace vorlo::djay {

// How long a read waits while another program holds the database locked.
inline constexpr std::chrono::milliseconds kBusyWait{5000};

// Where djay keeps its media library under a home folder (locations::DJAY_DB).
std::filesystem::path library_path(const std::filesystem::path& home);

// Scans the library database under the context's home folder: {"available": false} when nothing
// is there, else the full result. Throws ScanFailure when the database cannot be read. Records
// that do not decode count as records without fields, and are told to the report.
ScanResult scan_library(const ScanContext& context,
                        std::chrono::milliseconds busy_wait = kBusyWait);

// The library opened read-only: it creates and changes nothing beside the database, and sees
// every change djay committed, also while djay runs (see sqlite/database.h). Throws ScanFailure;
// a "-wal" file left with committed changes but without its "-shm" (djay stopped abruptly) is told
// as such.
sqlite::Database open_library(const std::filesystem::path& database,
                              std::chrono::milliseconds busy_wait);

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

// Adds the playlists of the library to `out`: one per playlist record, in query order, with the
// identifiers of its items (item-row order) that name a media item of `id_map`. Records that do
// not decode are told to the context's report.
void read_playlists(const sqlite::Database& db, const IdMap& id_map, const ScanContext& context,
                    ResultBuilder& out);

// The one pass over the history items: the plays of each title (keyed by its title id uuid, the
// key of its locations; 1 or more) and the items of the sessions. Items that do not decode, or
// that name no session or title, are told to the context's report.
struct HistoryPass {
    KeyMap<std::int64_t> plays;
    HistorySessions sessions;
};
HistoryPass read_history(const sqlite::Database& db, const ScanContext& context);

// Adds the sessions of the history to `out`: names from "historySessions", the location of each
// played title from `played_paths` (title id uuid -> path of its local file) or else its global
// location record (streaming titles).
void read_sessions(const sqlite::Database& db, HistorySessions& history,
                   const KeyMap<std::string>& played_paths, ResultBuilder& out);

}  // namespace vorlo::djay
