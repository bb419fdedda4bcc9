#pragma once
// The Serato play history: recorded sessions from the session files under "History" and from the
// CSV exports under "History Export" of the Serato folder.

#include <optional>
#include <string>
#include <string_view>

#include "core/scanner.h"

namespace vorlo::serato_history {

// {available, source "serato_history", session_count, total_plays, sessions}, or
// {available: false} when there is no Serato folder.
ScanResult scan(bool anonymize = true, const ProgressCallback& progress = {});

// One session file's record from its name and bytes; nothing when no entry is usable. Entries
// repeated with the row id of an earlier entry (Serato appends a row again when it updates it)
// are dropped.
std::optional<JsonValue> parse_session_bytes(std::string_view file_name, std::string_view bytes,
                                             bool anonymize);

// One CSV export's record from its name and bytes; nothing when no line gives an entry.
std::optional<JsonValue> parse_csv_export(std::string_view file_name, std::string_view bytes);

}  // namespace vorlo::serato_history
