// Serato's chunk framing: both walks and the text rule on arbitrary bytes. Every body must lie
// inside the input, and the text must be valid UTF-8.
#include <cstdlib>

#include "core/text.h"
#include "fuzz_support.h"
#include "scanners/serato/chunks.h"

using namespace vorlo::serato;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = vorlo::fuzz::as_bytes(data, size);
    const auto inside = [&](std::string_view body) {
        if (body.empty()) return;
        if (body.data() < bytes.data() || body.data() + body.size() > bytes.data() + bytes.size())
            std::abort();
    };
    std::size_t walked = 0;
    for_each_chunk(bytes, [&](ChunkTag, std::string_view body) {
        inside(body);
        ++walked;
    });
    const std::vector<Chunk> ordered = read_chunks_ordered(bytes);
    if (ordered.size() != walked) std::abort();
    for (const Chunk& c : ordered) {
        inside(c.body);
        for (const Chunk& sub : read_chunks_ordered(c.body))
            inside(sub.body);
    }
    const GroupedChunks grouped(bytes);
    for (const std::string_view body : grouped.all(chunk_tag("otrk")))
        inside(body);
    if (grouped.contains(chunk_tag("vrsn")) != !grouped.all(chunk_tag("vrsn")).empty())
        std::abort();
    inside(grouped.first(chunk_tag("vrsn")));
    if (vorlo::find_invalid_utf8(utf16_text(bytes))) std::abort();
    return 0;
}
