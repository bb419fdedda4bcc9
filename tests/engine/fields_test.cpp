// Engine's stored values as the record shows them: keys round the circle of fifths, tempo,
// rating, year, and time zones for the names of untitled history lists.
#include "scanners/engine/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "scanners/engine/time_zone.h"

namespace vorlo::engine {
namespace {

using sqlite::Value;

// The key number is the index into this list: even numbers are majors, a fifth apart, and each odd
// number is the relative minor of the one before, so 2 is G and 3 is Em.
TEST(EngineFields, KeyNumbersNameEveryKeyOnce) {
    const std::vector<std::string> expected = {"C",  "Am",  "G",  "Em",  "D",  "Bm",  "A",  "F#m",
                                               "E",  "Dbm", "B",  "Abm", "F#", "Ebm", "Db", "Bbm",
                                               "Ab", "Fm",  "Eb", "Cm",  "Bb", "Gm",  "F",  "Dm"};
    for (std::int64_t k = 0; k < 24; ++k)
        EXPECT_EQ(key_name(k), expected[static_cast<std::size_t>(k)]) << k;
    // The range ends on both sides give nothing instead of wrapping round the circle.
    EXPECT_EQ(key_name(-1), std::nullopt);
    EXPECT_EQ(key_name(24), std::nullopt);
    EXPECT_EQ(key_field(Value{}), JsonValue());
    EXPECT_EQ(key_field(Value{std::int64_t{7}}), JsonValue("F#m"));
}

TEST(EngineFields, NumbersAsTheRecordShowsThem) {
    struct Case {
        const char* name;
        JsonValue got;
        JsonValue expected;
    };
    // A default Value stands for a null column.
    const Value none;
    // An analysed tempo of 0.0 counts as missing, so the tagged 120 is taken. Ratings run 20 to
    // the star: 60 gives 3. Zero in a tempo, year, rating or length means unset and gives null.
    // The byte 0xFF, which UTF-8 never uses, becomes U+FFFD, written EF BF BD.
    const Case cases[] = {
        {"analysed tempo first, 2 decimals", bpm_field(Value{123.456789}, Value{std::int64_t{120}}),
         JsonValue(123.46)},
        {"tagged tempo when not analysed", bpm_field(Value{0.0}, Value{std::int64_t{120}}),
         JsonValue(120.0)},
        {"no tempo", bpm_field(none, Value{std::int64_t{0}}), JsonValue()},
        {"year", year_field(Value{std::int64_t{2017}}), JsonValue("2017")},
        {"year 0", year_field(Value{std::int64_t{0}}), JsonValue()},
        {"year as text", year_field(Value{std::string("1999")}), JsonValue("1999")},
        {"rating 100", rating_field(Value{std::int64_t{100}}), JsonValue(5)},
        {"rating 60", rating_field(Value{std::int64_t{60}}), JsonValue(3)},
        {"rating 0", rating_field(Value{std::int64_t{0}}), JsonValue()},
        {"length", positive_number_field(Value{std::int64_t{396}}), JsonValue(396)},
        {"length 0", positive_number_field(Value{std::int64_t{0}}), JsonValue()},
        {"empty text", text_field(Value{std::string()}), JsonValue()},
        {"text not UTF-8", text_field(Value{std::string("a\xff")}), JsonValue("a\xEF\xBF\xBD")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(EngineTimeZones, NamesAndOffsets) {
    // Refused are an empty name, an absolute path, climbing with "..", a space and an empty part
    // between slashes.
    for (const char* bad : {"", "/etc/passwd", "../x", "Europe/../../etc", "a b", "Europe//Paris"})
        EXPECT_FALSE(plausible_zone_name(bad)) << bad;
    for (const char* good : {"UTC", "Europe/Paris", "America/Argentina/Buenos_Aires", "Etc/GMT+3"})
        EXPECT_TRUE(plausible_zone_name(good)) << good;

    // Unreadable zone data must give nothing, since 0 would pass for UTC.
    EXPECT_EQ(zone_offset("not a zone file", 0), std::nullopt);
    // The checks above need no zone files and have run by now; the ones below read the system's.
    if (!std::filesystem::exists(std::filesystem::path(kZoneInfoFolder) / "Europe" / "Paris"))
        GTEST_SKIP() << "no time zone files";
    // 2024-01-15 and 2024-07-15, noon UTC: winter and summer time.
    EXPECT_EQ(zone_offset_of("Europe/Paris", 1705320000), 3600);
    // One zone at two moments: the offset must follow the date, one hour in January and two in
    // July. Zones west of UTC are negative.
    EXPECT_EQ(zone_offset_of("Europe/Paris", 1721044800), 7200);
    EXPECT_EQ(zone_offset_of("America/New_York", 1721044800), -4 * 3600);
    EXPECT_EQ(zone_offset_of("No/Such_Zone", 0), std::nullopt);
}

}  // namespace
}  // namespace vorlo::engine
