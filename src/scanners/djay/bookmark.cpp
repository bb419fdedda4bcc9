#include "scanners/djay/bookmark.h"

#include <cstdint>
#include <vector>

#include "core/text.h"

namespace vorlo::djay {

namespace {

constexpr std::uint32_t kTocMagic = 0xFFFFFFFE;
constexpr std::uint32_t kPathKey = 0x1004;
constexpr std::uint32_t kStringType = 0x0101;
constexpr std::uint32_t kArrayType = 0x0601;
constexpr int kMaxTables = 64;

class Reader {
  public:
    explicit Reader(std::string_view data) : data_(data) {}

    // u32 LE at an absolute offset; nullopt past the end.
    std::optional<std::uint32_t> u32(std::uint64_t at) const {
        if (at > data_.size() || data_.size() - at < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t{static_cast<unsigned char>(data_[at + static_cast<unsigned>(i)])}
                 << (8 * i);
        return v;
    }

    // Type and payload of the item at an absolute offset.
    std::optional<std::pair<std::uint32_t, std::string_view>> item(std::uint64_t at) const {
        const auto length = u32(at);
        const auto type = u32(at + 4);
        if (!length || !type) return std::nullopt;
        const std::uint64_t start = at + 8;
        if (data_.size() - start < *length) return std::nullopt;
        return std::pair{*type, data_.substr(start, *length)};
    }

  private:
    std::string_view data_;
};

}  // namespace

std::optional<std::string> bookmark_path(std::string_view bookmark) {
    if (bookmark.size() < 16 || bookmark.substr(0, 4) != "book") return std::nullopt;
    const Reader r(bookmark);
    const auto header = r.u32(12);
    if (!header) return std::nullopt;
    const std::uint64_t base = *header;
    const auto first_table = r.u32(base);
    if (!first_table) return std::nullopt;

    // Walk the tables of contents for the path key.
    std::optional<std::uint32_t> path_item;
    std::uint64_t table = *first_table;
    for (int n = 0; n < kMaxTables && !path_item; ++n) {
        const std::uint64_t at = base + table;
        const auto magic = r.u32(at + 4);
        const auto next = r.u32(at + 12);
        const auto count = r.u32(at + 16);
        if (!magic || *magic != kTocMagic || !next || !count) return std::nullopt;
        for (std::uint64_t i = 0; i < *count; ++i) {
            const std::uint64_t entry = at + 20 + i * 12;
            const auto key = r.u32(entry);
            const auto offset = r.u32(entry + 4);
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

    const auto array = r.item(base + *path_item);
    if (!array || array->first != kArrayType || array->second.empty() ||
        array->second.size() % 4 != 0)
        return std::nullopt;
    const Reader offsets(array->second);
    std::string path;
    for (std::uint64_t i = 0; i < array->second.size() / 4; ++i) {
        const auto offset = offsets.u32(i * 4);
        if (!offset) return std::nullopt;
        const auto component = r.item(base + *offset);
        if (!component || component->first != kStringType) return std::nullopt;
        path.push_back('/');
        path += decode_utf8_lossy(component->second);
    }
    return path;
}

}  // namespace vorlo::djay
