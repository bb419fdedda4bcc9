#include "core/utc_time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorlo {
namespace {

// Dates of session records: whole days of 86,400 s, rounded toward the past before 1970, leap
// years of the Gregorian calendar (2000 is one, 2100 and 1900 are not).
TEST(UtcTime, DateTexts) {
    const struct {
        std::int64_t seconds;
        const char* date;
    } cases[] = {
        {0, "1970-01-01"},          {86399, "1970-01-01"},      {86400, "1970-01-02"},
        {-1, "1969-12-31"},         {951782400, "2000-02-29"},  {1600000000, "2020-09-13"},
        {1700000050, "2023-11-14"}, {4102444800, "2100-01-01"}, {-2208988800, "1900-01-01"},
        {5097600, "1970-03-01"},    {4107456000, "2100-02-28"}, {4107542400, "2100-03-01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utc_date_text(c.seconds), c.date) << c.seconds;
}

// A civil time read back from its count of seconds, and a field out of its range refused.
TEST(UtcTime, SecondsAndCivilTimeAgree) {
    for (const std::int64_t s : {std::int64_t{0}, std::int64_t{951868799}, std::int64_t{-86401},
                                 std::int64_t{253402300799}}) {
        const CivilTime t = utc_civil(s);
        EXPECT_EQ(utc_seconds(t), s) << s;
    }
    EXPECT_FALSE(utc_seconds({2023, 2, 29, 0, 0, 0}));
    EXPECT_FALSE(utc_seconds({2023, 13, 1, 0, 0, 0}));
    EXPECT_FALSE(utc_seconds({10000, 1, 1, 0, 0, 0}));
    EXPECT_TRUE(utc_seconds({2024, 2, 29, 23, 59, 60}));
}

}  // namespace
}  // namespace vorlo
