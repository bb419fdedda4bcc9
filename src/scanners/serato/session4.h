#pragma once
// Serato DJ 4's play history, in master.sqlite.
//
// history_session: one row per session (id, start_time, end_time, name, ...); the session under
// way has end_time -1, 0 or NULL. history_entry: one row per track loaded on a deck (id,
// session_id, location_id, portable_id, name (the title), artist, start_time, end_time, played
// 0/1, deck, ... and the track's metadata columns). An entry with played 0 was loaded but not
// played. Times are Unix seconds.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "core/scan_context.h"
#include "core/source_result.h"
#include "scanners/serato/library4.h"

namespace vorlo::serato {

// Adds to `out` one session per history_session with at least one played entry, ordered by the
// session's start_time then id: named after the session (or "session <id>" when it has none),
// dated by its first entry's start_time (UTC). Entries in start_time then id order: the track's
// path (its portable_id under its drive's root, see track_path), title and artist (null when
// empty), played_at (start_time). What the tables lack is told to `tell`'s report under the
// database name `shown_name`. Returns the number of sessions added.
std::size_t add_serato4_sessions(const Serato4Database& master, const LocationRoots& roots,
                                 const ScanContext& tell, std::string_view shown_name,
                                 ResultBuilder& out);

}  // namespace vorlo::serato
