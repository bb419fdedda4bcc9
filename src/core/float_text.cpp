#include "core/float_text.h"

#include <fast_float/fast_float.h>
#include <fmt/compile.h>
#include <fmt/format.h>

#include <cstring>
#include <iterator>
#include <system_error>

namespace vorlo {

namespace {

// From this exponent on, a whole number is written from its exact value (see the header).
constexpr int kExactWholeFrom = 16;

void append_exponent(int exponent, std::string& out) {
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int e = exponent < 0 ? -exponent : exponent;
    if (e >= 100) out.push_back(static_cast<char>('0' + e / 100));
    out.push_back(static_cast<char>('0' + e / 10 % 10));
    out.push_back(static_cast<char>('0' + e % 10));
}

void append_fixed_exact(const ShortestDigits& d, double x, std::string& out) {
    if (d.exponent >= kExactWholeFrom) {
        append_exact_integer(x, out);
    } else {
        append_fixed(d, out);
    }
}

}  // namespace

void append_fixed(const ShortestDigits& d, std::string& out) {
    if (d.negative) out.push_back('-');
    const auto n = static_cast<std::size_t>(d.count);
    if (d.exponent >= 0) {
        const auto whole = static_cast<std::size_t>(d.exponent) + 1;
        if (n <= whole) {
            out.append(d.digits, n);
            out.append(whole - n, '0');
        } else {
            out.append(d.digits, whole);
            out.push_back('.');
            out.append(d.digits + whole, n - whole);
        }
    } else {
        out.append("0.");
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out.append(d.digits, n);
    }
}

void append_scientific(const ShortestDigits& d, std::string& out) {
    if (d.negative) out.push_back('-');
    out.push_back(d.digits[0]);
    if (d.count > 1) {
        out.push_back('.');
        out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
    }
    append_exponent(d.exponent, out);
}

ShortestDigits shortest_digits(double x) {
    // {fmt}'s "{}" writes the shortest digits in a layout of its own: fixed or scientific by a
    // threshold on the exponent, whole numbers padded with zeros ("1000000", "0.0001", "1e+16",
    // "1.5e-05"). The digits and the place of the point are read back from that text.
    char text[64];
    char* const begin = text;
    const char* const end = fmt::format_to(begin, FMT_COMPILE("{}"), x);
    ShortestDigits d;
    const char* p = begin;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    const auto* e =
        static_cast<const char*>(std::memchr(p, 'e', static_cast<std::size_t>(end - p)));
    if (e == nullptr) e = end;
    const auto* point =
        static_cast<const char*>(std::memchr(p, '.', static_cast<std::size_t>(e - p)));
    // The digits before the point, then those after it.
    char all[48];
    const char* const whole_end = point != nullptr ? point : e;
    auto n = static_cast<std::size_t>(whole_end - p);
    std::memcpy(all, p, n);
    int exponent = static_cast<int>(n) - 1;  // of the first digit written
    if (point != nullptr) {
        const auto fraction = static_cast<std::size_t>(e - point - 1);
        std::memcpy(all + n, point + 1, fraction);
        n += fraction;
    }
    std::size_t first = 0;
    while (first + 1 < n && all[first] == '0')
        ++first;
    while (n > first + 1 && all[n - 1] == '0')
        --n;
    d.count = static_cast<int>(n - first);
    std::memcpy(d.digits, all + first, n - first);
    if (all[first] == '0') return d;  // zero: exponent 0
    exponent -= static_cast<int>(first);
    if (e != end) {  // "e+16", "e-05", "e-324"
        const char* q = e + 1;
        const bool negative = *q == '-';
        if (*q == '-' || *q == '+') ++q;
        int written = 0;
        for (; q < end; ++q)
            written = written * 10 + (*q - '0');
        exponent += negative ? -written : written;
    }
    d.exponent = exponent;
    return d;
}

void append_shortest(double x, std::string& out) {
    const ShortestDigits d = shortest_digits(x);
    const int n = d.count;
    const int e = d.exponent;
    // Lengths without the sign, which both have.
    const int scientific = n + (n > 1 ? 1 : 0) + (e <= -100 || e >= 100 ? 5 : 4);
    const int fixed = e < 0 ? n + 1 - e : (n <= e + 1 ? e + 1 : n + 1);
    if (fixed <= scientific) {
        append_fixed_exact(d, x, out);
    } else {
        append_scientific(d, out);
    }
}

void append_shortest_fixed(double x, std::string& out) {
    append_fixed_exact(shortest_digits(x), x, out);
}

void append_shortest_scientific(double x, std::string& out) {
    append_scientific(shortest_digits(x), out);
}

void append_exact_integer(double whole, std::string& out) {
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:.0f}"), whole);
}

bool read_decimal(std::string_view text, double& value) {
    // fast_float also reads "inf" and "nan": only a digit or a point may open the number.
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (first >= text.size()) return false;
    if (const char c = text[first]; c != '.' && (c < '0' || c > '9')) return false;
    const char* const end = text.data() + text.size();
    const auto res = fast_float::from_chars(text.data(), end, value);
    // Out of range, recent fast_float versions say so but still give the infinity or the signed
    // zero, as strtod does; older ones (Debian 12's 3.9) give the same value without a word.
    return res.ptr == end && (res.ec == std::errc() || res.ec == std::errc::result_out_of_range);
}

}  // namespace vorlo
