#include "scanners/serato/chunks.h"

#include <algorithm>

namespace vorlo::serato {

GroupedChunks::GroupedChunks(std::string_view bytes) {
    for_each_chunk(bytes,
                   [this](ChunkTag tag, std::string_view body) { chunks_.push_back({tag, body}); });
}

std::vector<std::string_view> GroupedChunks::all(ChunkTag tag) const {
    std::vector<std::string_view> out;
    for (const Chunk& c : chunks_) {
        if (c.tag == tag) out.push_back(c.body);
    }
    return out;
}

std::string_view GroupedChunks::first(ChunkTag tag) const {
    const auto it =
        std::find_if(chunks_.begin(), chunks_.end(), [tag](const Chunk& c) { return c.tag == tag; });
    return it == chunks_.end() ? std::string_view() : it->body;
}

bool GroupedChunks::contains(ChunkTag tag) const {
    return std::any_of(chunks_.begin(), chunks_.end(),
                       [tag](const Chunk& c) { return c.tag == tag; });
}

std::vector<Chunk> read_chunks_ordered(std::string_view bytes) {
    std::vector<Chunk> out;
    for_each_chunk(bytes, [&out](ChunkTag tag, std::string_view body) { out.push_back({tag, body}); });
    return out;
}

}  // namespace vorlo::serato
