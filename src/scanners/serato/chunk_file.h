#pragma once
// What a file of Serato's chunk framing must look like before it is read, and what a walk over it
// left unread.
//
// Every file Serato writes in this framing (database V2, crates, smart crates, session files)
// opens with a whole chunk header whose tag is four ASCII letters or digits ("vrsn"); a file that
// does not is refused unread (an empty file, random bytes, another format). Once read, a
// top-level walk ends early in two ways: a chunk declares a body longer than what is left (the
// file was cut), or fewer bytes than a header are left after the last chunk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlo::serato {

// The reason a file whose first bytes are `head` (of `size` bytes in all) is not a chunk file, in
// the user's words; nothing when it begins as one.
std::optional<std::string> chunk_file_head_problem(std::string_view head, std::uint64_t size);

// Follows a top-level walk (for_each_chunk over `bytes`): each body the walk gives is passed to
// saw(); afterwards stop_reason() tells whether the walk left bytes unread, where and why.
class ChunkWalkEnd {
  public:
    explicit ChunkWalkEnd(std::string_view bytes) : bytes_(bytes) {}

    // A body the walk gave, a view into the walked bytes.
    void saw(std::string_view body) { last_ = body; }

    // Nothing when the walk read every byte as whole chunks; otherwise, for the run report,
    // e.g. "the walk stopped at byte 5184 of 10240: chunk 'otrk' declares 9000 bytes, 5048 are
    // left (the file is cut short)".
    std::optional<std::string> stop_reason() const;

  private:
    std::string_view bytes_;
    std::string_view last_;
};

}  // namespace vorlo::serato
