#include "scanners/engine/time_zone.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "core/bytes.h"
#include "core/paths.h"

namespace vorlo::engine {
namespace {

constexpr std::size_t kHeaderBytes = 44;
// Zone files are a few kilobytes; anything much larger is not one.
constexpr std::uintmax_t kLargestZoneFile = 512 * 1024;

struct Counts {
    std::uint64_t isut, isstd, leap, times, types, chars;
};

std::optional<Counts> header(std::string_view data, std::size_t at) {
    if (!fits_within(data.size(), at, kHeaderBytes) || data.substr(at, 4) != "TZif") {
        return std::nullopt;
    }
    Counts c{};
    std::uint64_t* fields[6] = {&c.isut, &c.isstd, &c.leap, &c.times, &c.types, &c.chars};
    for (std::size_t i = 0; i < 6; ++i)
        *fields[i] = *read_be32(data, at + 20 + 4 * i);
    return c;
}

// The size of a data block with `time_bytes`-byte times; nothing when it cannot fit in memory.
std::uint64_t block_size(const Counts& c, std::uint64_t time_bytes) {
    // Each count is below 2^32: the sum cannot wrap.
    return c.times * time_bytes + c.times + c.types * 6 + c.chars + c.leap * (time_bytes + 4) +
           c.isstd + c.isut;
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
    const std::optional<Counts> first = header(data, 0);
    if (!first) return std::nullopt;
    Counts c = *first;
    std::size_t at = kHeaderBytes;
    std::uint64_t time_bytes = 4;
    const std::uint64_t v1 = block_size(c, 4);
    if (data[4] >= '2' && v1 <= data.size() - at) {
        if (const auto second = header(data, at + v1)) {
            c = *second;
            at += v1 + kHeaderBytes;
            time_bytes = 8;
        }
    }
    if (c.types == 0 || block_size(c, time_bytes) > data.size() - at) return std::nullopt;
    const std::string_view block = data.substr(at);
    const std::size_t indices = c.times * time_bytes;
    const std::size_t types = indices + c.times;
    // Before the first transition (or with none), the first type holds.
    std::uint64_t type = 0;
    for (std::uint64_t i = 0; i < c.times; ++i) {
        const std::uint64_t raw = load_be(block.data() + i * time_bytes, time_bytes);
        const std::int64_t when = time_bytes == 8
                                      ? static_cast<std::int64_t>(raw)
                                      : static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
        if (when > utc_seconds) break;
        type = static_cast<unsigned char>(block[indices + i]);
    }
    if (type >= c.types) return std::nullopt;
    const auto offset = static_cast<std::int32_t>(load_be32(block.data() + types + type * 6));
    return offset;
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
