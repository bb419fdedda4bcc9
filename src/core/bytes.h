#pragma once
// Reading numbers and spans out of binary data, in one place for every binary reader.
//
// Two levels:
// - load_be* / load_le*: unsigned integers of 1 to 8 bytes, big- or little-endian, read from a
//   pointer the caller has already checked (a fixed header, a page of known size).
// - read_be / read_le and ByteCursor: the same reads over a span whose size is known, checked
//   first. A read that does not lie wholly inside the span gives nothing (and the cursor stays
//   where it was). Bounds are tested by comparing with what is left, never by adding an offset
//   and a length, so offsets and lengths taken from the data, up to SIZE_MAX, cannot wrap around
//   into the span.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlo {

// The unsigned number in the `n` bytes at `p` (n from 0 to 8; 0 gives 0), most significant byte
// first. Unchecked.
inline std::uint64_t load_be(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | b[i];
    return v;
}

// The same, least significant byte first.
inline std::uint64_t load_le(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    std::uint64_t v = 0;
    for (std::size_t i = n; i > 0; --i)
        v = (v << 8) | b[i - 1];
    return v;
}

// The fixed widths, written out so that compilers make one load (and a byte swap) of them.
inline std::uint16_t load_be16(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
inline std::uint32_t load_be24(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | std::uint32_t{b[2]};
}
inline std::uint32_t load_be32(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}
inline std::uint64_t load_be64(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return (std::uint64_t{load_be32(b)} << 32) | load_be32(b + 4);
}
inline std::uint32_t load_le32(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[1]} << 8) |
           std::uint32_t{b[0]};
}

// Whether the `n` bytes at `offset` lie inside a span of `size` bytes.
constexpr bool fits_within(std::size_t size, std::size_t offset, std::size_t n) {
    return offset <= size && n <= size - offset;
}

// The unsigned number in the `n` bytes (1 to 8) at `offset` of `data`; nothing when n is out of
// that range or the bytes are not all inside `data`.
inline std::optional<std::uint64_t> read_be(std::string_view data, std::size_t offset,
                                            std::size_t n) {
    if (n == 0 || n > 8 || !fits_within(data.size(), offset, n)) return std::nullopt;
    return load_be(data.data() + offset, n);
}
inline std::optional<std::uint64_t> read_le(std::string_view data, std::size_t offset,
                                            std::size_t n) {
    if (n == 0 || n > 8 || !fits_within(data.size(), offset, n)) return std::nullopt;
    return load_le(data.data() + offset, n);
}
inline std::optional<std::uint32_t> read_be32(std::string_view data, std::size_t offset) {
    if (!fits_within(data.size(), offset, 4)) return std::nullopt;
    return load_be32(data.data() + offset);
}
inline std::optional<std::uint32_t> read_le32(std::string_view data, std::size_t offset) {
    if (!fits_within(data.size(), offset, 4)) return std::nullopt;
    return load_le32(data.data() + offset);
}

// Reads a span front to back. The offset never passes the end of the span; a read that would
// gives nothing and leaves the offset where it was.
class ByteCursor {
  public:
    explicit ByteCursor(std::string_view data) : data_(data) {}

    std::string_view data() const { return data_; }
    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return data_.size() - offset_; }
    bool at_end() const { return offset_ == data_.size(); }

    // Moves to an absolute offset; false, and no move, past the end (the end itself is fine).
    bool seek(std::size_t offset) {
        if (offset > data_.size()) return false;
        offset_ = offset;
        return true;
    }
    // Moves on by `n` bytes; false, and no move, when fewer are left.
    bool skip(std::size_t n) {
        if (n > remaining()) return false;
        offset_ += n;
        return true;
    }
    // Moves on to the next multiple of `size` (counted from the start of the span, size > 0);
    // false, and no move, when that lies past the end.
    bool align(std::size_t size) {
        const std::size_t over = offset_ % size;
        return over == 0 || skip(size - over);
    }

    // The next byte, without moving.
    std::optional<unsigned char> peek() const {
        if (at_end()) return std::nullopt;
        return static_cast<unsigned char>(data_[offset_]);
    }
    std::optional<unsigned char> u8() {
        const auto b = peek();
        if (b) ++offset_;
        return b;
    }
    // An unsigned number of `n` bytes (1 to 8), big- or little-endian.
    std::optional<std::uint64_t> be(std::size_t n) {
        return advance(read_be(data_, offset_, n), n);
    }
    std::optional<std::uint64_t> le(std::size_t n) {
        return advance(read_le(data_, offset_, n), n);
    }
    std::optional<std::uint32_t> be32() { return advance(read_be32(data_, offset_), 4); }
    std::optional<std::uint32_t> le32() { return advance(read_le32(data_, offset_), 4); }

    // The next `n` bytes.
    std::optional<std::string_view> take(std::size_t n) {
        if (n > remaining()) return std::nullopt;
        const std::string_view out = data_.substr(offset_, n);
        offset_ += n;
        return out;
    }
    // The next `n` bytes, or all that are left when fewer are (a body cut short by the end of
    // the data: the caller compares the size).
    std::string_view take_up_to(std::size_t n) {
        const std::string_view out = data_.substr(offset_, n);
        offset_ += out.size();
        return out;
    }
    // The bytes up to the next `delimiter`, moving past the delimiter; nothing, and no move, when
    // no delimiter follows.
    std::optional<std::string_view> take_until(char delimiter) {
        const std::size_t at = data_.find(delimiter, offset_);
        if (at == std::string_view::npos) return std::nullopt;
        const std::string_view out = data_.substr(offset_, at - offset_);
        offset_ = at + 1;
        return out;
    }

  private:
    template <class T>
    std::optional<T> advance(std::optional<T> value, std::size_t n) {
        if (value) offset_ += n;
        return value;
    }

    std::string_view data_;
    std::size_t offset_ = 0;
};

}  // namespace vorlo
