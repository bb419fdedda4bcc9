#pragma once
// Doubles to decimal text and back, the same on every platform and in every locale.
//
// Writing starts from one thing: the shortest decimal digits that read back as the same double
// (found by {fmt}). Every layout the program writes is made from them, so that a layout is a
// matter of where the point and the exponent go, never of another conversion. Reading goes
// through fast_float. Neither uses the standard floating-point to_chars / from_chars, which
// macOS's C++ library lacks (from_chars) or only has from macOS 13.3 on (to_chars).

#include <string>
#include <string_view>

namespace vorlo {

// The shortest digits that read back as the same double: value = d.ddd x 10^exponent.
struct ShortestDigits {
    char digits[17];  // ASCII digits, the first not '0' and the last not '0' (zero: "0")
    int count = 0;    // how many: 1 to 17
    int exponent = 0;
    bool negative = false;  // -0.0 included
};

// `x` must be finite. Of several candidates with the fewest digits, the nearest to `x`.
ShortestDigits shortest_digits(double x);

// The digits laid out, for layouts of a caller's own. Fixed: "1000000", "0.00001", "-0", zeros
// padding a whole number (below 1e16 these are the double's own; see append_shortest_fixed for
// larger values). Scientific, the exponent signed with at least two digits: "1e+06", "1.5e-05",
// "5e-324".
void append_fixed(const ShortestDigits& digits, std::string& out);
void append_scientific(const ShortestDigits& digits, std::string& out);

// The layouts, for finite values. Zeros padding a whole number are the number's own digits: from
// 1e16 on, where the shortest digits and zeros could name another integer than the double (2^60
// is 1152921504606846976, its shortest digits 1152921504606847), the exact integer is written.

// Fixed or scientific, whichever is shorter, fixed on a tie; no ".0" on whole numbers. This is the
// C++ standard's shortest to_chars layout: "128", "0.0001", "1e-05", "1e+06", "1e+16",
// "123456789012345683968".
void append_shortest(double x, std::string& out);
// Fixed only, and scientific only, as append_fixed and append_scientific above.
void append_shortest_fixed(double x, std::string& out);
void append_shortest_scientific(double x, std::string& out);

// The exact decimal digits of a whole double, sign included: 1e23 gives
// "99999999999999991611392".
void append_exact_integer(double whole, std::string& out);

// Reads all of `text` as [-]digits[.digits][(e|E)[+|-]digits] (digits on at least one side of
// the point) to the nearest double, ties to even. Beyond the range of doubles the result is what
// C's strtod gives: an infinity above it, a zero of the text's sign below the smallest subnormal.
// False, `value` unspecified, when the text is not of that form.
bool read_decimal(std::string_view text, double& value);

}  // namespace vorlo
