#include "core/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json_writer.h"

namespace vorlo {
namespace {

// A decimal number as an integer times a power of ten. Written "<integer>e<exponent>" it has no
// decimal point, so strtod reads it the same in any locale.
struct Decimal {
    std::uint64_t mantissa = 0;
    int exponent = 0;
};

bool same_double(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string hex(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", x);
    return text;
}

bool reads_back(const Decimal& d, double x) {
    char text[48];
    std::snprintf(text, sizeof text, "%s%llue%d", std::signbit(x) ? "-" : "",
                  static_cast<unsigned long long>(d.mantissa), d.exponent);
    return same_double(std::strtod(text, nullptr), x);
}

// The `p`-digit decimal nearest to x, by the C library's exactly rounded "%.*e".
Decimal printf_digits(double x, int p) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", p - 1, std::fabs(x));
    Decimal d;
    const char* c = text;
    for (; *c != 'e'; ++c) {
        if (*c >= '0' && *c <= '9') d.mantissa = d.mantissa * 10 + static_cast<unsigned>(*c - '0');
    }
    d.exponent = std::atoi(c + 1) - (p - 1);
    return d;
}

std::uint64_t power_of_ten(int n) {
    std::uint64_t v = 1;
    while (n-- > 0)
        v *= 10;
    return v;
}

// The `p`-digit decimal on the other side of x from `d` (one of the two nearest x).
Decimal other_side(const Decimal& d, int p, double x) {
    char text[48];
    std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(d.mantissa),
                  d.exponent);
    const bool below = std::strtod(text, nullptr) < std::fabs(x);
    Decimal o = d;
    if (below) {
        if (++o.mantissa == power_of_ten(p)) o = {power_of_ten(p - 1), o.exponent + 1};
    } else if (o.mantissa == power_of_ten(p - 1)) {
        o = {power_of_ten(p) - 1, o.exponent - 1};  // 1.00e5 -> 9.99e4
    } else {
        --o.mantissa;
    }
    return o;
}

Decimal as_decimal(const ShortestDigits& d) {
    Decimal r;
    for (int i = 0; i < d.count; ++i)
        r.mantissa = r.mantissa * 10 + static_cast<unsigned>(d.digits[i] - '0');
    r.exponent = d.exponent - (d.count - 1);
    return r;
}

// Checks the digits of x against the C library: they read back, no decimal with one digit less
// does (neither of the two around x), and when printf's nearest decimal with that many digits
// reads back, they are its digits (else, next to a power of two where the doubles below are
// twice as close, the one on the other side).
void check_shortest(double x) {
    SCOPED_TRACE("x = " + hex(x));
    const ShortestDigits d = shortest_digits(x);
    ASSERT_GE(d.count, 1);
    ASSERT_LE(d.count, 17);
    EXPECT_EQ(d.negative, std::signbit(x));
    EXPECT_NE(d.digits[0], '0');
    EXPECT_NE(d.digits[d.count - 1], '0');
    const Decimal ours = as_decimal(d);
    ASSERT_TRUE(reads_back(ours, x));
    if (d.count > 1) {
        const Decimal shorter = printf_digits(x, d.count - 1);
        EXPECT_FALSE(reads_back(shorter, x));
        EXPECT_FALSE(reads_back(other_side(shorter, d.count - 1, x), x));
    }
    const Decimal nearest = printf_digits(x, d.count);
    const Decimal expected = reads_back(nearest, x) ? nearest : other_side(nearest, d.count, x);
    EXPECT_EQ(ours.mantissa, expected.mantissa);
    EXPECT_EQ(ours.exponent, expected.exponent);
}

const double kMax = std::numeric_limits<double>::max();
const double kMinNormal = std::numeric_limits<double>::min();
const double kMinSubnormal = std::numeric_limits<double>::denorm_min();
const double kMaxSubnormal = std::nextafter(kMinNormal, 0.0);

TEST(ShortestDigits, MatchTheCLibraryOnEdgeCases) {
    std::vector<double> cases = {kMinSubnormal, 2 * kMinSubnormal,
                                 kMaxSubnormal, kMinNormal,
                                 kMax,          1e-5,
                                 9.9e-5,        1e-4,
                                 1e15,          1e16,
                                 1e17,          0x1p53 - 1,
                                 0x1p53,        0x1p53 + 2,
                                 0.1,           1e6,
                                 1e21,          1e22,
                                 1e23,          0x1p60,
                                 120.12,        2.675,
                                 1e-323,        1e308};
    // Every power of two and its neighbours: the one place where the shortest digits may lie
    // on the far side of x from printf's nearest.
    for (int e = -1074; e <= 1023; ++e) {
        const double p = std::ldexp(1.0, e);
        cases.insert(cases.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, kMax)});
    }
    // Powers of ten and their neighbours.
    for (int e = -323; e <= 308; ++e) {
        const double p = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
        cases.insert(cases.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, kMax)});
    }
    for (const double x : cases) {
        if (x == 0.0) continue;  // below the smallest subnormal
        check_shortest(x);
        check_shortest(-x);
    }
    const ShortestDigits zero = shortest_digits(-0.0);
    EXPECT_EQ(std::string(zero.digits, static_cast<std::size_t>(zero.count)), "0");
    EXPECT_EQ(zero.exponent, 0);
    EXPECT_TRUE(zero.negative);
}

TEST(ShortestDigits, MatchTheCLibraryOnRandomDoubles) {
    std::mt19937_64 rng(20240613);
    std::uniform_real_distribution<double> everyday(-1e6, 1e6);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (std::isfinite(x) && x != 0.0) check_shortest(x);
        check_shortest(everyday(rng));
        check_shortest(static_cast<double>(rng() % 100000000) / 100.0);  // two decimals
    }
}

TEST(FloatLayouts, EachLayoutOnTheEdgeCases) {
    const struct {
        double value;
        const char* shortest;    // append_shortest
        const char* fixed;       // append_shortest_fixed (nullptr: a long text, left out)
        const char* scientific;  // append_shortest_scientific
        const char* json;        // append_json_float
    } cases[] = {
        {5e-324, "5e-324", nullptr, "5e-324", "5e-324"},
        {-5e-324, "-5e-324", nullptr, "-5e-324", "-5e-324"},
        {2.225073858507201e-308, "2.225073858507201e-308", nullptr, "2.225073858507201e-308",
         "2.225073858507201e-308"},
        {2.2250738585072014e-308, "2.2250738585072014e-308", nullptr, "2.2250738585072014e-308",
         "2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e+308", nullptr, "1.7976931348623157e+308",
         "1.7976931348623157e+308"},
        {0.0, "0", "0", "0e+00", "0.0"},
        {-0.0, "-0", "-0", "-0e+00", "-0.0"},
        {1e-5, "1e-05", "0.00001", "1e-05", "1e-05"},
        {9.9e-5, "9.9e-05", "0.000099", "9.9e-05", "9.9e-05"},
        {1e-4, "1e-04", "0.0001", "1e-04", "0.0001"},
        {0.00012345, "0.00012345", "0.00012345", "1.2345e-04", "0.00012345"},
        {0.1, "0.1", "0.1", "1e-01", "0.1"},
        {-2.5, "-2.5", "-2.5", "-2.5e+00", "-2.5"},
        {128.0, "128", "128", "1.28e+02", "128.0"},
        {120.12, "120.12", "120.12", "1.2012e+02", "120.12"},
        {1e4, "10000", "10000", "1e+04", "10000.0"},
        {1e5, "1e+05", "100000", "1e+05", "100000.0"},
        {1e6, "1e+06", "1000000", "1e+06", "1000000.0"},
        {123456.0, "123456", "123456", "1.23456e+05", "123456.0"},
        {1e15, "1e+15", "1000000000000000", "1e+15", "1000000000000000.0"},
        {1e16, "1e+16", "10000000000000000", "1e+16", "1e+16"},
        {1e17, "1e+17", "100000000000000000", "1e+17", "1e+17"},
        {9007199254740991.0, "9007199254740991", "9007199254740991", "9.007199254740991e+15",
         "9007199254740991.0"},
        {9007199254740992.0, "9007199254740992", "9007199254740992", "9.007199254740992e+15",
         "9007199254740992.0"},
        {9007199254740994.0, "9007199254740994", "9007199254740994", "9.007199254740994e+15",
         "9007199254740994.0"},
        {1152921504606846976.0, "1152921504606846976", "1152921504606846976",
         "1.152921504606847e+18", "1.152921504606847e+18"},
        {1.2345678901234568e20, "123456789012345683968", "123456789012345683968",
         "1.2345678901234568e+20", "1.2345678901234568e+20"},
        {1e21, "1e+21", "1000000000000000000000", "1e+21", "1e+21"},
        {1e22, "1e+22", "10000000000000000000000", "1e+22", "1e+22"},
        {1e23, "1e+23", "99999999999999991611392", "1e+23", "1e+23"},
        {1e100, "1e+100", nullptr, "1e+100", "1e+100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string shortest, fixed, scientific, json;
        append_shortest(c.value, shortest);
        append_shortest_fixed(c.value, fixed);
        append_shortest_scientific(c.value, scientific);
        append_json_float(c.value, json);
        EXPECT_EQ(shortest, c.shortest);
        if (c.fixed != nullptr) {
            EXPECT_EQ(fixed, c.fixed);
        }
        EXPECT_EQ(scientific, c.scientific);
        EXPECT_EQ(json, c.json);
    }
}

TEST(FloatLayouts, ShortestPicksTheShorterFormFixedOnATie) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 50000; ++i) {
        const std::uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (i % 2 == 1)
            x = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(rng() % 140) - 70);
        if (!std::isfinite(x)) continue;
        std::string shortest, fixed, scientific;
        append_shortest(x, shortest);
        append_shortest_fixed(x, fixed);
        append_shortest_scientific(x, scientific);
        ASSERT_EQ(shortest, fixed.size() <= scientific.size() ? fixed : scientific);
    }
}

TEST(FloatLayouts, WholeNumbersWrittenExactly) {
    // "%.0f" of a whole number has no decimal point: the same text in any locale.
    std::mt19937_64 rng(11);
    std::vector<double> wholes = {0x1p53, 0x1p63, -0x1p64, 1e23, kMax, -kMax};
    for (int i = 0; i < 2000; ++i)
        wholes.push_back(
            std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 1000)));
    for (const double x : wholes) {
        char expected[400];
        std::snprintf(expected, sizeof expected, "%.0f", x);
        std::string exact;
        append_exact_integer(x, exact);
        ASSERT_EQ(exact, expected);
        std::string fixed;
        append_shortest_fixed(x, fixed);
        ASSERT_EQ(fixed, expected);
    }
}

TEST(ReadDecimal, SameValueAsStrtod) {
    const char* const cases[] = {
        "0",
        "-0",
        "0.1",
        "128.00",
        "5.",
        ".5",
        "-.5e+1",
        "1E-3",
        "00012.5000",
        "9007199254740993",                           // a tie: to even
        "9007199254740993.000000000000000000000001",  // just above the tie
        "2.2250738585072011e-308",
        "2.2250738585072012e-308",
        "4.9406564584124654e-324",
        "2.4703282292062328e-324",
        "2.4703282292062327e-324",  // half of the smallest subnormal: zero
        "1e-400",
        "-1e-400",
        "0e999999999",
        "1e-99999999999",
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "1.7976931348623159e308",
        "1e400",
        "-1e400",
        "1e99999999999",
        "123456789012345678901234567890123456789012345678901234567890e-30",
        "0.000000000000000000000000000000000000000000000000000000000000000000000000000000001",
    };
    for (const char* text : cases) {
        double value = 12345;
        ASSERT_TRUE(read_decimal(text, value)) << text;
        const double expected = std::strtod(text, nullptr);
        EXPECT_TRUE(same_double(value, expected))
            << text << ": " << hex(value) << " vs " << hex(expected);
    }
    // Exactly half-way between two doubles, written out in full, and a hair either side.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 2000; ++i) {
        const double x = std::ldexp(static_cast<double>(rng() >> 11 | 1ULL << 52),
                                    static_cast<int>(rng() % 600) - 352);
        const long double half_way = (static_cast<long double>(x) + std::nextafter(x, kMax)) / 2;
        char text[1000];
        std::snprintf(text, sizeof text, "%.700Le", half_way);
        std::string exact = text;
        const std::size_t e = exact.find('e');
        std::size_t last = e - 1;
        while (exact[last] == '0')
            --last;
        exact.erase(last + 1, e - last - 1);
        std::string below = exact;
        --below[last];  // not a '0'
        below.insert(last + 1, "999999");
        std::string above = exact;
        above.insert(last + 1, "000001");
        for (const std::string& s : {exact, below, above}) {
            double value = 0;
            ASSERT_TRUE(read_decimal(s, value)) << s;
            ASSERT_TRUE(same_double(value, std::strtod(s.c_str(), nullptr))) << s;
        }
    }
}

TEST(ReadDecimal, RefusesAnythingElse) {
    const char* const cases[] = {"",         "-",    ".",   "-.",    "+1",   "--1",  " 1",
                                 "1 ",       "1e",   "1e+", "e5",    "inf",  "-inf", "nan",
                                 "infinity", "0x10", "1,5", "1.2.3", "1e5.5"};
    for (const char* text : cases) {
        double value = 0;
        EXPECT_FALSE(read_decimal(text, value)) << text;
    }
}

}  // namespace
}  // namespace vorlo
