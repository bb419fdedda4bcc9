#pragma once
// The Serato play history: recorded sessions from the session files under "History" and from the
// CSV exports under "History Export" of the Serato folder.
//
// A session file ("History/Sessions/N.session") is a chain of tagged chunks (chunks.h): "vrsn",
// then one "oent" per played track, whose body holds one "adat" chunk. An "adat" body is itself a
// list of fields laid end to end, framed like chunks but with a number where the tag stands:
//
//   id      u32 big-endian
//   length  u32 big-endian: the number of value bytes that follow
//   value   as the id says
//
// Ids read here: 1 the row id (u32), 2 the full path (UTF-16 big-endian ending in 0x0000),
// 28 the start time (Unix seconds, u64 big-endian; some writers use 4 bytes). Others seen: 6 title,
// 7 artist, 29 end time, 31 deck, 45 play time in seconds, 48 session id, 50 played flag,
// 63 device name. Serato appends a row again when it updates it, so most rows stand twice with
// the same row id, path and start time. Files may end in zero padding.

#include <optional>
#include <string>
#include <string_view>

#include "core/scan_context.h"

namespace vorlo::serato_history {

// {available, source "serato_history", session_count, total_plays, sessions}, or
// {available: false} when there is no Serato folder under the context's home folder.
ScanResult scan(const ScanContext& context);

// One session file's record from its name and bytes; nothing when no entry is usable. Entries
// repeated with the row id of an earlier entry (Serato appends a row again when it updates it)
// are dropped. With `anonymize`, an entry's filename is its file name alone, cut at "/" and "\".
std::optional<JsonValue> parse_session_bytes(std::string_view file_name, std::string_view bytes,
                                             bool anonymize);

// One CSV export's record from its name and bytes; nothing when no line gives an entry.
std::optional<JsonValue> parse_csv_export(std::string_view file_name, std::string_view bytes);

}  // namespace vorlo::serato_history
