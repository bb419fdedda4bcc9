#include "scanners/engine/quick_cues.h"

#include <zlib.h>

#include <bit>
#include <string>

#include "core/bytes.h"

namespace vorlo::engine {
namespace {

constexpr std::size_t kLengthBytes = 4;
// The smallest slot: an empty label, the position and the colour.
constexpr std::size_t kSmallestSlot = 1 + 8 + 4;

// Inflates `stream` into exactly `size` bytes; nothing when it does not give exactly that.
Result<std::string> inflate_exactly(std::string_view stream, std::size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return Error{"zlib cannot start"};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    // A stream that would give more than declared stops with no room left: look one byte further.
    if (rc == Z_BUF_ERROR && z.avail_out == 0) {
        unsigned char extra = 0;
        z.next_out = &extra;
        z.avail_out = 1;
        rc = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (z.avail_out == 0) return Error{"the data inflates to more than its declared length"};
        return Error{"the zlib stream is damaged or cut short"};
    }
    const std::size_t produced = size - z.avail_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return Error{"the zlib stream is damaged or cut short"};
    if (produced != size) return Error{"the data inflates to less than its declared length"};
    return out;
}

}  // namespace

Result<std::int64_t> hot_cue_count(std::string_view stored) {
    if (stored.empty()) return std::int64_t{0};
    const std::optional<std::uint32_t> declared = read_be32(stored, 0);
    if (!declared) return Error{"shorter than its length field"};
    if (*declared > kMaxQuickCueBytes) {
        return Error{"declared length " + std::to_string(*declared) + " beyond the bound of " +
                     std::to_string(kMaxQuickCueBytes) + " bytes"};
    }
    Result<std::string> data = inflate_exactly(stored.substr(kLengthBytes), *declared);
    if (!data) return data.error();
    ByteCursor in(data.value());
    const std::optional<std::uint64_t> count = in.be(8);
    if (!count) return Error{"no slot count"};
    // Checked against what is left before any slot is read: a count from the data cannot make
    // the walk long.
    if (*count > in.remaining() / kSmallestSlot) return Error{"more slots than the data holds"};
    std::int64_t set = 0;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::optional<unsigned char> label = in.u8();
        if (!label || !in.skip(*label)) return Error{"a slot's label runs past the data"};
        const std::optional<std::uint64_t> bits = in.be(8);
        if (!bits || !in.skip(4)) return Error{"a slot runs past the data"};
        if (std::bit_cast<double>(*bits) >= 0.0) ++set;
    }
    return set;
}

}  // namespace vorlo::engine
