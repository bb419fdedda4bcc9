#pragma once
// Calendar arithmetic on UTC times counted in whole seconds since 1970-01-01T00:00:00Z: the
// proleptic Gregorian calendar, days of exactly 86,400 seconds (no leap seconds), negative counts
// before 1970.

#include <cstdint>
#include <optional>
#include <string>

namespace vorlo {

struct CivilTime {
    std::int64_t year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The civil date and time of a count of seconds.
CivilTime utc_civil(std::int64_t seconds);

// The count of seconds of a civil date and time; nullopt when a field is out of its range (month
// 1..12, day within that month, hour 0..23, minute 0..59, second 0..60, a leap second counting as
// the next minute's first) or the year lies outside 0..9999.
std::optional<std::int64_t> utc_seconds(const CivilTime& t);

// "YYYY-MM-DD" of the day holding the time (at least four digits for the year, "-" before a
// negative one).
std::string utc_date_text(std::int64_t seconds);

}  // namespace vorlo
