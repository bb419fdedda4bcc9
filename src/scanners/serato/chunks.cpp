#include "scanners/serato/chunks.h"

#include <algorithm>

namespace vorlo::serato {

GroupedChunks::GroupedChunks(std::string_view bytes) {
    for_each_chunk(bytes, [this](ChunkTag tag, std::string_view body) {
        chunks_.push_back({tag, body});
    });
}

std::vector<std::string_view> GroupedChunks::all(ChunkTag tag) const {
    std::vector<std::string_view> out;
    for (const Chunk& c : chunks_) {
        if (c.tag == tag) out.push_back(c.body);
    }
    return out;
}

std::string_view GroupedChunks::first(ChunkTag tag) const {
    const auto it = std::find_if(chunks_.begin(), chunks_.end(),
                                 [tag](const Chunk& c) { return c.tag == tag; });
    return it == chunks_.end() ? std::string_view() : it->body;
}

bool GroupedChunks::contains(ChunkTag tag) const {
    return std::any_of(chunks_.begin(), chunks_.end(),
                       [tag](const Chunk& c) { return c.tag == tag; });
}

std::string utf16_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] != '\0' || static_cast<unsigned char>(bytes[i + 1]) >= 0x80) break;
        out.push_back(bytes[i + 1]);
    }
    if (i < bytes.size()) {
        // The rest starts with a unit that is not ASCII (or an odd last byte), so it decodes to at
        // least one character other than U+0000: the NULs before it are not trailing ones.
        out += decode_utf16be_text(bytes.substr(i));
        return out;
    }
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

std::vector<Chunk> read_chunks_ordered(std::string_view bytes) {
    std::vector<Chunk> out;
    for_each_chunk(bytes, [&out](ChunkTag tag, std::string_view body) {
        out.push_back({tag, body});
    });
    return out;
}

}  // namespace vorlo::serato
