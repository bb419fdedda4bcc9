#include "scanners/serato/chunk_file.h"

#include "core/bytes.h"

namespace vorlo::serato {
namespace {

constexpr std::size_t kHeaderSize = 8;

bool is_tag_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A tag as the report shows it: its letters when printable, else its bytes in hex.
std::string shown_tag(std::string_view tag) {
    bool printable = true;
    for (char c : tag)
        printable = printable && c >= 0x20 && c < 0x7F;
    if (printable) return "'" + std::string(tag) + "'";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "0x";
    for (char c : tag) {
        out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
        out.push_back(kHex[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

std::string hex_bytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
        out.push_back(kHex[static_cast<unsigned char>(c) & 15]);
    }
    return out;
}

}  // namespace

std::optional<std::string> chunk_file_head_problem(std::string_view head, std::uint64_t size) {
    if (size == 0) return "fichier vide";
    if (size < kHeaderSize) {
        return "fichier de " + std::to_string(size) + " octets, trop court pour un en-tête de bloc";
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (!is_tag_byte(head[i])) {
            return "ne commence pas par un en-tête de bloc Serato (« vrsn », « otrk »…) : "
                   "premiers octets " +
                   hex_bytes(head.substr(0, kHeaderSize));
        }
    }
    return std::nullopt;
}

std::optional<std::string> ChunkWalkEnd::stop_reason() const {
    const std::size_t size = bytes_.size();
    const std::string of = " of " + std::to_string(size);
    if (last_.data() == nullptr) {
        if (size == 0) return std::nullopt;
        return "the walk stopped at byte 0" + of + ": " + std::to_string(size) +
               " bytes, too few for a chunk header";
    }
    const std::size_t body_at = static_cast<std::size_t>(last_.data() - bytes_.data());
    const std::size_t header_at = body_at - kHeaderSize;
    const std::uint32_t declared = load_be32(bytes_.data() + header_at + 4);
    if (declared > last_.size()) {
        return "the walk stopped at byte " + std::to_string(header_at) + of + ": chunk " +
               shown_tag(bytes_.substr(header_at, 4)) + " declares " + std::to_string(declared) +
               " bytes, " + std::to_string(last_.size()) + " are left (the file is cut short)";
    }
    const std::size_t end = body_at + last_.size();
    if (end < size) {
        return "the walk stopped at byte " + std::to_string(end) + of + ": " +
               std::to_string(size - end) + " bytes after the last chunk, too few for a header";
    }
    return std::nullopt;
}

}  // namespace vorlo::serato
