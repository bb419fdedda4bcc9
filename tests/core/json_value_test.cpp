#include "core/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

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

// Keys share their text where they can and own it where they cannot; the two must behave alike.
TEST(JsonKey, SharedAndOwnedKeysCompareAndCopyByTheirText) {
    const std::string long_name(200, 'k');  // too long to be shared
    struct Case {
        std::string text;
        bool shared;
    };
    for (const Case& c : {Case{"title", true}, Case{"", true}, Case{long_name, false}}) {
        SCOPED_TRACE(c.text.substr(0, 20));
        JsonKey made_from_view(std::string_view{c.text});
        std::string other_buffer = c.text;  // same text at another address
        const JsonKey made_from_string(other_buffer);
        EXPECT_EQ(made_from_view.shared(), c.shared);
        EXPECT_EQ(made_from_view, made_from_string);
        EXPECT_EQ(made_from_view, c.text);
        EXPECT_EQ(made_from_view.view(), c.text);
        const JsonKey copy = made_from_view;
        EXPECT_EQ(copy, made_from_view);
        const JsonKey moved = std::move(made_from_view);
        EXPECT_EQ(moved, c.text);
        EXPECT_TRUE(
            made_from_view.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
        EXPECT_NE(moved, JsonKey(c.text + "x"));
    }
}

// The same buffer reused for another key must not be taken for the key it held before.
TEST(JsonKey, ABufferReusedForAnotherKeyGivesThatKey) {
    char buffer[] = "alpha";
    const JsonKey first(std::string_view(buffer, 5));
    buffer[0] = 'A';
    const JsonKey second(std::string_view(buffer, 5));
    EXPECT_EQ(first, "alpha");
    EXPECT_EQ(second, "Alpha");
    EXPECT_NE(first, second);
}

// Keys taken from data (thousands of distinct names) keep working once the shared table is full,
// and members keyed by them are found and replaced by text.
TEST(JsonKey, ManyDistinctKeysStayCorrectPastTheSharedTable) {
    JsonValue o = JsonValue::object();
    constexpr int count = 6000;
    for (int i = 0; i < count; ++i)
        o.set("track " + std::to_string(i), i);
    o.set(std::string("track 5999"), -1);  // replaced in place, not appended
    ASSERT_EQ(o.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(*o.find("track 0"), JsonValue(0));
    EXPECT_EQ(*o.find("track 4500"), JsonValue(4500));
    EXPECT_EQ(*o.find("track 5999"), JsonValue(-1));
    EXPECT_EQ(o.as_object().back().key, "track 5999");
}

// Records built on two threads at once (a scanner and the run) hold equal keys.
TEST(JsonKey, KeysMadeOnTwoThreadsAreEqual) {
    auto build = [] {
        std::vector<JsonValue> records;
        for (int i = 0; i < 2000; ++i)
            records.push_back(JsonValue::object(
                {{"name", i}, {"key " + std::to_string(i % 300), i}, {"location", nullptr}}));
        return records;
    };
    std::vector<JsonValue> other;
    std::thread worker([&] { other = build(); });
    const std::vector<JsonValue> here = build();
    worker.join();
    EXPECT_EQ(here, other);
}

}  // namespace
}  // namespace vorlo
