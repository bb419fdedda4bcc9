#pragma once
// Number helpers: rounding, truncation and the text-to-number conversions of the readers.
//
// Accepted text syntax (after trimming, see SpaceRule):
//   float:   [+-] ( digits ["." [digits]] | "." digits ) [ (e|E) [+-] digits ]
//            or [+-] inf | infinity | nan, in any letter case
//   integer: [+-] digits
// where "digits" are characters with the Unicode decimal-digit property, with single underscores
// allowed between two digits. Leading zeros are fine. Anything else does not convert.

#include <optional>
#include <string_view>

#include "core/json_value.h"

namespace vorlo {

enum class SpaceRule {
    WhiteSpace,               // the White_Space property only
    WhiteSpaceAndSeparators,  // White_Space plus U+001C..U+001F
};

// Rounds to 2 decimals: the exact value of the double, ties to even, then the nearest double.
// NaN and infinities come back unchanged.
double round2(double x);

// Truncates toward zero. Integer when it fits in 64 bits, BigInteger beyond; nullopt for NaN and
// infinities.
std::optional<JsonValue> truncate_to_integer(double x);

// Text to double by the syntax above; nullopt when it does not convert. Out-of-range values
// become infinity or zero as the decimal value says.
std::optional<double> parse_float_text(std::string_view text, SpaceRule rule);

// Text to an integer value (Integer, or BigInteger beyond 64 bits); nullopt when it does not
// convert.
std::optional<JsonValue> parse_integer_text(std::string_view text, SpaceRule rule);

// The two float conversions of the readers. Both give a Float value or null.
// Keeps whatever converts: zero, negative values, infinities and NaN.
JsonValue float_or_null(std::string_view text, SpaceRule rule);
// Keeps only values above zero (positive infinity included); zero, negatives and NaN give null.
JsonValue positive_float_or_null(std::string_view text, SpaceRule rule);
// Integer (or BigInteger) value or null.
JsonValue integer_or_null(std::string_view text, SpaceRule rule);

// Writes an integer with "," between groups of three digits: 1234567 -> "1,234,567".
std::string group_thousands(long long value);

}  // namespace vorlo
