#pragma once
// Reader of the Music application's own library file, "Library.musicdb" (macOS 10.15 and later),
// inside the library package. Bytes in, the tracks and playlists the export would list out;
// everything happens in memory and nothing decrypted is ever written anywhere.
//
// The file: a plain 160-byte header, then a body.
//   header (little-endian): "hfma", +4 u32 header length (the body starts there), +8 u32 file
//   length (the size on disk), +16 the version text ("1.5.6.11"), +84 u32 encryption cap
//   (102,400). Two u16 at +12/+14 change between releases without changing the layout: they are
//   not looked at. The rest (library id, counts, the store account number) is not read.
//   body: its first min(cap, body length) bytes, rounded down to 16, are AES-128 in ECB mode
//   (no IV, no padding) under a 16-byte key that every installation shares; the rest is plain.
//   Decrypted part and plain rest together are one zlib stream that ends exactly at the end of
//   the file. The inflated size (4 to 5 times the file) is stored nowhere.
//
// The inflated payload is a run of sections, each framed as
//   "hsma" +4 u32 header length, +8 u32 length of the section with its content, +12 u32 kind,
//   +16 u64 length (newer releases write 0 at +8 and the length here).
// Kinds: 1 tracks, 2 playlists; 3 (a copy of the header), 4 albums, 5 artists, 6 library
// information are passed over unread, any other kind is skipped by its length and counted.
// A tracks or playlists section holds a list block ("ltma" / "lPma": +4 header length, +8 item
// count) and its items ("itma" / "lpma": +4 header length, +8 length with the item's blocks,
// +12 block count), each followed by its "boma" blocks:
//   "boma" +4 u32 20, +8 u32 whole length, +12 u32 subtype, payload from +20. A text block has
//   +20 u32 encoding (1 UTF-16LE, 2 UTF-8), +24 u32 byte length, the text from +36, unended; it
//   is a text block only when that length + 36 is the whole length.
// Track item: +16 u64 persistent id, +65 u8 rating 0-100, +82 u16 BPM, +168 u32 year. Its
// blocks: 0x02 title, 0x03 album, 0x04 artist, 0x05 genre, 0x0B location (a percent-encoded
// file:/// URL in UTF-8; none for an item that lives only in the store), 0x01 numbers (+176 u32
// length in ms), 0x17 plays (+32 u32 play count).
// Playlist item: +30 u64 persistent id, +44 u8 1 for the library's master list, +49 u8 1 for a
// folder, +50 u64 parent id, +79 u16 the system's own list kind (0 for the user's lists). Its
// blocks: 0xC8 name, one member each (0xCE: track persistent id at +40; 0xDA in newer releases:
// at +36). A folder lists the union of its children's members.
//
// Every length is checked against what is left of its container before it is used, and a number
// at a fixed offset is read only when its block is long enough. Offsets that newer releases
// moved (the playlist item's header grew from 324 to 328 and 368 bytes) are read from the header
// lengths, never assumed. The blocks holding the store account, e-mail addresses and purchase
// details are never decoded: only the blocks named above are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vorlo::itunes::musicdb {

// The key every installation uses, public since 2010.
inline constexpr std::string_view kDefaultKey = "BHUILuilfghuila3";
inline constexpr std::size_t kKeySize = 16;
inline constexpr std::size_t kMinHeaderSize = 160;

// The key setting: $VORLO_MUSICDB_KEY when set and not empty, otherwise kDefaultKey.
std::string library_key();

// The inflated payload may be at most this many times the body, and never more than
// kMaxPayload: a real library inflates 4 to 5 times.
inline constexpr std::uint64_t kMaxInflateRatio = 32;
inline constexpr std::uint64_t kMaxPayload = std::uint64_t{8} << 30;

// Why a file was not read, in the user's words ("le fichier est tronqué : ..."): `damaged` for a
// file whose layout is the known one but whose bytes are not right, otherwise a layout this
// reader does not know.
struct ReadFailure {
    bool damaged = true;
    std::string reason;
};

// The header's check against the file's first bytes and its size on disk: nothing when it may be
// read, else the reason. Needs only the first kMinHeaderSize bytes.
std::optional<std::string> header_problem(std::string_view head, std::uint64_t file_size);

// An inflated payload, in memory of its own that grows in place where the system allows it (a
// large library inflates to hundreds of megabytes: copying it at each growth would double the
// peak).
class Payload {
  public:
    Payload() = default;
    Payload(Payload&& other) noexcept;
    Payload& operator=(Payload&& other) noexcept;
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;
    ~Payload();

    std::string_view view() const { return {bytes_, size_}; }
    std::size_t size() const { return size_; }

    // Room for at least `capacity` bytes, the bytes held kept; false when no memory is left.
    bool reserve(std::size_t capacity);
    char* end() { return bytes_ + size_; }
    std::size_t room() const { return capacity_ - size_; }
    void grew(std::size_t n) { size_ += n; }

  private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The inflated payload: the header checked, the encrypted span decrypted in place in `file`
// (whose bytes are spent afterwards), the body inflated with its bound. `key` must be 16 bytes.
std::optional<Payload> payload_of(std::string& file, std::string_view key,
                                  ReadFailure* failure = nullptr);

struct Track {
    std::uint64_t persistent_id = 0;
    std::optional<std::string> title, artist, album, genre;  // UTF-8
    std::optional<std::string> location;                     // as stored (a URL)
    std::uint32_t year = 0;
    std::uint16_t bpm = 0;
    std::uint32_t duration_ms = 0;
    std::uint32_t plays = 0;
    std::uint8_t rating = 0;  // 0-100
};

struct Playlist {
    std::uint64_t persistent_id = 0;
    std::uint64_t parent_id = 0;
    bool master = false;
    bool folder = false;
    std::uint16_t system_kind = 0;
    std::optional<std::string> name;
    std::vector<std::uint64_t> members;  // track persistent ids, in list order
};

struct Library {
    std::vector<Track> tracks;  // in the file's order
    std::vector<Playlist> playlists;
    // What the walk passed over without knowing it: sections of an unknown kind, blocks of an
    // unknown subtype or tag, and blocks of a text subtype that are not text blocks. The first
    // few named in `unknown_examples` ("section 8", "block 0x38").
    std::int64_t unknown_sections = 0;
    std::int64_t unknown_blocks = 0;
    std::vector<std::string> unknown_examples;
};

// Walks the sections of an inflated payload. Fails on any framing that does not fit, a text of
// a read block that is not valid in its encoding, or a payload without a tracks section.
std::optional<Library> read_sections(std::string_view payload, ReadFailure* failure = nullptr);

// payload_of then read_sections.
std::optional<Library> read_library(std::string file, std::string_view key,
                                    ReadFailure* failure = nullptr);

}  // namespace vorlo::itunes::musicdb
