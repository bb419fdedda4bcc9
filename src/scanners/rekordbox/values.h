#pragma once
// Field values of the rekordbox readers and the module's two conversions, positive_float and
// safe_int. A value is absent (missing or null), an integer, a float or a text: the value every
// SQLite reader reads a column into (sqlite/table_query.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/json_value.h"
#include "sqlite/table_query.h"

namespace vorlo::rekordbox {

using FieldValue = sqlite::Value;

inline bool is_absent(const FieldValue& v) {
    return std::holds_alternative<std::monostate>(v);
}

// Present, not null, not empty text and not the number zero.
bool is_set(const FieldValue& v);

// The value as text: a text unchanged, an integer in decimal, a float in its shortest round-trip
// form with ".0" when it would read as an integer ("128.0", "1e+16"). Absent gives "".
std::string text_of(const FieldValue& v);

// A number is taken as it is; a text converts when, trimmed of white space, it is a decimal
// floating-point number (optional sign, fraction, exponent, single "_" between digits) or inf,
// infinity, nan. Only values above zero are kept (positive infinity included): anything else,
// an absent value too, gives null. Result: Float or null.
JsonValue positive_float(const FieldValue& v);

// An integer is taken as it is, a finite float is cut toward zero; a text converts when, trimmed of
// white space, it is an optional sign and decimal digits (single "_" between digits). Zero and
// negative values are kept; anything else gives null. Result: Integer (BigInteger beyond 64 bits)
// or null.
JsonValue safe_int(const FieldValue& v);

// The same conversions for a text (an attribute's value, whatever its bytes).
JsonValue positive_float_text(std::string_view text);
JsonValue safe_int_text(std::string_view text);

}  // namespace vorlo::rekordbox
