#include "scanners/engine/time_zone.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "core/bytes.h"
#include "core/paths.h"
#include "scanners/engine/posix_rule.h"

namespace vorlo::engine {
namespace {

constexpr std::size_t kHeaderBytes = 44;
// Zone files are a few kilobytes; anything much larger is not one.
constexpr std::uintmax_t kLargestZoneFile = 512 * 1024;
constexpr std::int64_t kDay = 24 * 3600;

// One header and the data block after it.
struct Block {
    std::size_t time_bytes = 0;  // 4 in the first block, 8 in the second
    std::uint64_t transitions = 0;
    std::uint64_t types = 0;
    std::size_t start = 0;  // where the transition times begin
    std::size_t end = 0;    // just past the block

    std::int64_t time(std::string_view data, std::uint64_t i) const {
        const std::uint64_t raw = load_be(data.data() + start + i * time_bytes, time_bytes);
        return time_bytes == 8 ? static_cast<std::int64_t>(raw)
                               : static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    }
    std::uint64_t type_of(std::string_view data, std::uint64_t i) const {
        return static_cast<unsigned char>(data[start + transitions * time_bytes + i]);
    }
    std::int64_t offset_of(std::string_view data, std::uint64_t type) const {
        const std::size_t at = start + transitions * (time_bytes + 1) + type * 6;
        return static_cast<std::int32_t>(load_be32(data.data() + at));
    }
};

// The header at `at` and its block, when both are wholly inside `data`.
std::optional<Block> block_at(std::string_view data, std::size_t at, std::size_t time_bytes) {
    if (!fits_within(data.size(), at, kHeaderBytes) || data.substr(at, 4) != "TZif") {
        return std::nullopt;
    }
    std::uint64_t n[6];  // UT/local, standard/wall, leap seconds, transitions, types, characters
    for (std::size_t i = 0; i < 6; ++i)
        n[i] = *read_be32(data, at + 20 + 4 * i);
    // Each count is below 2^32: the sum cannot wrap.
    const std::uint64_t size =
        n[3] * (time_bytes + 1) + n[4] * 6 + n[5] + n[2] * (time_bytes + 4) + n[1] + n[0];
    Block b{time_bytes, n[3], n[4], at + kHeaderBytes, 0};
    if (size > data.size() - b.start) return std::nullopt;
    b.end = b.start + static_cast<std::size_t>(size);
    return b;
}

// The footer after the second block: the text between a newline and the next one.
std::string_view footer_at(std::string_view data, std::size_t at) {
    if (at >= data.size() || data[at] != '\n') return {};
    const std::size_t end = data.find('\n', at + 1);
    return end == std::string_view::npos ? std::string_view() : data.substr(at + 1, end - at - 1);
}

// A rule time after "/" in a footer: [+|-]h[h[h]][:mm[:ss]], in seconds.
std::optional<std::int64_t> rule_time(std::string_view s) {
    std::int64_t sign = 1;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        if (s.front() == '-') sign = -1;
        s.remove_prefix(1);
    }
    std::int64_t total = 0;
    for (std::int64_t unit : {3600, 60, 1}) {
        const std::size_t most = unit == 3600 ? 3 : 2;
        std::size_t digits = 0;
        std::int64_t value = 0;
        while (digits < s.size() && digits < most && s[digits] >= '0' && s[digits] <= '9')
            value = value * 10 + (s[digits++] - '0');
        if (digits == 0) return std::nullopt;
        total += value * unit;
        s.remove_prefix(digits);
        if (s.empty()) return sign * total;
        if (s.front() != ':' || unit == 1) return std::nullopt;
        s.remove_prefix(1);
    }
    return std::nullopt;
}

std::string clock_text(std::int64_t seconds) {
    const auto two = [](std::int64_t v) {
        return std::string(v < 10 ? "0" : "") + std::to_string(v);
    };
    return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

// A footer whose two rule times lie within 0..24 hours, as POSIX and date's reader take them,
// and how far its transitions come later than the original's. TZif footers may use -167..167
// hours (RFC 8536 section 3.3.1; "M3.5.0/-1" in America/Nuuk, "M3.4.4/26" in Asia/Jerusalem).
// Moving both times by the same amount moves every transition by that amount, so the original
// rule's offset at t is the moved rule's at t + shift. Nothing when the rule times do not read or
// lie more than a day apart.
struct Rule {
    std::string text;
    std::int64_t shift = 0;
};
std::optional<Rule> within_a_day(std::string_view tz) {
    const std::size_t comma = tz.find(',');
    if (comma == std::string_view::npos) return Rule{std::string(tz), 0};
    const std::size_t second = tz.find(',', comma + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view parts[2] = {tz.substr(comma + 1, second - comma - 1),
                                       tz.substr(second + 1)};
    std::string_view dates[2];
    std::int64_t times[2];
    for (int i = 0; i < 2; ++i) {
        const std::size_t slash = parts[i].find('/');
        dates[i] = parts[i].substr(0, slash);
        const auto t = slash == std::string_view::npos ? std::optional<std::int64_t>(2 * 3600)
                                                       : rule_time(parts[i].substr(slash + 1));
        if (!t) return std::nullopt;
        times[i] = *t;
    }
    const auto [low, high] = std::minmax(times[0], times[1]);
    if (low >= 0 && high <= kDay) return Rule{std::string(tz), 0};
    if (high - low > kDay) return std::nullopt;
    const std::int64_t shift = low < 0 ? -low : kDay - high;
    std::string text(tz.substr(0, comma + 1));
    text.append(dates[0]).append("/").append(clock_text(times[0] + shift)).append(",");
    text.append(dates[1]).append("/").append(clock_text(times[1] + shift));
    return Rule{std::move(text), shift};
}

// The offset the footer's rule gives at `utc_seconds`; nothing when the rule does not read.
std::optional<std::int64_t> rule_offset(std::string_view tz, std::int64_t utc_seconds) {
    const std::optional<Rule> rule = within_a_day(tz);
    if (!rule) return std::nullopt;
    // Far beyond the years the rule reader takes (it holds later times to 9999), and clear of
    // overflow when shifted.
    constexpr std::int64_t kFar = std::int64_t{1} << 40;
    return posix_rule_offset(rule->text, std::clamp(utc_seconds, -kFar, kFar) + rule->shift);
}

}  // namespace

bool plausible_zone_name(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (const char c : part) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

std::optional<std::int64_t> zone_offset(std::string_view data, std::int64_t utc_seconds) {
    std::optional<Block> b = block_at(data, 0, 4);
    if (!b) return std::nullopt;
    std::string_view footer;
    if (data[4] >= '2') {
        if (std::optional<Block> second = block_at(data, b->end, 8)) {
            b = second;
            footer = footer_at(data, b->end);
        }
    }
    if (b->types == 0) return std::nullopt;
    // How many transitions come at or before the time (they are listed in order).
    std::uint64_t low = 0, high = b->transitions;
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (b->time(data, mid) <= utc_seconds) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low == b->transitions && !footer.empty()) {
        if (const auto offset = rule_offset(footer, utc_seconds)) return offset;
    }
    const std::uint64_t type = low == 0 ? 0 : b->type_of(data, low - 1);
    if (type >= b->types) return std::nullopt;
    return b->offset_of(data, type);
}

std::optional<std::int64_t> zone_offset_of(std::string_view name, std::int64_t utc_seconds,
                                           const std::filesystem::path& folder) {
    if (!plausible_zone_name(name)) return std::nullopt;
    const std::filesystem::path file = folder / std::string(name);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kLargestZoneFile) return std::nullopt;
    const std::optional<std::string> data = read_whole_file(file);
    if (!data) return std::nullopt;
    return zone_offset(*data, utc_seconds);
}

}  // namespace vorlo::engine
