#pragma once
// Local times of the time zones Engine DJ records with a history list (an IANA name such as
// "Europe/Paris"), from the system's time zone files (TZif, in /usr/share/zoneinfo).
//
// A TZif file (RFC 8536): the header "TZif", a version byte, 15 reserved bytes and six big-endian
// u32 counts (UT/local indicators, standard/wall indicators, leap seconds, transitions, local time
// types, abbreviation bytes); then the transition times (i32), their type indices (u8), the types
// (i32 offset from UTC in seconds, u8 DST flag, u8 abbreviation index), the abbreviations, the leap
// second records and the indicators. From version 2 on, a second header and the same data with
// 64-bit times follow, then a footer: a POSIX TZ string between two newlines, the rule for times
// after the last transition.
//
// This reader takes the 64-bit data when it is there. Before the first transition the first type
// holds; between transitions, the type of the one before. At or after the last transition (or
// when there is none) the footer's rule decides, read by date's Posix::time_zone; zone files
// written "fat" list transitions up to 2037 and "slim" ones stop once the rule takes over, often
// decades earlier. Without a footer (version 1 files, older macOS ones with an empty line), or
// with one that does not read, the last transition's type holds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vorlo::engine {

// Where the time zone files are.
inline constexpr std::string_view kZoneInfoFolder = "/usr/share/zoneinfo";

// Whether `name` may name a zone file: letters, digits, "_", "-", "+" and "/" between parts, no
// part "." or "..", not empty, not absolute.
bool plausible_zone_name(std::string_view name);

// The offset from UTC, in seconds, of the zone described by TZif `data` at `utc_seconds`; nothing
// when the data is not a TZif file or is cut short.
std::optional<std::int64_t> zone_offset(std::string_view data, std::int64_t utc_seconds);

// The offset of the zone `name` at `utc_seconds`, read from its file under `folder`; nothing when
// the name is not plausible, the file is missing, too large or does not read as TZif.
std::optional<std::int64_t> zone_offset_of(std::string_view name, std::int64_t utc_seconds,
                                           const std::filesystem::path& folder = kZoneInfoFolder);

}  // namespace vorlo::engine
