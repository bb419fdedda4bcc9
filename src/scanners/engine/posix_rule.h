#pragma once
// The offset from UTC a POSIX TZ rule (such as "CET-1CEST,M3.5.0,M10.5.0/3") gives at a time, read
// by date's Posix::time_zone. Kept apart from the zone file reader: this file is compiled as C++17
// (see CMakeLists.txt), so only standard types cross this header.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlo::engine {

// Seconds east of UTC at `utc_seconds` (years 1..9999; later and earlier times are held to that
// span); nothing when `rule` does not read as a POSIX TZ rule with rule times within 0..24 hours.
std::optional<std::int64_t> posix_rule_offset(std::string_view rule, std::int64_t utc_seconds);

}  // namespace vorlo::engine
