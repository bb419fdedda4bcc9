#pragma once
// The archive around the bundle: a ZIP with one deflated entry "bundle.json", made in memory.
//
// The archive is written here rather than through a ZIP library because its deflate data is made
// in pieces: the bundle's "data" member is deflated on a second thread while the scanners still
// run, and the members before it (whose time stamp is only known at the end) are deflated last
// and put in front. A raw deflate stream that ends with a sync flush (a byte-aligned, non-final
// block) may be followed by another stream that starts afresh, so the two concatenate into one
// valid deflate stream; the entry's CRC-32 is the two parts' CRCs combined.
//
// Layout (all numbers little-endian, no data descriptor, no extra fields, no comment):
//   local file header (30 bytes + name) | deflate data | central directory header (46 bytes +
//   name) | end of central directory record (22 bytes).
// Sizes stand in 32-bit fields, so an entry of 4 GiB or more (compressed or not) is refused.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorlo {

inline constexpr std::string_view BUNDLE_ENTRY_NAME = "bundle.json";

// zlib level 6: on a bundle's JSON text it deflates about four times as fast as level 9 for an
// archive about 4% larger.
inline constexpr int BUNDLE_DEFLATE_LEVEL = 6;

// A raw deflate stream (no zlib or gzip wrapper) fed in pieces, with the CRC-32 and length of
// what went in. The compressed bytes gather in compressed().
class Deflater {
  public:
    explicit Deflater(int level = BUNDLE_DEFLATE_LEVEL);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void add(std::string_view bytes);
    // Ends the stream with its final block (last) or with a sync flush, after which another
    // stream's bytes may follow. Nothing may be added afterwards.
    void finish(bool last);

    const std::string& compressed() const { return out_; }
    std::string take_compressed() { return std::move(out_); }
    std::uint32_t crc() const { return crc_; }
    std::uint64_t size() const { return size_; }

  private:
    void run(int flush);
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::string out_;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
    bool finished_ = false;
};

// The CRC-32 of a text made of a first part (crc_a) followed by a second part of len_b bytes
// whose CRC-32 is crc_b.
std::uint32_t combine_crc(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t len_b);

// The ZIP archive whose only entry, "bundle.json", holds `size` bytes with CRC-32 `crc`, deflated
// into head_deflate followed by tail_deflate. Throws std::runtime_error when a size does not fit
// the archive's 32-bit fields.
std::string zip_bundle_entry(std::string_view head_deflate, std::string_view tail_deflate,
                             std::uint32_t crc, std::uint64_t size);

// The ZIP archive holding `json_text` as its only entry, deflated. Nothing touches the disk.
// Throws std::runtime_error when the archive cannot be made.
std::string make_bundle_archive(std::string_view json_text);

// The bytes of the entry "bundle.json" of an archive in memory, read through libzip (which checks
// the CRC). Throws std::runtime_error when the archive cannot be read or has no such entry.
std::string read_bundle_entry(std::string_view zip_bytes);

}  // namespace vorlo
