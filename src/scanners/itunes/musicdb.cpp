#include "scanners/itunes/musicdb.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/bytes.h"
#include "core/text.h"

namespace vorlo::itunes::musicdb {

namespace {

constexpr std::string_view kOuterTag = "hfma";
constexpr std::string_view kSectionTag = "hsma";
constexpr std::string_view kBlockTag = "boma";
constexpr std::size_t kSectionFixed = 24;  // tag, header length, length, kind, 64-bit length
constexpr std::size_t kListFixed = 12;     // tag, header length, item count
constexpr std::size_t kItemFixed = 16;     // tag, header length, length, block count
constexpr std::size_t kBlockFixed = 20;    // tag, 20, length, subtype, (reserved)
constexpr std::size_t kTextStart = 36;
constexpr std::size_t kExamplesKept = 3;

// Header fields.
constexpr std::size_t kHeaderLengthAt = 4;
constexpr std::size_t kFileLengthAt = 8;
constexpr std::size_t kCapAt = 84;

// Section kinds.
constexpr std::uint32_t kTracksSection = 1;
constexpr std::uint32_t kPlaylistsSection = 2;

// Track item fields.
constexpr std::size_t kTrackIdAt = 16;
constexpr std::size_t kTrackRatingAt = 65;
constexpr std::size_t kTrackBpmAt = 82;
constexpr std::size_t kTrackYearAt = 168;
// Track blocks.
constexpr std::uint32_t kNumbersBlock = 0x01;
constexpr std::uint32_t kTitleBlock = 0x02;
constexpr std::uint32_t kAlbumBlock = 0x03;
constexpr std::uint32_t kArtistBlock = 0x04;
constexpr std::uint32_t kGenreBlock = 0x05;
constexpr std::uint32_t kLocationBlock = 0x0B;
constexpr std::uint32_t kPlaysBlock = 0x17;
constexpr std::size_t kDurationAt = 176;
constexpr std::size_t kPlayCountAt = 32;

// Playlist item fields.
constexpr std::size_t kListIdAt = 30;
constexpr std::size_t kMasterAt = 44;
constexpr std::size_t kFolderAt = 49;
constexpr std::size_t kParentAt = 50;
constexpr std::size_t kSystemKindAt = 79;
// Playlist blocks.
constexpr std::uint32_t kNameBlock = 0xC8;
constexpr std::uint32_t kMemberBlock = 0xCE;
constexpr std::size_t kMemberIdAt = 40;
constexpr std::uint32_t kNewMemberBlock = 0xDA;
constexpr std::size_t kNewMemberIdAt = 36;

// Blocks known and deliberately not read: the kind, comment, composer, grouping, album artist and
// sort names, the file's bookmark; the smart list's rules and options.
bool known_unread_track_block(std::uint32_t subtype) {
    switch (subtype) {
        case 0x06:
        case 0x08:
        case 0x0C:
        case 0x0E:
        case 0x1B:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x42:
            return true;
        default:
            return false;
    }
}

bool known_unread_playlist_block(std::uint32_t subtype) {
    return subtype == 0xC9 || subtype == 0xCA;
}

// Sections known and not read: the header copy, albums, artists, library information.
bool known_unread_section(std::uint32_t kind) {
    return kind == 3 || kind == 4 || kind == 5 || kind == 6;
}

std::uint32_t u32_at(std::string_view s, std::size_t at) {
    return load_le32(s.data() + at);
}
std::uint64_t u64_at(std::string_view s, std::size_t at) {
    return load_le(s.data() + at, 8);
}
std::uint16_t u16_at(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>(load_le(s.data() + at, 2));
}

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

std::string tag_text(std::string_view tag) {
    std::string out;
    for (char c : tag.substr(0, 4)) {
        const auto u = static_cast<unsigned char>(c);
        out += (u >= 0x20 && u < 0x7F) ? c : '?';
    }
    return out;
}

class Failed {};  // thrown inside the walk once `failure` is set

// The walk over the payload; each function reads one level and checks every length it uses
// against what is left of its container.
class Walker {
  public:
    Walker(std::string_view payload, ReadFailure* failure) : payload_(payload), failure_(failure) {}

    Library run() {
        std::size_t at = 0;
        bool tracks_seen = false;
        while (at < payload_.size()) {
            const std::string_view left = payload_.substr(at);
            if (left.size() < kSectionFixed) {
                fail(true, "section tronquée à l'octet " + std::to_string(at) + " (" +
                               std::to_string(left.size()) + " octets restants)");
            }
            if (left.substr(0, 4) != kSectionTag) {
                fail(false, "bloc « " + tag_text(left) + " » à l'octet " + std::to_string(at) +
                                " au lieu d'une section");
            }
            const std::uint32_t header = u32_at(left, 4);
            std::uint64_t length = u32_at(left, 8);
            if (length == 0) length = u64_at(left, 16);
            const std::uint32_t kind = u32_at(left, 12);
            if (header < kSectionFixed || header > left.size()) {
                fail(true, "la section à l'octet " + std::to_string(at) +
                               " annonce un en-tête de " + std::to_string(header) + " octets");
            }
            if (length < header || length > left.size()) {
                fail(true, "la section à l'octet " + std::to_string(at) + " annonce " +
                               std::to_string(length) + " octets, il en reste " +
                               std::to_string(left.size()));
            }
            const std::string_view content = left.substr(header, length - header);
            section_at_ = at + header;
            if (kind == kTracksSection) {
                read_list(content, "ltma", "itma", true);
                tracks_seen = true;
            } else if (kind == kPlaylistsSection) {
                read_list(content, "lPma", "lpma", false);
            } else if (!known_unread_section(kind)) {
                ++library_.unknown_sections;
                example("section " + std::to_string(kind));
            }
            at += length;
        }
        if (!tracks_seen) fail(false, "aucune section de pistes");
        return std::move(library_);
    }

  private:
    [[noreturn]] void fail(bool damaged, std::string reason) {
        if (failure_ != nullptr) *failure_ = ReadFailure{damaged, std::move(reason)};
        throw Failed{};
    }

    void example(std::string text) {
        if (library_.unknown_examples.size() < kExamplesKept &&
            std::find(library_.unknown_examples.begin(), library_.unknown_examples.end(), text) ==
                library_.unknown_examples.end()) {
            library_.unknown_examples.push_back(std::move(text));
        }
    }

    void unknown_block(std::string text) {
        ++library_.unknown_blocks;
        example(std::move(text));
    }

    std::string where(std::size_t offset) const { return std::to_string(section_at_ + offset); }

    void read_list(std::string_view content, std::string_view list_tag, std::string_view item_tag,
                   bool tracks) {
        if (content.size() < kListFixed) {
            fail(true, "liste « " + std::string(list_tag) + " » tronquée à l'octet " + where(0));
        }
        if (content.substr(0, 4) != list_tag) {
            fail(false, "bloc « " + tag_text(content) + " » à l'octet " + where(0) +
                            " au lieu de « " + std::string(list_tag) + " »");
        }
        const std::uint32_t header = u32_at(content, 4);
        const std::uint32_t count = u32_at(content, 8);
        if (header < kListFixed || header > content.size()) {
            fail(true, "la liste « " + std::string(list_tag) + " » annonce un en-tête de " +
                           std::to_string(header) + " octets, il en reste " +
                           std::to_string(content.size()));
        }
        // Every item takes at least kItemFixed bytes: a count the content can't hold fails below,
        // before anything is reserved for it.
        const std::size_t fits = (content.size() - header) / kItemFixed;
        if (tracks) {
            library_.tracks.reserve(std::min<std::size_t>(count, fits));
        } else {
            library_.playlists.reserve(std::min<std::size_t>(count, fits));
        }
        std::size_t at = header;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string_view left = content.substr(at);
            if (left.size() < kItemFixed) {
                fail(true, "l'élément " + std::to_string(i + 1) + " sur " + std::to_string(count) +
                               " de « " + std::string(list_tag) + " » dépasse la section (octet " +
                               where(at) + ")");
            }
            const std::uint32_t item_header = u32_at(left, 4);
            const std::uint32_t length = u32_at(left, 8);
            if (item_header < kItemFixed || item_header > length || length > left.size()) {
                fail(true, "l'élément « " + tag_text(left) + " » à l'octet " + where(at) +
                               " annonce " + std::to_string(length) + " octets (en-tête " +
                               std::to_string(item_header) + "), il en reste " +
                               std::to_string(left.size()));
            }
            const std::string_view item = left.substr(0, length);
            if (item.substr(0, 4) != item_tag) {
                unknown_block("élément « " + tag_text(item) + " »");
            } else if (tracks) {
                read_track(item, item_header, at);
            } else {
                read_playlist(item, item_header, at);
            }
            at += length;
        }
    }

    // Calls `block(subtype, bytes)` for each block of an item.
    template <class F>
    void for_each_block(std::string_view item, std::uint32_t header, std::size_t item_at,
                        F&& block) {
        const std::uint32_t count = u32_at(item, 12);
        std::size_t at = header;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string_view left = item.substr(at);
            if (left.size() < kBlockFixed) {
                fail(true, "le bloc " + std::to_string(i + 1) + " sur " + std::to_string(count) +
                               " de l'élément à l'octet " + where(item_at) + " dépasse l'élément");
            }
            if (left.substr(0, 4) != kBlockTag) {
                fail(false, "bloc « " + tag_text(left) + " » à l'octet " + where(item_at + at) +
                                " au lieu de « boma »");
            }
            const std::uint32_t length = u32_at(left, 8);
            if (length < kBlockFixed || length > left.size()) {
                fail(true, "le bloc à l'octet " + where(item_at + at) + " annonce " +
                               std::to_string(length) + " octets, il en reste " +
                               std::to_string(left.size()));
            }
            block(u32_at(left, 12), left.substr(0, length), item_at + at);
            at += length;
        }
    }

    // The text of a text block, converted to UTF-8; nothing (and the block counted) when the
    // block is not a text block. Fails on a text that is not valid in its encoding.
    std::optional<std::string> text_of(std::uint32_t subtype, std::string_view block,
                                       std::size_t block_at) {
        if (block.size() >= kTextStart) {
            const std::uint32_t encoding = u32_at(block, 20);
            const std::uint64_t length = u32_at(block, 24);
            if (length + kTextStart == block.size() && (encoding == 1 || encoding == 2)) {
                const std::string_view bytes = block.substr(kTextStart);
                if (encoding == 2) {
                    if (const auto bad = find_invalid_utf8(bytes)) {
                        fail(true, "texte UTF-8 invalide dans le bloc " + hex(subtype) +
                                       " à l'octet " + where(block_at) + " (octet " +
                                       std::to_string(*bad) + " du texte)");
                    }
                    return std::string(bytes);
                }
                return utf16le(subtype, bytes, block_at);
            }
        }
        unknown_block("bloc " + hex(subtype) + " qui n'est pas un texte");
        return std::nullopt;
    }

    std::string utf16le(std::uint32_t subtype, std::string_view bytes, std::size_t block_at) {
        const auto bad = [&](std::size_t at) {
            fail(true, "texte UTF-16 invalide dans le bloc " + hex(subtype) + " à l'octet " +
                           where(block_at) + " (octet " + std::to_string(at) + " du texte)");
        };
        if (bytes.size() % 2 != 0) bad(bytes.size() - 1);
        std::string out;
        out.reserve(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            const char32_t u = u16_at(bytes, i);
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (i + 4 > bytes.size()) bad(i);
                const char32_t v = u16_at(bytes, i + 2);
                if (v < 0xDC00 || v > 0xDFFF) bad(i);
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                bad(i);
            } else {
                append_utf8(out, u);
            }
        }
        return out;
    }

    void read_track(std::string_view item, std::uint32_t header, std::size_t item_at) {
        Track t;
        const std::string_view fixed = item.substr(0, header);
        if (fixed.size() >= kTrackIdAt + 8) t.persistent_id = u64_at(fixed, kTrackIdAt);
        if (fixed.size() > kTrackRatingAt)
            t.rating = static_cast<std::uint8_t>(fixed[kTrackRatingAt]);
        if (fixed.size() >= kTrackBpmAt + 2) t.bpm = u16_at(fixed, kTrackBpmAt);
        if (fixed.size() >= kTrackYearAt + 4) t.year = u32_at(fixed, kTrackYearAt);
        for_each_block(item, header, item_at,
                       [&](std::uint32_t subtype, std::string_view block, std::size_t at) {
                           switch (subtype) {
                               case kTitleBlock:
                                   t.title = text_of(subtype, block, at);
                                   break;
                               case kAlbumBlock:
                                   t.album = text_of(subtype, block, at);
                                   break;
                               case kArtistBlock:
                                   t.artist = text_of(subtype, block, at);
                                   break;
                               case kGenreBlock:
                                   t.genre = text_of(subtype, block, at);
                                   break;
                               case kLocationBlock:
                                   t.location = text_of(subtype, block, at);
                                   break;
                               case kNumbersBlock:
                                   if (block.size() >= kDurationAt + 4)
                                       t.duration_ms = u32_at(block, kDurationAt);
                                   break;
                               case kPlaysBlock:
                                   if (block.size() >= kPlayCountAt + 4)
                                       t.plays = u32_at(block, kPlayCountAt);
                                   break;
                               default:
                                   if (!known_unread_track_block(subtype))
                                       unknown_block("bloc " + hex(subtype));
                           }
                       });
        library_.tracks.push_back(std::move(t));
    }

    void read_playlist(std::string_view item, std::uint32_t header, std::size_t item_at) {
        Playlist p;
        const std::string_view fixed = item.substr(0, header);
        if (fixed.size() >= kListIdAt + 8) p.persistent_id = u64_at(fixed, kListIdAt);
        if (fixed.size() > kMasterAt) p.master = fixed[kMasterAt] == 1;
        if (fixed.size() > kFolderAt) p.folder = fixed[kFolderAt] == 1;
        if (fixed.size() >= kParentAt + 8) p.parent_id = u64_at(fixed, kParentAt);
        if (fixed.size() >= kSystemKindAt + 2) p.system_kind = u16_at(fixed, kSystemKindAt);
        for_each_block(item, header, item_at,
                       [&](std::uint32_t subtype, std::string_view block, std::size_t at) {
                           switch (subtype) {
                               case kNameBlock:
                                   p.name = text_of(subtype, block, at);
                                   break;
                               case kMemberBlock:
                                   if (block.size() >= kMemberIdAt + 8) {
                                       p.members.push_back(u64_at(block, kMemberIdAt));
                                   } else {
                                       unknown_block("membre trop court");
                                   }
                                   break;
                               case kNewMemberBlock:
                                   if (block.size() >= kNewMemberIdAt + 8) {
                                       p.members.push_back(u64_at(block, kNewMemberIdAt));
                                   } else {
                                       unknown_block("membre trop court");
                                   }
                                   break;
                               default:
                                   if (!known_unread_playlist_block(subtype))
                                       unknown_block("bloc " + hex(subtype));
                           }
                       });
        library_.playlists.push_back(std::move(p));
    }

    std::string_view payload_;
    ReadFailure* failure_;
    std::size_t section_at_ = 0;
    Library library_;
};

void set(ReadFailure* failure, bool damaged, std::string reason) {
    if (failure != nullptr) *failure = ReadFailure{damaged, std::move(reason)};
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Decrypts `n` bytes (a multiple of 16) in place.
bool decrypt_in_place(unsigned char* bytes, std::size_t n, std::string_view key) {
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::size_t done = 0;
    constexpr std::size_t kStep = std::size_t{1} << 30;  // EVP counts in int
    while (done < n) {
        const std::size_t step = std::min(kStep, n - done);
        int out = 0;
        if (EVP_DecryptUpdate(ctx.get(), bytes + done, &out, bytes + done,
                              static_cast<int>(step)) != 1)
            return false;
        done += step;
    }
    return true;
}

struct InflateEnd {
    void operator()(z_stream* z) const { inflateEnd(z); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

Payload::Payload(Payload&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Payload& Payload::operator=(Payload&& other) noexcept {
    if (this != &other) {
        std::free(bytes_);
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

Payload::~Payload() {
    std::free(bytes_);
}

bool Payload::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    // realloc moves the pages of a large block instead of copying them.
    void* grown = std::realloc(bytes_, capacity);
    if (grown == nullptr) return false;
    bytes_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
}

std::string library_key() {
    if (const char* v = std::getenv("VORLO_MUSICDB_KEY"); v != nullptr && *v != '\0') return v;
    return std::string(kDefaultKey);
}

std::optional<std::string> header_problem(std::string_view head, std::uint64_t file_size) {
    if (head.size() < kMinHeaderSize) {
        return "fichier trop court pour son en-tête (" + std::to_string(head.size()) +
               " octets sur " + std::to_string(kMinHeaderSize) + ")";
    }
    if (head.substr(0, 4) != kOuterTag) {
        return "ne commence pas par « hfma » (« " + tag_text(head) + " »)";
    }
    const std::uint32_t header = u32_at(head, kHeaderLengthAt);
    const std::uint32_t stated = u32_at(head, kFileLengthAt);
    if (header < kMinHeaderSize || header > file_size) {
        return "en-tête de " + std::to_string(header) + " octets annoncé pour un fichier de " +
               std::to_string(file_size);
    }
    if (stated != file_size) {
        return "l'en-tête annonce " + std::to_string(stated) + " octets, le fichier en a " +
               std::to_string(file_size) + " (tronqué ou en cours d'écriture)";
    }
    return std::nullopt;
}

std::optional<Payload> payload_of(std::string& file, std::string_view key, ReadFailure* failure) {
    if (auto problem = header_problem(file, file.size())) {
        set(failure, true, std::move(*problem));
        return std::nullopt;
    }
    if (key.size() != kKeySize) {
        set(failure, false,
            "la clé de déchiffrement n'a pas " + std::to_string(kKeySize) + " octets");
        return std::nullopt;
    }
    const std::size_t start = u32_at(file, kHeaderLengthAt);
    const std::size_t body = file.size() - start;
    const std::size_t cap = u32_at(file, kCapAt);
    const std::size_t encrypted = std::min(cap, body) / 16 * 16;
    auto* bytes = reinterpret_cast<unsigned char*>(file.data()) + start;
    if (!decrypt_in_place(bytes, encrypted, key)) {
        set(failure, false, "le déchiffrement a échoué");
        return std::nullopt;
    }
    // A zlib header: method 8, a checksum that divides by 31. Anything else after decryption is
    // a wrong key (or a body that is not the known layout).
    if (body < 2 || (bytes[0] & 0x0F) != 8 || ((bytes[0] << 8) | bytes[1]) % 31 != 0) {
        set(failure, true,
            "le corps déchiffré ne commence pas par un flux zlib (clé incorrecte ou fichier "
            "endommagé)");
        return std::nullopt;
    }

    const std::uint64_t bound = std::min<std::uint64_t>(
        kMaxPayload, std::max<std::uint64_t>(std::uint64_t{1} << 20, body * kMaxInflateRatio));
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        set(failure, false, "zlib ne démarre pas");
        return std::nullopt;
    }
    const std::unique_ptr<z_stream, InflateEnd> end(&z);
    Payload out;
    // A real library inflates 4 to 5 times: room for that at once, grown by half when short.
    if (!out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bound, body * 5 + 4096)))) {
        set(failure, false, "mémoire insuffisante pour décompresser la bibliothèque");
        return std::nullopt;
    }
    std::size_t fed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (out.room() == 0) {
            if (out.size() >= bound) {
                set(failure, true,
                    "la bibliothèque décompressée dépasse " + std::to_string(bound) + " octets (" +
                        std::to_string(kMaxInflateRatio) + " fois le corps du fichier)");
                return std::nullopt;
            }
            const std::uint64_t next =
                std::min<std::uint64_t>(bound, out.size() + out.size() / 2 + 4096);
            if (!out.reserve(static_cast<std::size_t>(next))) {
                set(failure, false, "mémoire insuffisante pour décompresser la bibliothèque");
                return std::nullopt;
            }
        }
        constexpr std::size_t kMaxStep = std::numeric_limits<uInt>::max();
        const std::size_t in_step = std::min(kMaxStep, body - fed);
        const std::size_t out_step = std::min(kMaxStep, out.room());
        z.next_in = bytes + fed;
        z.avail_in = static_cast<uInt>(in_step);
        z.next_out = reinterpret_cast<Bytef*>(out.end());
        z.avail_out = static_cast<uInt>(out_step);
        status = inflate(&z, Z_NO_FLUSH);
        fed += in_step - z.avail_in;
        out.grew(out_step - z.avail_out);
        if (status == Z_STREAM_END) break;
        if (status == Z_BUF_ERROR && z.avail_out != 0 && fed == body) {
            set(failure, true,
                "le flux zlib s'arrête avant sa fin (fichier tronqué après " +
                    std::to_string(out.size()) + " octets décompressés)");
            return std::nullopt;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            set(failure, true,
                std::string("flux zlib endommagé (") + (z.msg != nullptr ? z.msg : "erreur") +
                    ") après " + std::to_string(out.size()) + " octets décompressés");
            return std::nullopt;
        }
    }
    if (fed != body) {
        set(failure, true,
            std::to_string(body - fed) + " octets après la fin du flux zlib (fichier endommagé)");
        return std::nullopt;
    }
    file.clear();
    file.shrink_to_fit();
    return out;
}

std::optional<Library> read_sections(std::string_view payload, ReadFailure* failure) {
    try {
        return Walker(payload, failure).run();
    } catch (const Failed&) {
        return std::nullopt;
    }
}

std::optional<Library> read_library(std::string file, std::string_view key, ReadFailure* failure) {
    std::optional<Payload> payload = payload_of(file, key, failure);
    if (!payload) return std::nullopt;
    return read_sections(payload->view(), failure);
}

}  // namespace vorlo::itunes::musicdb
