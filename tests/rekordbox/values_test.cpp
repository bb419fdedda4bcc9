// The module's conversions and path identifiers.
#include <gtest/gtest.h>

#include <limits>

#include "core/numbers.h"
#include "core/track_id.h"
#include "scanners/rekordbox/values.h"

namespace vorlo::rekordbox {
namespace {

// Text goes through the module's own converters and the general ones in core, and both must give
// the same answer, null included. Typed database values are then checked against fixed results.
TEST(RekordboxValues, TextConversionsAgreeWithTheGeneralRules) {
    // The list mixes plain decimals with signs, padding, separators, non-finite words and lengths
    // around the 64-bit limit: 9223372036854775808 is one more than an int64 holds.
    for (std::string_view t : {"128.00",
                               "0.00",
                               "0",
                               "00128.5",
                               "128",
                               "128.",
                               ".5",
                               "1e2",
                               " 7 ",
                               "-3",
                               "-0",
                               "+4",
                               "1_0",
                               "128,00",
                               "",
                               "nan",
                               "inf",
                               "-inf",
                               "0.1",
                               "2.675",
                               "99999999999999999999",
                               "123456789012345678",
                               "1234567890123456789",
                               "9223372036854775808",
                               "-",
                               "1.2.3",
                               "\xD9\xA1\xD9\xA2",
                               "320.5",
                               "12345678901234567890123.5"}) {
        EXPECT_EQ(positive_float_text(t), positive_float_or_null(t, SpaceRule::WhiteSpace)) << t;
        EXPECT_EQ(safe_int_text(t), integer_or_null(t, SpaceRule::WhiteSpace)) << t;
    }
    // Numbers as the database gives them.
    EXPECT_EQ(positive_float(std::int64_t{12800}), JsonValue(12800.0));
    EXPECT_EQ(positive_float(std::int64_t{-1}), JsonValue(nullptr));
    EXPECT_EQ(positive_float(FieldValue{}), JsonValue(nullptr));
    // Fractions are cut toward zero, so -245.9 gives -245 where rounding down would give -246.
    EXPECT_EQ(safe_int(245.9), JsonValue(245));
    EXPECT_EQ(safe_int(-245.9), JsonValue(-245));
    // Casting NaN to an integer is undefined in C++, so it has to become null before any cast.
    EXPECT_EQ(safe_int(std::numeric_limits<double>::quiet_NaN()), JsonValue(nullptr));
    EXPECT_EQ(safe_int(FieldValue{}), JsonValue(nullptr));
    // A whole double keeps its ".0", which tells it apart from an integer of the same value.
    EXPECT_EQ(text_of(128.0), "128.0");
    EXPECT_EQ(text_of(0.1), "0.1");
    EXPECT_EQ(text_of(1e16), "1e+16");
    EXPECT_EQ(text_of(1.5e-5), "1.5e-05");
    EXPECT_EQ(text_of(std::int64_t{-7}), "-7");
    EXPECT_FALSE(is_set(std::string("")));
    EXPECT_FALSE(is_set(0.0));
    // Text counts as set by not being empty, so "0" is set although the number 0.0 is not.
    EXPECT_TRUE(is_set(std::string("0")));
}

}  // namespace
}  // namespace vorlo::rekordbox
