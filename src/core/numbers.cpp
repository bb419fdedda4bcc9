#include "core/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "core/float_text.h"
#include "core/text.h"

namespace vorlo {

namespace {

// Converts the trimmed text to ASCII: Unicode decimal digits become '0'..'9', single underscores
// between digits are dropped. Returns false on any character outside ASCII that is not a digit,
// or on a misplaced underscore.
bool to_ascii_number(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    std::size_t pos = 0;
    bool prev_digit = false;
    bool pending_underscore = false;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        char ascii;
        if (c < 0x80) {
            ++pos;
            ascii = static_cast<char>(c);
        } else {
            const char32_t cp = next_code_point(text, pos);
            const int d = unicode_decimal_digit(cp);
            if (d < 0) return false;
            ascii = static_cast<char>('0' + d);
        }
        const bool digit = ascii >= '0' && ascii <= '9';
        if (ascii == '_') {
            if (!prev_digit || pending_underscore) return false;
            pending_underscore = true;
            prev_digit = false;
            continue;
        }
        if (pending_underscore && !digit) return false;
        pending_underscore = false;
        prev_digit = digit;
        out.push_back(ascii);
    }
    return !pending_underscore;
}

std::string_view trim(std::string_view text, SpaceRule rule) {
    return rule == SpaceRule::WhiteSpace ? trim_white_space(text)
                                         : trim_white_space_and_separators(text);
}

bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Checks the decimal float syntax on ASCII text without underscores (sign already removed).
bool valid_decimal_float(std::string_view s) {
    std::size_t i = 0;
    std::size_t int_digits = 0;
    while (i < s.size() && is_digit(s[i]))
        ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i]))
            ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i]))
            ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// A plain decimal ("120", "-0.468764", "1e5"): ASCII, no underscore, nothing around it. Nearly
// every number a library stores is one, and it is read in place, without the ASCII copy.
bool plain_decimal(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (const char c : s) {
        if (!is_digit(c) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') return false;
    }
    return true;
}

// The value of ASCII decimal text with an optional sign, by the float syntax.
std::optional<double> decimal_value(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    double v = 0;
    if (!valid_decimal_float(s) || !read_decimal(s, v)) return std::nullopt;
    return negative ? -v : v;
}

}  // namespace

double round2(double x) {
    if (!std::isfinite(x)) return x;
    const double a = std::fabs(x);
    // From 2^46 on a double's step is 1/64 or more: the nearest two-decimal number lies within
    // 0.005, under half a step, and comes back as the double itself.
    if (a >= 0x1p46) return x;
    // 100a exactly as hundreds + error (the fma's rounding error is exact), hundreds below 2^53.
    const double hundreds = a * 100.0;
    const double error = std::fma(a, 100.0, -hundreds);
    const double whole = std::floor(hundreds);
    // 100a lies `hundreds - whole` + `error` past `whole`. The first term is exact, and so is its
    // distance to one half, which, unless zero, is at least a step of `hundreds` and so more than
    // |error| (half a step at most): it decides, and only on exactly one half does the error, then
    // evenness. (Where the step is 1, a tie in the product was already rounded to even.)
    const double half_off = (hundreds - whole) - 0.5;
    const bool up =
        half_off > 0.0 ||
        (half_off == 0.0 && (error > 0.0 || (error == 0.0 && std::fmod(whole, 2.0) != 0.0)));
    // A whole number of hundredths below 2^53 is exact, and the division is correctly rounded:
    // the nearest double to the two-decimal number.
    return std::copysign((up ? whole + 1.0 : whole) / 100.0, x);
}

std::optional<JsonValue> truncate_to_integer(double x) {
    if (!std::isfinite(x)) return std::nullopt;
    const double t = std::trunc(x);
    // 2^63 is exactly representable; everything strictly inside (-2^63, 2^63) fits.
    if (t > -9223372036854775808.0 && t < 9223372036854775808.0) {
        return JsonValue(static_cast<std::int64_t>(t));
    }
    if (t == -9223372036854775808.0) return JsonValue(std::numeric_limits<std::int64_t>::min());
    std::string digits;
    append_exact_integer(t, digits);
    return JsonValue(BigInteger{std::move(digits)});
}

std::optional<double> parse_float_text(std::string_view text, SpaceRule rule) {
    const std::string_view t = trim(text, rule);
    if (plain_decimal(t)) return decimal_value(t);
    std::string ascii;
    if (!to_ascii_number(t, ascii)) return std::nullopt;
    std::string_view s = ascii;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(s, "nan")) {
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();
    }
    return decimal_value(ascii);
}

std::optional<JsonValue> parse_integer_text(std::string_view text, SpaceRule rule) {
    if (const std::string_view t = trim(text, rule); !t.empty() && t.size() <= 18) {
        std::string_view s = t;
        if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
        bool digits = !s.empty();
        for (const char c : s)
            digits = digits && is_digit(c);
        if (digits) {
            // 18 digits always fit; from_chars takes the "-" but not a "+".
            std::int64_t value = 0;
            const char* first = t[0] == '+' ? t.data() + 1 : t.data();
            std::from_chars(first, t.data() + t.size(), value);
            return JsonValue(value);
        }
    }
    std::string ascii;
    if (!to_ascii_number(trim(text, rule), ascii)) return std::nullopt;
    std::string_view s = ascii;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
    }
    while (s.size() > 1 && s[0] == '0')
        s.remove_prefix(1);
    if (s == "0") return JsonValue(std::int64_t{0});
    std::string digits = negative ? "-" : "";
    digits.append(s);
    std::int64_t value = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (res.ec == std::errc() && res.ptr == digits.data() + digits.size()) {
        return JsonValue(value);
    }
    return JsonValue(BigInteger{std::move(digits)});
}

JsonValue float_or_null(std::string_view text, SpaceRule rule) {
    const auto v = parse_float_text(text, rule);
    return v ? JsonValue(*v) : JsonValue();
}

JsonValue positive_float_or_null(std::string_view text, SpaceRule rule) {
    const auto v = parse_float_text(text, rule);
    return (v && *v > 0.0) ? JsonValue(*v) : JsonValue();
}

JsonValue integer_or_null(std::string_view text, SpaceRule rule) {
    auto v = parse_integer_text(text, rule);
    return v ? std::move(*v) : JsonValue();
}

std::string group_thousands(long long value) {
    std::string digits = std::to_string(value);
    std::string sign;
    if (!digits.empty() && digits[0] == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return sign + out;
}

}  // namespace vorlo
