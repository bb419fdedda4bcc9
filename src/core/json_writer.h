#pragma once
// The JSON text of a JsonValue, byte for byte as the collection server receives it:
//   - one line, no indentation, ", " between members and elements, ": " after keys;
//   - members in insertion order;
//   - integers in plain decimal; floats in the shortest digits that read back as the same double,
//     in fixed notation when 1e-4 <= |x| < 1e16 (always with a fraction: 128.0), otherwise as
//     mantissa "e" sign and at least two exponent digits (1e+16, 9.9e-05, 5e-324); NaN, Infinity
//     and -Infinity as bare words;
//   - strings escaped only for '"', '\\' and characters below U+0020 (\n \r \t \b \f, otherwise
//     \u00xx in lower case); everything else, U+007F and U+2028 included, as raw UTF-8;
//   - no newline at the end.
// Text that is not valid UTF-8 is refused with an error instead of being written.

#include <cstddef>
#include <functional>
#include <string>

#include "core/json_value.h"
#include "core/result.h"

namespace vorlo {

// Appends the text of `value` to `out`. On error `out` holds a partial text and must be dropped.
Result<void> append_json(const JsonValue& value, std::string& out);

// The same text, written in pieces: once `out` holds at least `piece_size` bytes after an array
// element or an object member, `hand_over(out)` is called, and takes what `out` holds (leaving
// it empty, or as it likes: whatever remains in `out` comes before what follows). `value` is
// used up as it is written: each element and member is emptied once its text is out, so its
// memory goes as the text comes. On error `value` is partly emptied, and the text handed over
// and `out` partial.
Result<void> append_json_in_pieces(JsonValue&& value, std::string& out, std::size_t piece_size,
                                   const std::function<void(std::string&)>& hand_over);

// The whole text of `value`.
Result<std::string> to_json_text(const JsonValue& value);

// Appends the text form of one float (the rule above).
void append_json_float(double x, std::string& out);

}  // namespace vorlo
