#include "scanners/engine/posix_rule.h"

#include <date/ptz.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace vorlo::engine {

std::optional<std::int64_t> posix_rule_offset(std::string_view rule, std::int64_t utc_seconds) {
    // date's calendar covers years -32767..32767; a yearly rule gives the same answers in any
    // year, so times are held to years 1..9999.
    constexpr std::int64_t kEarliest = -62135596800;  // 0001-01-01 00:00:00
    constexpr std::int64_t kLatest = 253402300799;    // 9999-12-31 23:59:59
    const std::chrono::seconds at(std::clamp(utc_seconds, kEarliest, kLatest));
    try {
        const Posix::time_zone zone(rule);
        return zone.get_info(date::sys_seconds(at)).offset.count();
    } catch (const std::exception&) {
        return std::nullopt;  // the reader throws on text it does not take
    }
}

}  // namespace vorlo::engine
