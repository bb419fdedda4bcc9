#pragma once
// The cue count of a track: the "CUE" entries of the "Serato Markers2" object that Serato writes
// into the audio file's ID3v2 tag.
//
// The object is the encapsulated object of the GEOB frame described "Serato Markers2": two bytes
// 01 01, then Base64 text broken by a line feed after every 72 characters, then a NUL and NUL
// padding. Serato leaves out the last Base64 character where padding would follow it, so the text
// may end in one data character that completes no byte.
//
// Decoded, the payload is two version bytes 01 01, then entries laid end to end, then one 00 byte
// (missing in some files):
//
//   name    text ending in a NUL: "CUE", "LOOP", "COLOR", "BPMLOCK", "FLIP"
//   length  u32 big-endian: the number of body bytes that follow
//   body    what the entry holds; only the names are counted here
//
// An empty name (the terminator) ends the entries; so does a body that runs past the end of the
// payload, after its entry has been counted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan_context.h"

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
// lies under "/" (Serato stores paths relative to the volume root). 0 on any failure; when asked,
// `why_not` then says why the file could not be read ("No such file or directory"); it stays
// empty when the file was read, with or without cues. Whatever the location names, nothing but a
// regular file is opened.
std::int64_t count_cues(std::string_view location, std::string* why_not = nullptr);

// A cue count as count_cues gives it, with the reason the file could not be read (empty when it
// was).
struct CueCount {
    std::int64_t cues = 0;
    std::string why_not;
};

// The cue counts of the audio files at `locations`, in their order, each as count_cues gives it.
// A library's files are many and each costs a few system calls: two threads (this one and one
// more) read them at once, each file read by one of them.
std::vector<CueCount> count_cues_of(const std::vector<std::string_view>& locations);

// Tells the context's report of an audio file whose count failed; nothing when it was read.
void tell_unread(const CueCount& count, std::string_view location, const ScanContext& context);

}  // namespace vorlo::serato
