#pragma once
// The binary form of a property list ("bplist00"), as libplist reads it, with the guard that
// refuses what libplist would abort on, and the binary values written as the XML form writes
// them. Used by the property-list reader's parts only.
//
// Layout, every number big-endian:
//
//   0        "bplist00"
//   8        the objects, each a marker byte and its payload, anywhere before the offset table
//   T        the offset table: for each object, its offset from the start of the file, written
//            in `offset size` bytes
//   end-32   the trailer: 6 unused bytes, `offset size` (1 byte), `reference size` (1 byte),
//            the number of objects (u64), the top object's number (u64), T (u64)
//
// A marker's high four bits give the object's type, the low four its length (a count of bytes,
// characters or members), or 0xF when the length follows as an integer object (marker 0x1n, then
// 2^n bytes). Types read here: 0x1 integer (2^n bytes), 0x2 real, 0x3 date (a float64 of seconds
// since 2001-01-01), 0x4 data, 0x5 ASCII string, 0x6 UTF-16 string (the length counts 2-byte
// units), 0x8 UID, 0xA array (length object numbers), 0xD dictionary (length key numbers, then
// length value numbers). Object numbers are written in `reference size` bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include <plist/plist.h>

#include "core/result.h"

namespace vorlo::itunes::plist_binary {

inline constexpr std::string_view kMagic = "bplist00";

// The tree of a binary property list (the caller frees it with plist_free), or what is wrong: too
// large, damaged or truncated, or holding a dictionary key that is not a text or holds a NUL.
Result<plist_t> parse(std::string_view bytes);

// Data as Base64 text with "=" padding, as the XML form writes <data>.
std::string base64_text(std::string_view bytes);

// Seconds since 2001-01-01T00:00:00Z as "YYYY-MM-DDTHH:MM:SSZ", as the XML form writes <date>.
std::string date_text(std::int64_t seconds);

}  // namespace vorlo::itunes::plist_binary
