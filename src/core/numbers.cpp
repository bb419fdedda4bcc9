#include "core/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

#include "core/text.h"

#if defined(__APPLE__)
#include <xlocale.h>
#else
#include <locale.h>
#endif

namespace vorlo {

namespace {

// strtod that ignores the process locale (the window sets a French one, with a decimal comma).
double c_locale_strtod(const char* text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text, nullptr, c_locale);
}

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
// every number a library stores is one, and std::from_chars reads it without the copy and the
// locale that strtod needs, to the same correctly rounded value.
bool plain_decimal(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (const char c : s) {
        if (!is_digit(c) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') return false;
    }
    return true;
}

}  // namespace

double round2(double x) {
    if (!std::isfinite(x)) return x;
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof(buf) - 1, x, std::chars_format::fixed, 2);
    if (res.ec != std::errc()) return x;
    double rounded = x;
    if (std::from_chars(buf, res.ptr, rounded).ec == std::errc()) return rounded;
    *res.ptr = '\0';
    return c_locale_strtod(buf);
}

std::optional<JsonValue> truncate_to_integer(double x) {
    if (!std::isfinite(x)) return std::nullopt;
    const double t = std::trunc(x);
    // 2^63 is exactly representable; everything strictly inside (-2^63, 2^63) fits.
    if (t > -9223372036854775808.0 && t < 9223372036854775808.0) {
        return JsonValue(static_cast<std::int64_t>(t));
    }
    if (t == -9223372036854775808.0) return JsonValue(std::numeric_limits<std::int64_t>::min());
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof(buf), t, std::chars_format::fixed, 0);
    return JsonValue(BigInteger{std::string(buf, res.ptr)});
}

std::optional<double> parse_float_text(std::string_view text, SpaceRule rule) {
    if (const std::string_view t = trim(text, rule); plain_decimal(t)) {
        // from_chars takes a "-" but not a "+".
        const bool signed_ = t[0] == '+' || t[0] == '-';
        const std::string_view s = t[0] == '+' ? t.substr(1) : t;
        if (valid_decimal_float(signed_ ? t.substr(1) : t)) {
            double v = 0;
            const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
            if (res.ec == std::errc() && res.ptr == s.data() + s.size()) return v;
            // Out of range: strtod below gives the infinity or the zero.
        } else {
            return std::nullopt;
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
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(s, "nan")) {
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();
    }
    if (!valid_decimal_float(s)) return std::nullopt;
    const double v = c_locale_strtod(ascii.c_str());
    return v;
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
