#pragma once
// Text helpers shared by every reader. All texts are std::string holding UTF-8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlo {

// Appends the UTF-8 form of a code point (surrogates and values above U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Decodes bytes as UTF-8; each maximal ill-formed subpart becomes one U+FFFD. Never fails.
std::string decode_utf8_lossy(std::string_view bytes);

// Offset of the first byte that starts an ill-formed UTF-8 sequence, or nullopt when well formed.
std::optional<std::size_t> find_invalid_utf8(std::string_view bytes);

// UTF-16 big-endian text as Serato stores it: ill-formed units become U+FFFD (an odd last byte one
// U+FFFD; a high surrogate followed by a single last byte one U+FFFD for the three bytes), no
// byte-order mark is looked for, and every U+0000 at the end is removed.
std::string decode_utf16be_text(std::string_view bytes);

// Reads the code point that starts at `pos` of valid UTF-8 text and advances `pos`. Bytes that do
// not form a valid sequence are returned one at a time as values 0xDC80 + byte (never equal to a
// real character the callers look for).
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Trims characters with the White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);
// Trims White_Space characters and the information separators U+001C..U+001F from both ends
// (what a general-purpose "strip" usually removes).
std::string_view trim_white_space_and_separators(std::string_view text);

// ASCII letter case: only A-Z and a-z change; every other byte, UTF-8 included, stays.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Whether two texts are equal with ASCII letters compared without regard to case.
bool ascii_iequals(std::string_view a, std::string_view b);
// Whether every byte is below 0x80.
bool is_ascii(std::string_view text);
// How many bytes at the start are below 0x80 (the size of the text when all are).
std::size_t ascii_prefix(std::string_view text);

// The text in Unicode Normalization Form C (composed: "e" + U+0301 gives "é"). Text that is not
// valid UTF-8 is returned unchanged.
std::string to_nfc(std::string_view text);
// The text in Unicode Normalization Form D (decomposed: "é" gives "e" + U+0301), as the Music
// application stores file names. Text that is not valid UTF-8 is returned unchanged.
std::string to_nfd(std::string_view text);

// "line L, column C" of a byte offset in a document (where a parser stopped): lines counted from
// 1 at each line feed, columns from 1 in characters.
std::string position_text(std::string_view bytes, std::size_t offset);

// Decimal value of a character with the Unicode decimal-digit property (Nd), or -1.
int unicode_decimal_digit(char32_t cp);

// Percent-decoding of URL text: "%" and two hex digits (either case) is that byte; the bytes of
// each run of ASCII characters are then read as UTF-8 with replacement; a "%" without two hex
// digits stays; "+" stays; characters outside ASCII pass through unchanged.
std::string percent_decode(std::string_view text);

// Base-name rules. They differ on purpose; each reader uses the one its format calls for. Each
// splits at the characters of `separators`: "/" alone, or kAnyPathSeparator where a path may be
// in Windows form and an anonymous run must keep only the file name.
inline constexpr std::string_view kSlash = "/";
inline constexpr std::string_view kAnyPathSeparator = "/\\";
// Splits at the separators and passes over empty and "." components: the last one left, or ""
// when none.
std::string_view base_name_skipping_dots(std::string_view path,
                                         std::string_view separators = kSlash);
// The text after the last separator: the whole text when there is none, "" when it ends with one.
std::string_view text_after_last_slash(std::string_view path, std::string_view separators = kSlash);
// The last component that is not empty: trailing separators do not count; "." is a component
// like any other; "" when nothing but separators.
std::string_view base_name_ignoring_trailing_slashes(std::string_view path,
                                                     std::string_view separators = kSlash);

}  // namespace vorlo
