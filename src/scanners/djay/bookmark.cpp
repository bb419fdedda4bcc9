#include "scanners/djay/bookmark.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/text.h"

namespace vorlo::djay {

namespace {

constexpr std::uint32_t kTocMagic = 0xFFFFFFFE;
constexpr std::uint32_t kPathKey = 0x1004;
constexpr std::uint32_t kStringType = 0x0101;
constexpr std::uint32_t kArrayType = 0x0601;
constexpr int kMaxTables = 64;

// Type and payload of the item at an offset of the bookmark.
std::optional<std::pair<std::uint32_t, std::string_view>> item_at(std::string_view data,
                                                                  std::uint64_t at) {
    ByteCursor in(data);
    if (!in.seek(at)) return std::nullopt;
    const auto length = in.le32();
    const auto type = in.le32();
    if (!length || !type) return std::nullopt;
    const auto payload = in.take(*length);
    if (!payload) return std::nullopt;
    return std::pair{*type, *payload};
}

}  // namespace

std::optional<std::string> bookmark_path(std::string_view bookmark) {
    if (bookmark.size() < 16 || bookmark.substr(0, 4) != "book") return std::nullopt;
    const auto header = read_le32(bookmark, 12);
    if (!header) return std::nullopt;
    const std::uint64_t base = *header;
    const auto first_table = read_le32(bookmark, base);
    if (!first_table) return std::nullopt;

    // Walk the tables of contents for the path key.
    std::optional<std::uint32_t> path_item;
    std::uint64_t table = *first_table;
    for (int n = 0; n < kMaxTables && !path_item; ++n) {
        const std::uint64_t at = base + table;
        const auto magic = read_le32(bookmark, at + 4);
        const auto next = read_le32(bookmark, at + 12);
        const auto count = read_le32(bookmark, at + 16);
        if (!magic || *magic != kTocMagic || !next || !count) return std::nullopt;
        for (std::uint64_t i = 0; i < *count; ++i) {
            const std::uint64_t entry = at + 20 + i * 12;
            const auto key = read_le32(bookmark, entry);
            const auto offset = read_le32(bookmark, entry + 4);
            if (!key || !offset) return std::nullopt;
            if (*key == kPathKey) {
                path_item = *offset;
                break;
            }
        }
        if (*next == 0) break;
        table = *next;
    }
    if (!path_item) return std::nullopt;

    const auto array = item_at(bookmark, base + *path_item);
    if (!array || array->first != kArrayType || array->second.empty() ||
        array->second.size() % 4 != 0)
        return std::nullopt;
    std::string path;
    for (std::uint64_t i = 0; i < array->second.size() / 4; ++i) {
        const auto offset = read_le32(array->second, i * 4);
        if (!offset) return std::nullopt;
        const auto component = item_at(bookmark, base + *offset);
        if (!component || component->first != kStringType) return std::nullopt;
        path.push_back('/');
        path += decode_utf8_lossy(component->second);
    }
    return path;
}

}  // namespace vorlo::djay
