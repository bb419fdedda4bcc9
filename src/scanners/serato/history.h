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

#include <string_view>

#include "core/scan_context.h"
#include "core/source_result.h"

namespace vorlo::serato_history {

// The history's own result: {available, source "serato_history", session_count, total_plays,
// sessions}.
inline constexpr ResultShape kResultShape{
    .source = "serato_history",
    .layout = TrackLayout::Serato,
    .name_rule = NameRule::SkippingDots,
    .tracks = false,
};

// The history's result, or {available: false} when there is no Serato folder under the context's
// home folder.
ScanResult scan(const ScanContext& context);

// Adds to `out` the sessions of the Serato folder under the context's home folder: the session
// files under "History/Sessions", those elsewhere under "History", then the CSV exports. Files
// that cannot be read are told to the context's report.
void add_history(const ScanContext& context, ResultBuilder& out);

// Adds one session file's session to `out`, from the file's name and bytes; false when no entry
// is usable. Entries repeated with the row id of an earlier entry (Serato appends a row again
// when it updates it) are dropped. An entry's id is that of the path as stored (absolute).
bool parse_session_bytes(std::string_view file_name, std::string_view bytes, ResultBuilder& out);

// Adds one CSV export's session to `out`, from its name and bytes; false when no line gives an
// entry. An entry's id is that of the first field as stored.
bool parse_csv_export(std::string_view file_name, std::string_view bytes, ResultBuilder& out);

}  // namespace vorlo::serato_history
