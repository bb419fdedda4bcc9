#pragma once
// The recorded mix sessions of a result, as every source's history reader gives them:
//
//   SessionEntry   {id, filename, title, artist, played_at, position}   one played track
//   SessionRecord  {session_file, date, track_count, tracks}            one session, entries in
//                                                                       play order
//   result keys    session_count, total_plays (entries over all sessions), sessions
//
// A session without entries is never listed. Keys stand in the orders above.

#include <cstdint>
#include <string>

#include "core/json_value.h"

namespace vorlo {

JsonValue session_entry(std::string id, std::string filename, JsonValue title, JsonValue artist,
                        JsonValue played_at, std::int64_t position);

JsonValue session_record(std::string session_file, std::string date, JsonValue::Array entries);

// Appends session_count, total_plays and sessions (in that order) to a result object.
void add_session_keys(JsonValue& result, JsonValue::Array sessions);

// A time in seconds since 1970 UTC as played_at: whole seconds, the fraction dropped toward zero;
// 0 for NaN and for times outside the years 1 to 9999.
std::int64_t whole_seconds(double seconds);

}  // namespace vorlo
