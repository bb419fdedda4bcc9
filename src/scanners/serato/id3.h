#pragma once
// A fast reader for one frame of an ID3v2 tag: it reads the tag header and the frame headers and
// skips every other frame by its size, so a large cover picture costs one seek, not one read.
// ID3v2.2, 2.3 and 2.4 frame headers, the extended header, unsynchronisation (whole tag for 2.2
// and 2.3, per frame or for every frame in 2.4), zlib-compressed frames and the 2.4 frames whose
// sizes were written as plain integers are handled. Nothing past the end of the tag is read.

#include <optional>
#include <string>
#include <string_view>

namespace vorlo::serato {

// The encapsulated object of the first "GEOB" frame ("GEO" in ID3v2.2) whose description
// contains `description_part`, read from the ID3v2 tag at the start of the file. Nothing when the
// file is not a regular file (it is then not even opened: see open_regular_file) or cannot be
// opened, carries no ID3v2 tag, or no frame matches; also nothing when the matching frame's data
// cannot be read (truncated, encrypted, bad zlib). Frames that cannot be decoded do not match,
// nor do frames, or unsynchronised ID3v2.2/2.3 tags, larger than input_limits::kId3TagPiece. When
// the file is not opened, `open_error` (when given) says why.
std::optional<std::string> find_geob_object(const std::string& file_path,
                                            std::string_view description_part,
                                            std::string* open_error = nullptr);

// The same over bytes already in memory (the start of a file).
std::optional<std::string> find_geob_object_in(std::string_view file_bytes,
                                               std::string_view description_part);

// Undoes ID3v2 unsynchronisation: every 0xFF 0x00 becomes 0xFF.
std::string resynchronise(std::string_view bytes);

}  // namespace vorlo::serato
