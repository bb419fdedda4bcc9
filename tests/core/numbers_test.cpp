#include "core/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/json_writer.h"

namespace vorlo {
namespace {

std::string text_of(const JsonValue& v) {
    auto r = to_json_text(v);
    return r.ok() ? r.value() : "<error>";
}

TEST(Round2, ExactValueTiesToEven) {
    const struct {
        double in;
        double out;
    } cases[] = {
        {2.675, 2.67},      // the double lies just below 2.675
        {120.125, 120.12},  // exact tie: to even
        {120.135, 120.14},  // the double lies above
        {249.996, 250.0},  {0.125, 0.12},  {0.375, 0.38}, {-2.675, -2.67},
        {1e300, 1e300},    {128.0, 128.0}, {0.004, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round2(c.in), c.out) << c.in;
    EXPECT_TRUE(std::isnan(round2(std::nan(""))));
    EXPECT_EQ(round2(std::numeric_limits<double>::infinity()),
              std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::signbit(round2(-0.001)));  // -0.0, as the decimal says
}

TEST(Round2, SameAsTheCLibrarysExactTwoDecimals) {
    // printf's "%.2f" rounds the exact value, ties to even; strtod reads it back in the same
    // locale, whatever its decimal point.
    const auto expected = [](double x) {
        char text[400];
        std::snprintf(text, sizeof text, "%.2f", x);
        return std::strtod(text, nullptr);
    };
    const auto check = [&](double x) {
        const double got = round2(x);
        const double want = expected(x);
        char hex[40];
        std::snprintf(hex, sizeof hex, "%a", x);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << hex;
    };
    // Every exact tie is an odd number of eighths; around 2^46 the double's step reaches 1/64.
    for (std::int64_t q = 1; q < 400000; q += 2) {
        check(static_cast<double>(q) / 8);
        check(-static_cast<double>(q) / 8);
        check(0x1p46 - static_cast<double>(q) / 8);
        check(0x1p45 + static_cast<double>(q) / 64);
    }
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> tempo(40.0, 300.0);
    for (int i = 0; i < 200000; ++i) {
        check(tempo(rng));
        check(60.0 / tempo(rng));
        check(static_cast<double>(rng() % 100000000) / 1000.0);
        check(std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 100));
        const std::uint64_t bits = rng();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (std::isfinite(x)) check(x);
    }
}

TEST(Truncate, TowardZeroAndBeyond64Bits) {
    EXPECT_EQ(*truncate_to_integer(2.9), JsonValue(2));
    EXPECT_EQ(*truncate_to_integer(-2.9), JsonValue(-2));
    EXPECT_EQ(*truncate_to_integer(-0.5), JsonValue(0));
    EXPECT_EQ(*truncate_to_integer(1e20), JsonValue(BigInteger{"100000000000000000000"}));
    EXPECT_EQ(*truncate_to_integer(-1e20), JsonValue(BigInteger{"-100000000000000000000"}));
    EXPECT_EQ(*truncate_to_integer(-9223372036854775808.0),
              JsonValue(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(*truncate_to_integer(9223372036854775808.0),
              JsonValue(BigInteger{"9223372036854775808"}));
    EXPECT_FALSE(truncate_to_integer(std::nan("")).has_value());
    EXPECT_FALSE(truncate_to_integer(-std::numeric_limits<double>::infinity()).has_value());
}

TEST(TextToNumber, FloatSyntax) {
    const struct {
        const char* text;
        const char* json;  // text of the result, "null" when it does not convert
    } cases[] = {
        {"120.27", "120.27"},
        {" 128 ", "128.0"},
        {"+1.5", "1.5"},
        {"-0", "-0.0"},
        {"1.", "1.0"},
        {".5", "0.5"},
        {"1e3", "1000.0"},
        {"1E-3", "0.001"},
        {"1_000.5", "1000.5"},
        {"1_0e1_0", "100000000000.0"},
        {"1__0", "null"},
        {"_1", "null"},
        {"1_", "null"},
        {"1_.5", "null"},
        {"1._5", "null"},
        {"inf", "Infinity"},
        {"-Infinity", "-Infinity"},
        {"iNF", "Infinity"},
        {"nan", "NaN"},
        {"+NaN", "NaN"},
        {"infinit", "null"},
        {"1e400", "Infinity"},
        {"-1e400", "-Infinity"},
        {"1e-400", "0.0"},
        {"0x10", "null"},
        {"1,5", "null"},
        {"", "null"},
        {"   ", "null"},
        {".", "null"},
        {"e5", "null"},
        {"1e", "null"},
        {"\xd9\xa1\xd9\xa2\xd9\xa3.5", "123.5"},  // Arabic-Indic digits
        {"\xef\xbc\x91\xef\xbc\x92", "12.0"},     // fullwidth digits
        {"\xc2\xb2", "null"},                     // superscript two is not a decimal digit
        {"120 bpm", "null"},
        {"+-1", "null"},
        {"-+1", "null"},
        {"--1", "null"},
        {"1-2", "null"},
        {"1e+-2", "null"},
        {"-.5e+1", "-5.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(float_or_null(c.text, SpaceRule::WhiteSpace)), c.json) << c.text;
    }
}

TEST(TextToNumber, SeparatorsOnlyTrimmedWhenAsked) {
    EXPECT_TRUE(float_or_null("\x1c"
                              "5",
                              SpaceRule::WhiteSpace)
                    .is_null());
    EXPECT_EQ(text_of(float_or_null("\x1c"
                                    "5",
                                    SpaceRule::WhiteSpaceAndSeparators)),
              "5.0");
    EXPECT_TRUE(integer_or_null("5\x1f", SpaceRule::WhiteSpace).is_null());
    EXPECT_EQ(text_of(integer_or_null("5\x1f", SpaceRule::WhiteSpaceAndSeparators)), "5");
}

TEST(TextToNumber, PositiveFloatVariant) {
    const struct {
        const char* text;
        const char* json;
    } cases[] = {
        {"128.00", "128.0"}, {"0.00", "null"}, {"-1", "null"},     {"nan", "null"},
        {"inf", "Infinity"}, {"-inf", "null"}, {"128,00", "null"}, {"5e-324", "5e-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(positive_float_or_null(c.text, SpaceRule::WhiteSpaceAndSeparators)),
                  c.json)
            << c.text;
    }
}

TEST(TextToNumber, IntegerSyntax) {
    const struct {
        const char* text;
        const char* json;
    } cases[] = {
        {"320", "320"},
        {"320.0", "null"},
        {"3e2", "null"},
        {" -12 ", "-12"},
        {"+7", "7"},
        {"007", "7"},
        {"-0", "0"},
        {"1_000_000", "1000000"},
        {"1__0", "null"},
        {"_1", "null"},
        {"", "null"},
        {"-", "null"},
        {"\xd9\xa3\xd9\xa2\xd9\xa0", "320"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "9223372036854775808"},
        {"-000123456789012345678901234567890", "-123456789012345678901234567890"},
        {"320kbps", "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(integer_or_null(c.text, SpaceRule::WhiteSpace)), c.json) << c.text;
    }
    EXPECT_TRUE(integer_or_null("9223372036854775808", SpaceRule::WhiteSpace).is_big_integer());
    EXPECT_TRUE(integer_or_null("9223372036854775807", SpaceRule::WhiteSpace).is_integer());
}

TEST(GroupThousands, Cases) {
    EXPECT_EQ(group_thousands(0), "0");
    EXPECT_EQ(group_thousands(999), "999");
    EXPECT_EQ(group_thousands(12345), "12,345");
    EXPECT_EQ(group_thousands(1234567), "1,234,567");
    EXPECT_EQ(group_thousands(-1234), "-1,234");
}

}  // namespace
}  // namespace vorlo
