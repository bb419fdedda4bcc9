#pragma once
// Reader for the file path inside an Apple URL bookmark (the "book" data that macOS stores for a
// file chosen from the Music library).
//
// Layout: "book", u32 LE total length, u32 LE version, u32 LE header size H; at H a u32 LE offset
// (relative to H) of the first table of contents. An item at offset o (relative to H) is a u32 LE
// payload length, a u32 LE type and the payload padded to 4 (0x0101 UTF-8 string, 0x0601 array of
// u32 LE item offsets). A table of contents is u32 LE length, u32 LE 0xFFFFFFFE, u32 LE id, u32 LE
// offset of the next table (0 = none), u32 LE count, then count entries (u32 LE key, u32 LE item
// offset, u32 LE flags). Key 0x1004 holds the path's components from the file-system root.

#include <optional>
#include <string>
#include <string_view>

namespace vorlo::djay {

// The path that a bookmark points at: its components joined under "/" (each decoded as UTF-8 with
// replacement), e.g. "/Users/dj/Music/a.mp3". nullopt when the bytes are no bookmark, hold no path
// components or would need reading outside the data.
std::optional<std::string> bookmark_path(std::string_view bookmark);

}  // namespace vorlo::djay
