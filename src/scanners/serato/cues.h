#pragma once
// The cue count of a track: the "CUE" entries of the "Serato Markers2" object that Serato writes
// into the audio file's ID3v2 tag.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlo::serato {

// Lenient Base64: bytes outside the alphabet are skipped; "=" after two or three data characters
// of a group ends the text (two "=" needed after two characters, with a data character between
// them cancelling the first); a last group of a single data character, which completes no byte,
// is dropped. Never fails.
std::string lenient_base64_decode(std::string_view text);

// The number of "CUE" entries in a Markers2 object (frame data bytes). Never fails: 0 when the
// entries cannot be walked.
std::int64_t count_markers2(std::string_view data);

// The cue count of the audio file at a database V2 location; a location without a leading "/"
// lies under "/" (Serato stores paths relative to the volume root). 0 on any failure.
std::int64_t count_cues(std::string_view location);

}  // namespace vorlo::serato
