#pragma once
// One track of database V2: the sub-chunks of an "otrk" body turned into the fields of a track.

#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "core/track_record.h"

namespace vorlo::serato {

// The fields of a track's record (Serato's kinds: texts or null, bpm and duration floats, bitrate
// and plays integers; no rating), with the location they were read for. Its id and filename are
// made by the result's builder, its cue count set by the scan.
struct SeratoTrack : TrackRecord {
    std::string location;  // as Serato stores it: relative to its library's root (track_path)
};

// The track of one "otrk" body, or nothing when it has no location. The location is the first
// "ptrk" text when not empty, otherwise the first "pfil" text (database V2 keeps paths in "pfil").
std::optional<SeratoTrack> parse_otrk(std::string_view body);

// Text to number, white space (White_Space property only) trimmed at both ends.
// any_float: a decimal or inf/infinity/nan, whatever its value (zero, negatives, NaN); else null.
JsonValue any_float(std::string_view text);
// safe_int: an optional sign and digits only; else null ("320.0" gives null).
JsonValue safe_int(std::string_view text);

// "mm:ss.xx" (also "h:mm:ss.xx") to seconds rounded to 2 decimals; null when not of that form.
JsonValue length_text_seconds(std::string_view text);

// safe_int of the text; when null and the text is a decimal number followed by "kbps"
// ("320.0kbps"), the number's whole part.
JsonValue bitrate_value(std::string_view text);

}  // namespace vorlo::serato
