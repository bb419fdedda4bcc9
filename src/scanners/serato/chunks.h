#pragma once
// Serato's tagged-chunk framing, shared by database V2, crates, smart crates and session files:
// chunks laid end to end, each a 4-byte tag, a big-endian u32 body length and the body. A body may
// itself be such a sequence; which ones are is up to the reader of the tag.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/text.h"

namespace vorlo::serato {

// A tag as one number: its four bytes read big-endian ("otrk" -> 0x6F74726B).
using ChunkTag = std::uint32_t;

constexpr ChunkTag chunk_tag(const char (&text)[5]) {
    return (static_cast<ChunkTag>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<ChunkTag>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<ChunkTag>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<ChunkTag>(static_cast<unsigned char>(text[3]));
}

// How much input must remain for the walk to read another header.
enum class ChunkBound : std::uint8_t {
    HeaderFits,      // 8 bytes or more: database V2 and session files
    MoreThanHeader,  // more than 8: crate files, where a header that ends the input is not read
};

// Calls f(tag, body) for each chunk of `bytes`, in order. The walk goes on while the bound holds
// for what remains; a body declared longer than what is left is cut at the end of the input and
// is the last chunk read. Bytes too few for another header are ignored. Never reads outside the
// input.
template <class F>
void for_each_chunk(std::string_view bytes, F&& f, ChunkBound bound = ChunkBound::HeaderFits) {
    const std::size_t needed = bound == ChunkBound::HeaderFits ? 8 : 9;
    ByteCursor in(bytes);
    while (in.remaining() >= needed) {
        const ChunkTag tag = *in.be32();
        const std::uint32_t length = *in.be32();
        const std::string_view body = in.take_up_to(length);
        f(tag, body);
        if (body.size() < length) return;
    }
}

// One chunk: its tag and a view onto its body.
struct Chunk {
    ChunkTag tag;
    std::string_view body;
};

// The ordered form: every chunk in the order it stands. Views onto the input.
std::vector<Chunk> read_chunks_ordered(std::string_view bytes);

// The grouped form: for each tag, the bodies of its chunks in order. Bodies are views onto the
// input, which must outlive this value.
class GroupedChunks {
  public:
    explicit GroupedChunks(std::string_view bytes);

    // Every body of the tag, in order; empty when the tag is absent.
    std::vector<std::string_view> all(ChunkTag tag) const;
    // The first body of the tag; the empty body when the tag is absent.
    std::string_view first(ChunkTag tag) const;
    // Whether at least one chunk carries the tag.
    bool contains(ChunkTag tag) const;

  private:
    std::vector<Chunk> chunks_;  // in file order; lookups keep the order of each tag
};

// Serato's text rule: UTF-16 big-endian with U+FFFD for ill-formed units, no byte-order mark
// handling, every trailing U+0000 removed.
// ASCII text, the common case, is copied unit by unit; the rest goes to the general decoder.
std::string utf16_text(std::string_view bytes);

}  // namespace vorlo::serato
