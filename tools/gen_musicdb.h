/*
 * Builds an in-memory Library and turns it into two outputs that can be compared: the binary file
 * and the XML export. make_library() draws the tracks and playlists from one seeded generator.
 * payload() nests them from the inside out, blocks into items, items into lists, lists into
 * sections, with each level storing its own length or count. seal() then compresses those bytes
 * and encrypts the front of the result, and library_file() chains the two steps. xml_export()
 * walks the same Library on its own path, so a field added to Track or Playlist has to be written
 * in both places to keep the outputs in step.
 */
#pragma once
// Writes a synthetic Music library file (Library.musicdb) and the XML export of the same library,
// from the layout musicdb.h describes: the outer header, the body AES-128-ECB encrypted over its
// first 102,400 bytes under the shared key, one zlib stream, and the sections the Music
// application writes (header copy, library information, albums, artists, tracks, playlists).
// Tracks carry accents (names composed, file names in URLs decomposed as HFS+ stores them), a few
// store items without a local file, a master list, system lists with French names, folders that
// list the union of their children, a smart list. Deterministic for a given seed.
//
// The pieces are open so that a test can damage one of them: payload() gives the inflated
// sections, seal() compresses and encrypts a payload into a file.
//
// Shared by the tests and the benchmark.

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gen_xml.h"

namespace vorlo::gen::musicdb {

struct Track {
    std::uint64_t persistent_id = 0;
    std::string title, artist, album, genre;  // UTF-8; empty: no block
    std::string location;                     // file:/// URL; empty: a store item without file
    std::uint32_t year = 0;
    std::uint16_t bpm = 0;
    std::uint32_t duration_ms = 0;
    std::uint32_t plays = 0;
    std::uint8_t rating = 0;  // 0-100
};

// Members are the persistent ids of tracks, in list order, and an id may occur more than once. A
// parent_id of 0 means the list is in no folder: xml_export() then leaves the parent key out,
// while the binary header holds the 0.
struct Playlist {
    std::uint64_t persistent_id = 0;
    std::uint64_t parent_id = 0;
    std::string name;
    bool master = false;
    bool folder = false;
    bool smart = false;
    std::uint16_t system_kind = 0;
    std::vector<std::uint64_t> members;
};

struct Library {
    std::vector<Track> tracks;
    std::vector<Playlist> playlists;
};

struct LibraryOptions {
    int tracks = 300;
    int playlists = 6;  // user lists besides the folders and the smart list
    int playlist_items = 40;
    std::uint32_t seed = 1;
};

// How the payload is framed.
struct PayloadOptions {
    bool long_lengths = false;            // 0 at +8 of each section, the length at +16
    // playlist_item() writes fields up to byte 80 of this header, so a value below 81 would put
    // them past the end of the string.
    std::uint32_t playlist_header = 368;  // 324, 328 or 368
    bool new_members = false;             // 0xDA members (id at +36) instead of 0xCE (+40)
    bool unknown_section = false;         // a section of kind 8 before the tracks
};

inline constexpr std::string_view kKey = "BHUILuilfghuila3";
// outer_header() records this number at +84 and seal_compressed() uses it as the encryption limit,
// so one constant keeps the header and the body in agreement.
inline constexpr std::uint32_t kCap = 102400;

namespace detail {

// A 32-bit xorshift generator: every draw replaces the state, so each value depends on how many
// draws came before it. Adding, removing or moving a draw in make_library() changes everything
// generated after it for the same seed.
class Random {
  public:
    explicit Random(std::uint32_t seed) : state_(seed * 2654435761u + 7) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Gives 0 to n - 1. The remainder needs n above 0, so callers must not pass the size of an
    // empty list.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    std::uint64_t id() { return (std::uint64_t{next()} << 32) | next(); }

  private:
    std::uint32_t state_;
};

// The put functions overwrite bytes in place, low byte first, and do not grow the string, so it
// must already reach past the field. For example, put_u32 of 376 writes 78 01 00 00 in hex.
inline void put_u16(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put_u32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put_u64(std::string& s, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// UTF-8 (well formed) to UTF-16LE.
inline std::string utf16le(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0;
        int more = 0;
        if (c < 0x80) {
            cp = c;
        } else if (c < 0xE0) {
            // The lead byte tells how many continuation bytes follow, and each of those adds six
            // bits. "é" is C3 A9: C3 leaves 3, then 3 << 6 | 0x29 gives 0xE9, written as E9 00.
            cp = c & 0x1F;
            more = 1;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            more = 2;
        } else {
            cp = c & 0x07;
            more = 3;
        }
        ++i;
        // The second condition stops at the end of the text, so a sequence cut short does not read
        // past it.
        for (int k = 0; k < more && i < text.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        // Code points above 0xFFFF need two UTF-16 units. For U+1F3A7, the headphones in the
        // sample names, the remainder is 0xF3A7, which gives D83C and DFA7, stored as 3C D8 A7 DF.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// A "boma" block with `payload` from +20.
inline std::string block(std::uint32_t subtype, std::string_view payload) {
    // The header is 20 bytes: tag, header length, total length, subtype, and four bytes left at 0.
    // Since the total counts the header, a field at offset n of the payload stands at n + 20 of
    // the block; the offsets noted in track_item() and PayloadOptions are the block ones.
    std::string b(20, '\0');
    b.replace(0, 4, "boma");
    put_u32(b, 4, 20);
    put_u32(b, 8, static_cast<std::uint32_t>(20 + payload.size()));
    put_u32(b, 12, subtype);
    b += payload;
    return b;
}

// A text block: encoding 1 (UTF-16LE, from UTF-8 text) or 2 (UTF-8).
inline std::string text_block(std::uint32_t subtype, std::string_view text, int encoding) {
    const std::string bytes = encoding == 1 ? utf16le(text) : std::string(text);
    std::string p(16, '\0');
    put_u32(p, 0, static_cast<std::uint32_t>(encoding));
    // This is a count of bytes after encoding, not of characters: "Café" gives 8 as UTF-16LE and 5
    // as UTF-8. The text starts at +36 of the block, after the 20-byte header and this 16-byte
    // prefix.
    put_u32(p, 4, static_cast<std::uint32_t>(bytes.size()));
    return block(subtype, p + bytes);
}

inline std::string raw_block(std::uint32_t subtype, std::size_t size, char fill) {
    return block(subtype, std::string(size, fill));
}

// An item: `tag`, a header of `header` bytes (fields set by `fill`), then its blocks.
inline std::string item(std::string_view tag, std::uint32_t header,
                        const std::vector<std::string>& blocks, std::string head_fields = {}) {
    // When head_fields is given it must be exactly `header` bytes long, because the length below
    // is counted from `header` and not from the string. The first 16 bytes are overwritten here
    // with the tag, header length, total length and block count, so callers place their own fields
    // from +16 on.
    std::string h = head_fields.empty() ? std::string(header, '\0') : std::move(head_fields);
    h.replace(0, 4, tag);
    put_u32(h, 4, header);
    std::size_t length = header;
    for (const std::string& b : blocks)
        length += b.size();
    put_u32(h, 8, static_cast<std::uint32_t>(length));
    put_u32(h, 12, static_cast<std::uint32_t>(blocks.size()));
    for (const std::string& b : blocks)
        h += b;
    return h;
}

// Wraps content in a 56-byte header whose length field counts the header as well: the empty
// 48-byte album list becomes a section of length 104. With long_lengths the 32-bit field at +8
// stays 0 and the 64-bit one at +16 is filled instead; the kind is at +12 either way.
inline std::string section(std::uint32_t kind, std::string_view content, bool long_lengths) {
    std::string s(56, '\0');
    s.replace(0, 4, "hsma");
    put_u32(s, 4, 56);
    const std::uint64_t length = 56 + content.size();
    if (long_lengths) {
        put_u64(s, 16, length);
    } else {
        put_u32(s, 8, static_cast<std::uint32_t>(length));
    }
    put_u32(s, 12, kind);
    s += content;
    return s;
}

// Unlike item(), the field at +8 holds the number of entries, not a length in bytes, so the end of
// a list comes from its section or from walking the items. With no items the result is the bare
// header with a count of 0, as payload() uses for albums and artists.
inline std::string list(std::string_view tag, std::uint32_t header,
                        const std::vector<std::string>& items) {
    std::string l(header, '\0');
    l.replace(0, 4, tag);
    put_u32(l, 4, header);
    put_u32(l, 8, static_cast<std::uint32_t>(items.size()));
    for (const std::string& i : items)
        l += i;
    return l;
}

// Used twice: seal_compressed() puts it in front of the file with the real length, and payload()
// embeds a copy with length 0, at a point where the compressed size does not exist yet.
inline std::string outer_header(std::uint32_t file_length) {
    std::string h(160, '\0');
    h.replace(0, 4, "hfma");
    put_u32(h, 4, 160);
    put_u32(h, 8, file_length);
    put_u16(h, 12, 9);
    put_u16(h, 14, 50);
    h.replace(16, 8, "1.5.6.11");
    put_u32(h, 56, 6);
    put_u32(h, 84, kCap);
    return h;
}

// Fixed-size values go into the 376-byte header or the two numeric blocks, and texts become blocks
// of their own. An empty text gets no block at all, so the block count differs from track to
// track.
inline std::string track_item(const Track& t) {
    std::string head(376, '\0');
    put_u64(head, 16, t.persistent_id);
    head[65] = static_cast<char>(t.rating);
    put_u16(head, 82, t.bpm);
    put_u16(head, 160, 1);
    put_u32(head, 168, t.year);
    std::vector<std::string> blocks;
    if (!t.title.empty()) blocks.push_back(text_block(0x02, t.title, 1));
    if (!t.artist.empty()) {
        // The artist is written under two subtypes with the same text, so a change to one must be
        // made to the other to keep them equal.
        blocks.push_back(text_block(0x04, t.artist, 1));
        blocks.push_back(text_block(0x1B, t.artist, 1));
    }
    if (!t.album.empty()) blocks.push_back(text_block(0x03, t.album, 1));
    if (!t.genre.empty()) blocks.push_back(text_block(0x05, t.genre, 1));
    blocks.push_back(text_block(0x06, "Fichier audio MPEG", 1));
    std::string plays(52, '\0');
    put_u32(plays, 12, t.plays);  // +32 of the block
    blocks.push_back(block(0x17, plays));
    std::string numbers(364, '\0');
    // The value follows from the location alone: 3 for a store item, 1 for a track with a file.
    // xml_export() makes the same choice for "Track Type", as "Remote" or "File".
    put_u32(numbers, 4, t.location.empty() ? 3 : 1);  // +24
    put_u32(numbers, 88, 320);                        // +108 kbps
    put_u32(numbers, 156, t.duration_ms);             // +176
    blocks.push_back(block(0x01, numbers));
    if (!t.location.empty()) {
        blocks.push_back(raw_block(0x42, 300, 'b'));  // the file's bookmark
        blocks.push_back(text_block(0x0B, t.location, 2));
    }
    // Its total length is 20 + 181 = 201 bytes, which shows that blocks are laid end to end
    // without padding to a multiple of four. A reader gets past it by the length field.
    blocks.push_back(raw_block(0x38, 181, 'x'));  // a block this reader does not know
    return item("itma", 376, blocks, std::move(head));
}

// The count at +16 covers only the members, while item() stores the number of all blocks at +12. A
// smart list with 3 members has 3 at +16 and 6 at +12: the name, two rule blocks and the members.
// Several fields, such as the id at +30, are not aligned.
inline std::string playlist_item(const Playlist& p, const PayloadOptions& o) {
    std::string head(o.playlist_header, '\0');
    put_u32(head, 16, static_cast<std::uint32_t>(p.members.size()));
    put_u64(head, 30, p.persistent_id);
    head[44] = p.master ? 1 : 0;
    head[49] = p.folder ? 1 : 0;
    put_u64(head, 50, p.parent_id);
    put_u16(head, 79, p.system_kind);
    std::vector<std::string> blocks;
    blocks.push_back(text_block(0xC8, p.name, 1));
    // System lists get these two blocks as well, so their presence alone does not tell a smart
    // list; the system kind at +79 has to be looked at too. The XML export writes "Smart Info" for
    // smart lists only.
    if (p.smart || p.system_kind != 0) {
        blocks.push_back(raw_block(0xCA, 112, '\0'));
        blocks.push_back(raw_block(0xC9, 260, 's'));
    }
    for (std::uint64_t m : p.members) {
        std::string member(68, '\0');
        // Inside the block these offsets become 16 + 20 = 36 and 20 + 20 = 40. The tag set next
        // covers bytes 0 to 3 and leaves the id alone.
        put_u64(member, o.new_members ? 16 : 20, m);
        member.replace(0, 4, o.new_members ? "IPfa" : "ipfa");
        blocks.push_back(block(o.new_members ? 0xDA : 0xCE, member));
    }
    return item("lpma", o.playlist_header, blocks, std::move(head));
}

}  // namespace detail

// A library of `tracks` tracks and its playlists.
inline Library make_library(const LibraryOptions& options) {
    // The names mix one- to four-byte UTF-8 characters, which takes utf16le() through each of its
    // branches, and one holds an ampersand, which XML text cannot carry unescaped.
    static const std::vector<std::string_view> kArtists = {
        "Daft Punk",       "Beyoncé", "Motörhead", "Sigur Rós",  "坂本龍一",
        "Françoise Hardy", "Кино",    "Björk",     "Bob & Earl", "Röyksopp"};
    static const std::vector<std::string_view> kWords = {
        "Night",  "Café", "Été",  "Dance", "Ünder",  "Love",   "Señal",  "Fire", "東京",
        "Mañana", "Noël", "Høst", "Ça va", "Zürich", "Étoile", "Groove", "🎧 Mix"};
    static const std::vector<std::string_view> kGenres = {"House", "Techno", "Électronique", "Jazz",
                                                          ""};
    detail::Random r(options.seed);
    Library lib;
    auto pick = [&](const std::vector<std::string_view>& from) {
        return std::string(from[static_cast<std::size_t>(r.below(static_cast<int>(from.size())))]);
    };
    for (int i = 0; i < options.tracks; ++i) {
        Track t;
        t.persistent_id = r.id();
        t.title = pick(kWords) + " " + pick(kWords) + " " + std::to_string(i);
        t.artist = pick(kArtists);
        t.album = pick(kWords) + " Sessions";
        t.genre = pick(kGenres);
        // Zeros are mixed in so that some tracks lack a year, tempo, play count or rating, which
        // xml_export() then leaves out. Otherwise years run from 1960 to 2024 and tempos from 80
        // to 169. The second draw happens only when the first is not 0, so tracks use differing
        // numbers of draws.
        t.year = r.below(5) == 0 ? 0 : 1960 + static_cast<std::uint32_t>(r.below(65));
        t.bpm = r.below(2) == 0 ? 0 : static_cast<std::uint16_t>(80 + r.below(90));
        t.duration_ms = 60000 + static_cast<std::uint32_t>(r.below(540000));
        t.plays = r.below(3) == 0 ? 0 : static_cast<std::uint32_t>(r.below(200));
        t.rating = static_cast<std::uint8_t>(r.below(3) == 0 ? 20 * r.below(6) : 0);
        // With the default 300 tracks this picks numbers 50, 147 and 244; a library of 50 tracks
        // or fewer has no store item.
        if (i % 97 != 50) {  // a few store items without a file
            // File names as HFS+ stores them: accents decomposed ("e" + U+0301).
            std::string file = std::to_string(i) + " " + t.title;
            // Applies to tracks 2, 7, 12 and so on. The addition goes into the file name only, so
            // for these tracks the title and the name in the URL differ.
            if (i % 5 == 2) file += " e\xCC\x81";
            std::string path = "/Users/dj/Music/Music/Media.localized/Music/" + t.artist + "/" +
                               t.album + "/" + file + ".mp3";
            static constexpr char kHex[] = "0123456789ABCDEF";
            std::string url = "file://";
            // Escapes byte by byte, so each byte of a multi-byte character gets its own escape:
            // "é" becomes %C3%A9, a space %20. The slash is kept because it separates the folders
            // of the path.
            for (char ch : path) {
                const auto c = static_cast<unsigned char>(ch);
                if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
                    url.push_back(ch);
                } else {
                    url.push_back('%');
                    url.push_back(kHex[c >> 4]);
                    url.push_back(kHex[c & 15]);
                }
            }
            t.location = std::move(url);
        }
        lib.tracks.push_back(std::move(t));
    }
    // Draws with repetition, so a list can hold the same track twice. For a library without tracks
    // it returns an empty list and never calls below(0).
    auto random_members = [&](int n) {
        std::vector<std::uint64_t> m;
        for (int k = 0; k < n && !lib.tracks.empty(); ++k)
            m.push_back(
                lib.tracks[static_cast<std::size_t>(r.below(static_cast<int>(lib.tracks.size())))]
                    .persistent_id);
        return m;
    };
    std::vector<std::uint64_t> all;
    for (const Track& t : lib.tracks)
        all.push_back(t.persistent_id);

    Playlist master{.persistent_id = 5, .name = "####!####", .master = true, .members = all};
    lib.playlists.push_back(master);
    lib.playlists.push_back(
        {.persistent_id = r.id(), .name = "Musique", .system_kind = 4, .members = all});
    lib.playlists.push_back(
        {.persistent_id = r.id(), .name = "Clips vidéo", .system_kind = 47, .members = {}});
    lib.playlists.push_back(
        {.persistent_id = r.id(), .name = "Téléchargé", .system_kind = 65, .members = all});
    // A folder holding a folder and two lists; each folder lists the union of its children.
    const std::uint64_t outer = r.id();
    // Both folder ids are drawn before any list is built, because the children store them as
    // parent_id.
    const std::uint64_t inner = r.id();
    Playlist a{.persistent_id = r.id(),
               .parent_id = inner,
               .name = "Warm-up été",
               .members = random_members(options.playlist_items)};
    Playlist b{.persistent_id = r.id(),
               .parent_id = outer,
               .name = "Peak 🎧",
               .members = random_members(options.playlist_items)};
    Playlist inner_folder{.persistent_id = inner,
                          .parent_id = outer,
                          .name = "Soirées",
                          .folder = true,
                          .members = a.members};
    Playlist outer_folder{
        .persistent_id = outer, .name = "Dossier Été", .folder = true, .members = a.members};
    // The lists are joined end to end and repeats are kept: with the default 40 items each, the
    // outer folder has 80 entries. It must include the tracks of list a, which is its grandchild
    // through the inner folder.
    outer_folder.members.insert(outer_folder.members.end(), b.members.begin(), b.members.end());
    // Parents are stored ahead of their children, and both outputs keep this order.
    lib.playlists.push_back(outer_folder);
    lib.playlists.push_back(inner_folder);
    lib.playlists.push_back(a);
    lib.playlists.push_back(b);
    for (int p = 0; p < options.playlists; ++p) {
        lib.playlists.push_back({.persistent_id = r.id(),
                                 .name = "Set " + pick(kWords) + " " + std::to_string(p),
                                 .members = random_members(options.playlist_items)});
    }
    lib.playlists.push_back({.persistent_id = r.id(),
                             .name = "Mis en favoris",
                             .smart = true,
                             .members = random_members(3)});
    lib.playlists.push_back({.persistent_id = r.id(), .name = "Vide", .members = {}});
    return lib;
}

// The inflated payload of a library.
inline std::string payload(const Library& lib, const PayloadOptions& o = {}) {
    using namespace detail;
    std::string out;
    std::string header_copy = outer_header(0);
    out += section(3, header_copy, o.long_lengths);
    out += section(6, std::string(194, '\0').replace(0, 4, "plma"), o.long_lengths);
    out += section(4, list("lama", 48, {}), o.long_lengths);
    out += section(5, list("lAma", 100, {}), o.long_lengths);
    // Standing before the tracks, this section makes a reader that stops at a kind it does not
    // know lose both the tracks and the playlists.
    if (o.unknown_section) out += section(8, std::string(40, 'u'), o.long_lengths);
    std::vector<std::string> tracks;
    tracks.reserve(lib.tracks.size());
    for (const Track& t : lib.tracks)
        tracks.push_back(track_item(t));
    out += section(1, list("ltma", 92, tracks), o.long_lengths);
    // The track bytes are already copied into `out`, so the separate strings are released before
    // the playlists are built, which keeps peak memory lower for large libraries.
    tracks = {};
    std::vector<std::string> lists;
    for (const Playlist& p : lib.playlists)
        lists.push_back(playlist_item(p, o));
    out += section(2, list("lPma", 92, lists), o.long_lengths);
    return out;
}

// zlib stream of `data` (level 1, as the Music application's "78 01").
inline std::string compress(std::string_view data) {
    // compressBound gives the worst-case size, so the buffer cannot be too small. compress2 reads
    // `size` as the capacity and sets it to the bytes written, hence the resize afterwards.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  1) != Z_OK)
        throw std::runtime_error("compress2");
    out.resize(size);
    return out;
}

// A library file of a compressed body: the header, the first min(cap, body) bytes rounded down
// to 16 encrypted with `key`.
inline std::string seal_compressed(std::string_view compressed, std::string_view key = kKey) {
    std::string file = detail::outer_header(static_cast<std::uint32_t>(160 + compressed.size()));
    std::string body(compressed);
    // Only whole 16-byte blocks are encrypted. A body of 1,000 bytes has 992 encrypted and its
    // last 8 left plain; one longer than the cap has everything after byte 102,400 left plain.
    const std::size_t n = std::min<std::size_t>(kCap, body.size()) / 16 * 16;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    // OpenSSL reads 16 bytes from the key pointer and is not told a length, so a key passed by a
    // caller must have at least that many.
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    // Without padding the output is as long as the input. That allows encrypting in place, keeps
    // the length already written in the header true, and leaves nothing for a final call to add.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int len = 0;
    auto* p = reinterpret_cast<unsigned char*>(body.data());
    EVP_EncryptUpdate(ctx.get(), p, &len, p, static_cast<int>(n));
    return file + body;
}

inline std::string seal(std::string_view payload_bytes, std::string_view key = kKey) {
    return seal_compressed(compress(payload_bytes), key);
}

inline std::string library_file(const Library& lib, const PayloadOptions& o = {}) {
    return seal(payload(lib, o));
}

namespace detail {

// Pads to 16 upper-case digits, so the master list's id 5 reads 0000000000000005. The binary file
// stores the same id as eight bytes, low byte first.
inline std::string hex16(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace detail

// The XML export the Music application writes of the same library: keys left out where the
// library file holds 0 or nothing, store items without "Location".
inline std::string xml_export(const Library& lib) {
    using detail::hex16;
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Major Version</key><integer>1</integer>\n"
        "\t<key>Application Version</key><string>1.5.6.11</string>\n"
        "\t<key>Tracks</key>\n\t<dict>\n";
    // The value is inserted as it stands, so it must already be markup: strings go through text(),
    // which escapes them, and numbers through integer().
    auto field = [&](std::string_view k, const std::string& value) {
        out += "\t\t\t<key>" + std::string(k) + "</key>" + value + "\n";
    };
    auto integer = [](std::uint64_t v) { return "<integer>" + std::to_string(v) + "</integer>"; };
    auto text = [](std::string_view v) { return "<string>" + xml_escaped(v) + "</string>"; };
    // Track ids exist only in the XML and run 500, 502, 504 and so on in library order. The
    // playlists below refer to them, while the binary file refers to tracks by persistent id.
    const int first_id = 500;
    std::unordered_map<std::uint64_t, int> track_ids;
    for (std::size_t i = 0; i < lib.tracks.size(); ++i) {
        const Track& t = lib.tracks[i];
        const int id = first_id + 2 * static_cast<int>(i);
        track_ids.emplace(t.persistent_id, id);
        out += "\t\t<key>" + std::to_string(id) + "</key>\n\t\t<dict>\n";
        field("Track ID", integer(static_cast<std::uint64_t>(id)));
        if (!t.title.empty()) field("Name", text(t.title));
        if (!t.artist.empty()) field("Artist", text(t.artist));
        if (!t.album.empty()) field("Album", text(t.album));
        if (!t.genre.empty()) field("Genre", text(t.genre));
        field("Total Time", integer(t.duration_ms));
        if (t.year != 0) field("Year", integer(t.year));
        if (t.bpm != 0) field("BPM", integer(t.bpm));
        if (t.plays != 0) field("Play Count", integer(t.plays));
        if (t.rating != 0) field("Rating", integer(t.rating));
        field("Persistent ID", text(hex16(t.persistent_id)));
        field("Track Type", text(t.location.empty() ? "Remote" : "File"));
        if (!t.location.empty()) field("Location", text(t.location));
        out += "\t\t</dict>\n";
    }
    out += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";
    for (const Playlist& p : lib.playlists) {
        out += "\t\t<dict>\n";
        field("Name", text(p.name));
        if (p.master) field("Master", "<true/>");
        if (p.system_kind != 0) field("Distinguished Kind", integer(p.system_kind));
        field("Playlist Persistent ID", text(hex16(p.persistent_id)));
        if (p.parent_id != 0) field("Parent Persistent ID", text(hex16(p.parent_id)));
        if (p.folder) field("Folder", "<true/>");
        if (p.smart) field("Smart Info", "<data>AQEAAw==</data>");
        // An empty list gets no "Playlist Items" key at all, rather than an empty array.
        if (!p.members.empty()) {
            out += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
            for (std::uint64_t m : p.members) {
                // at() throws std::out_of_range for a member that is no track of the library,
                // whereas playlist_item() writes such an id without looking it up. A library with
                // dangling members can therefore be sealed but not exported.
                out += "\t\t\t\t<dict><key>Track ID</key><integer>" +
                       std::to_string(track_ids.at(m)) + "</integer></dict>\n";
            }
            out += "\t\t\t</array>\n";
        }
        out += "\t\t</dict>\n";
    }
    out += "\t</array>\n</dict>\n</plist>\n";
    return out;
}

}  // namespace vorlo::gen::musicdb
