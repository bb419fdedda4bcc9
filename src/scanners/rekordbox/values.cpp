#include "scanners/rekordbox/values.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/float_text.h"
#include "core/numbers.h"

namespace vorlo::rekordbox {

bool is_set(const FieldValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    if (const auto* d = std::get_if<double>(&v)) return *d != 0.0;
    if (const auto* s = std::get_if<std::string>(&v)) return !s->empty();
    return false;
}

std::string text_of(const FieldValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) {
        if (std::isnan(*d)) return "nan";
        if (std::isinf(*d)) return *d > 0 ? "inf" : "-inf";
        // Fixed notation up to 1e16, scientific beyond and below 1e-4, shortest round-trip digits.
        const double mag = std::fabs(*d);
        std::string out;
        if (mag != 0.0 && (mag < 1e-4 || mag >= 1e16)) {
            append_shortest_scientific(*d, out);  // 1e+16 and 1e-05
        } else {
            append_shortest_fixed(*d, out);
            if (out.find('.') == std::string::npos) out += ".0";
        }
        return out;
    }
    return {};
}

namespace {

bool all_ascii_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// Exports hold hundreds of thousands of plain numbers ("128.00", "320"); those take a short road
// straight to the decimal reader, which gives the same correctly rounded value as the general
// conversion.
JsonValue positive_float_text(std::string_view text) {
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    if (whole.size() <= 300 && all_ascii_digits(whole) &&
        (dot == std::string_view::npos || all_ascii_digits(text.substr(dot + 1)))) {
        double d = 0.0;
        if (read_decimal(text, d)) {
            if (!(d > 0.0)) return nullptr;
            return d;
        }
    }
    return positive_float_or_null(text, SpaceRule::WhiteSpace);
}

JsonValue safe_int_text(std::string_view text) {
    const std::string_view digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
    if (digits.size() <= 18 && all_ascii_digits(digits)) {
        std::int64_t v = 0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
        if (res.ec == std::errc() && res.ptr == text.data() + text.size()) return v;
    }
    return integer_or_null(text, SpaceRule::WhiteSpace);
}

JsonValue positive_float(const FieldValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return positive_float_text(*s);
    double d = 0.0;
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        d = static_cast<double>(*i);
    } else if (const auto* f = std::get_if<double>(&v)) {
        d = *f;
    } else {
        return nullptr;
    }
    if (!(d > 0.0)) return nullptr;
    return d;
}

JsonValue safe_int(const FieldValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return safe_int_text(*s);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* f = std::get_if<double>(&v)) {
        if (auto t = truncate_to_integer(*f)) return std::move(*t);
        return nullptr;
    }
    return nullptr;
}

}  // namespace vorlo::rekordbox
