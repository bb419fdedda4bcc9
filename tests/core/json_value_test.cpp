#include "core/json_value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorlo {
namespace {

TEST(JsonValue, NullMemberIsNotAnAbsentMember) {
    JsonValue o = JsonValue::object({{"plays", nullptr}});
    ASSERT_NE(o.find("plays"), nullptr);
    EXPECT_TRUE(o.find("plays")->is_null());
    EXPECT_EQ(o.find("rating"), nullptr);
    EXPECT_NE(o, JsonValue::object());
}

TEST(JsonValue, KindsStayDistinctInEquality) {
    EXPECT_NE(JsonValue(128), JsonValue(128.0));
    EXPECT_NE(JsonValue(0.0), JsonValue(-0.0));
    EXPECT_EQ(JsonValue(std::nan("")), JsonValue(std::nan("")));
    EXPECT_NE(JsonValue(""), JsonValue());
    EXPECT_NE(JsonValue(false), JsonValue(0));
    EXPECT_TRUE(JsonValue(std::int64_t{5}).is_integer());
    EXPECT_TRUE(JsonValue(5u).is_integer());
    EXPECT_TRUE(JsonValue(~std::uint64_t{0}).is_big_integer());
}

TEST(JsonValue, ObjectOrderMattersForEquality) {
    const JsonValue a = JsonValue::object({{"x", 1}, {"y", 2}});
    const JsonValue b = JsonValue::object({{"y", 2}, {"x", 1}});
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vorlo
