#include "scanners/serato/id3.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/bytes.h"
#include "core/input_limits.h"
#include "core/paths.h"
#include "core/text.h"

namespace vorlo::serato {
namespace {

using u64 = std::uint64_t;

constexpr std::size_t kWindowSize = 8192;
// Enough for the fields before a GEOB frame's object in practice (Serato: about 45 bytes).
constexpr std::size_t kDescriptionPeek = 256;
// No encapsulated object that matters comes near this; a frame claiming more is not read.
constexpr std::size_t kMaxInflatedSize = 64u << 20;

bool is_syncsafe(const char* p) {
    return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0;
}

std::uint32_t syncsafe32(const char* p) {
    return (static_cast<std::uint32_t>(p[0] & 0x7F) << 21) |
           (static_cast<std::uint32_t>(p[1] & 0x7F) << 14) |
           (static_cast<std::uint32_t>(p[2] & 0x7F) << 7) | static_cast<std::uint32_t>(p[3] & 0x7F);
}

bool is_frame_id(std::string_view id) {
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Reads from an open file with pread.
class FileSource {
  public:
    explicit FileSource(int fd) : fd_(fd) {}
    std::size_t read(u64 pos, char* out, std::size_t n) const {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(pos + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (r == 0) break;
            done += static_cast<std::size_t>(r);
        }
        return done;
    }

  private:
    int fd_;
};

class MemorySource {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::size_t read(u64 pos, char* out, std::size_t n) const {
        if (pos >= bytes_.size()) return 0;
        const std::size_t k =
            std::min<std::size_t>(n, bytes_.size() - static_cast<std::size_t>(pos));
        std::memcpy(out, bytes_.data() + pos, k);
        return k;
    }

  private:
    std::string_view bytes_;
};

// Reads through a window of a few KB so that runs of small frame headers and frames cost one read,
// bounded by the end of the tag.
template <class Source>
class TagReader {
  public:
    TagReader(const Source& source, u64 end) : source_(source), end_(end) {}

    // A view of [pos, pos + n) when all of it lies before the end and could be read (n must not
    // exceed the window size).
    std::optional<std::string_view> view(u64 pos, std::size_t n) {
        if (pos > end_ || n > end_ - pos) return std::nullopt;
        if (pos < window_pos_ || pos + n > window_pos_ + window_.size()) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<u64>(std::max(n, kWindowSize), end_ - pos));
            window_.resize(want);
            window_.resize(source_.read(pos, window_.data(), want));
            window_pos_ = pos;
            if (window_.size() < n) return std::nullopt;
        }
        return std::string_view(window_).substr(static_cast<std::size_t>(pos - window_pos_), n);
    }

    // The bytes [pos, pos + n), copied; nothing when they are not all there.
    std::optional<std::string> bytes(u64 pos, std::size_t n) {
        if (pos > end_ || n > end_ - pos) return std::nullopt;
        std::string out(n, '\0');
        std::size_t done = 0;
        if (pos >= window_pos_ && pos < window_pos_ + window_.size()) {
            done = std::min<std::size_t>(
                n, window_.size() - static_cast<std::size_t>(pos - window_pos_));
            std::memcpy(out.data(), window_.data() + (pos - window_pos_), done);
        }
        if (done < n && source_.read(pos + done, out.data() + done, n - done) != n - done) {
            return std::nullopt;
        }
        return out;
    }

  private:
    const Source& source_;
    u64 end_;
    std::string window_;
    u64 window_pos_ = 0;
};

std::optional<std::string> inflate_all(std::string_view compressed, std::size_t expected) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    std::string out;
    // The stated size is a hint only; the buffer grows as the data really inflates.
    out.resize(std::clamp<std::size_t>(expected, 64, std::size_t{1} << 20));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    zs.avail_in = static_cast<uInt>(
        std::min<std::size_t>(compressed.size(), std::numeric_limits<uInt>::max()));
    std::size_t produced = 0;
    int rc = Z_OK;
    while (true) {
        if (produced == out.size()) {
            if (out.size() >= kMaxInflatedSize) break;
            out.resize(std::min(out.size() * 2, kMaxInflatedSize));
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(out.size() - produced);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced = out.size() - zs.avail_out;
        if (rc != Z_OK) break;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(produced);
    return out;
}

// A text field of a frame in the given ID3 text encoding, from `pos` up to its terminator (one
// NUL, or two at an even distance for UTF-16). Moves `pos` past the terminator.
std::optional<std::string_view> text_field(std::string_view data, std::size_t& pos, char encoding) {
    const bool wide = encoding == 1 || encoding == 2;
    std::size_t end = pos;
    if (wide) {
        while (end + 1 < data.size() && (data[end] != 0 || data[end + 1] != 0))
            end += 2;
        if (end + 1 >= data.size()) return std::nullopt;
    } else {
        end = data.find('\0', pos);
        if (end == std::string_view::npos) return std::nullopt;
    }
    const std::string_view field = data.substr(pos, end - pos);
    pos = end + (wide ? 2 : 1);
    return field;
}

std::string decode_text(std::string_view bytes, char encoding) {
    switch (encoding) {
        case 0: {
            std::string out;
            for (char c : bytes)
                append_utf8(out, static_cast<unsigned char>(c));
            return out;
        }
        case 1:
            if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
                std::string swapped(bytes.substr(2));
                for (std::size_t i = 0; i + 1 < swapped.size(); i += 2)
                    std::swap(swapped[i], swapped[i + 1]);
                return decode_utf16be_text(swapped);
            }
            if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF')
                bytes.remove_prefix(2);
            return decode_utf16be_text(bytes);
        case 2:
            return decode_utf16be_text(bytes);
        default:
            return decode_utf8_lossy(bytes);
    }
}

// Where the fields of a GEOB frame start; the description and the object's offset.
struct GeobLayout {
    std::string description;
    std::size_t object_offset = 0;
};

// Reads encoding, MIME type, file name and description from the start of GEOB frame data. Nothing
// when the prefix does not hold all of them.
std::optional<GeobLayout> geob_layout(std::string_view data) {
    if (data.empty()) return std::nullopt;
    const char encoding = data[0];
    if (encoding < 0 || encoding > 3) return std::nullopt;
    std::size_t pos = 1;
    if (!text_field(data, pos, 0)) return std::nullopt;         // MIME type, always Latin-1
    if (!text_field(data, pos, encoding)) return std::nullopt;  // file name
    const auto description = text_field(data, pos, encoding);
    if (!description) return std::nullopt;
    return GeobLayout{decode_text(*description, encoding), pos};
}

struct FrameFormat {
    bool unsynchronised = false;
    bool compressed = false;
    bool encrypted = false;
    std::size_t prefix = 0;       // bytes between the frame header and the frame's content
    bool size_in_prefix = false;  // the last 4 prefix bytes are a length (v2.4 data length)
};

FrameFormat frame_format(int major, unsigned char format_flags, bool tag_unsynchronised) {
    FrameFormat f;
    if (major == 3) {
        f.compressed = (format_flags & 0x80) != 0;
        f.encrypted = (format_flags & 0x40) != 0;
        if (f.compressed) f.prefix += 4;                // decompressed size
        if (f.encrypted) f.prefix += 1;                 // method
        if ((format_flags & 0x20) != 0) f.prefix += 1;  // group
    } else if (major == 4) {
        if ((format_flags & 0x40) != 0) f.prefix += 1;  // group
        f.compressed = (format_flags & 0x08) != 0;
        f.encrypted = (format_flags & 0x04) != 0;
        if (f.encrypted) f.prefix += 1;
        f.unsynchronised = tag_unsynchronised || (format_flags & 0x02) != 0;
        if ((format_flags & 0x01) != 0) {
            f.prefix += 4;
            f.size_in_prefix = true;
        }
    }
    return f;
}

enum class Outcome { NoMatch, Match };

// The content of one GEOB frame as stored (frame bytes after its header): whether it matches, and
// its object when it does.
Outcome decode_geob(std::string_view stored, const FrameFormat& f, std::string_view part,
                    std::string& object) {
    std::string resynced;
    if (f.unsynchronised) {
        resynced = resynchronise(stored);
        stored = resynced;
    }
    if (f.encrypted || stored.size() < f.prefix) return Outcome::NoMatch;
    std::size_t expected = 0;
    if (f.compressed && f.prefix >= 4) {
        const char* size_field = stored.data() + (f.size_in_prefix ? f.prefix - 4 : 0);
        expected = f.size_in_prefix ? syncsafe32(size_field) : load_be32(size_field);
    }
    std::string_view content = stored.substr(f.prefix);
    std::string inflated;
    if (f.compressed) {
        auto out = inflate_all(content, expected);
        if (!out) return Outcome::NoMatch;
        inflated = std::move(*out);
        content = inflated;
    }
    const auto layout = geob_layout(content);
    if (!layout || layout->description.find(part) == std::string::npos) return Outcome::NoMatch;
    object.assign(content.substr(layout->object_offset));
    return Outcome::Match;
}

// Walks the frames in [start, end) of the source.
template <class Source>
std::optional<std::string> walk_frames(const Source& source, u64 start, u64 end, int major,
                                       unsigned char tag_flags, bool frames_unsynchronised,
                                       std::string_view part) {
    TagReader<Source> reader(source, end);
    u64 pos = start;
    if (major >= 3 && (tag_flags & 0x40) != 0) {  // extended header
        const auto h = reader.view(pos, 4);
        if (!h) return std::nullopt;
        if (major == 3) {
            pos += 4 + static_cast<u64>(load_be32(h->data()));
        } else {
            if (!is_syncsafe(h->data())) return std::nullopt;
            const u64 size = syncsafe32(h->data());
            if (size < 6) return std::nullopt;
            pos += size;
        }
    }
    const std::size_t header_size = major == 2 ? 6 : 10;
    const std::size_t id_size = major == 2 ? 3 : 4;
    while (pos < end && end - pos >= header_size) {
        const auto h = reader.view(pos, header_size);
        if (!h) return std::nullopt;
        char header_bytes[10];
        std::memcpy(header_bytes, h->data(), header_size);  // the window may move below
        const std::string_view header(header_bytes, header_size);
        if (header[0] == '\0') return std::nullopt;  // padding
        const std::string_view id = header.substr(0, id_size);
        if (!is_frame_id(id)) return std::nullopt;
        u64 size = 0;
        unsigned char format_flags = 0;
        if (major == 2) {
            size = load_be24(header.data() + 3);
        } else if (major == 3) {
            size = load_be32(header.data() + 4);
            format_flags = static_cast<unsigned char>(header[9]);
        } else {
            format_flags = static_cast<unsigned char>(header[9]);
            const u64 plain = load_be32(header.data() + 4);
            if (!is_syncsafe(header.data() + 4)) {
                size = plain;
            } else {
                size = syncsafe32(header.data() + 4);
                // Some writers put plain integers in 2.4 frame headers. When the syncsafe
                // reading does not lead to the next frame and the plain one does, take the plain
                // one. A frame header is the best sign, then the exact end of the tag, then zero
                // bytes (padding, or zeros inside the frame's own data).
                if (size > 127 && size != plain) {
                    enum Landing { kNowhere, kZeros, kEnd, kFrame };
                    auto landing = [&](u64 s) {
                        const u64 next = pos + header_size + s;
                        if (next > end) return kNowhere;
                        if (next == end) return kEnd;
                        const std::size_t n =
                            static_cast<std::size_t>(std::min<u64>(4, end - next));
                        const auto v = reader.view(next, n);
                        if (!v) return kNowhere;
                        if (v->find_first_not_of('\0') == std::string_view::npos) return kZeros;
                        return n == 4 && is_frame_id(*v) ? kFrame : kNowhere;
                    };
                    const Landing as_syncsafe = landing(size);
                    if (as_syncsafe != kFrame && landing(plain) > as_syncsafe) size = plain;
                }
            }
        }
        const u64 data_start = pos + header_size;
        if (size == 0 || size > end - data_start) return std::nullopt;
        // A frame too large to be what is looked for is passed over unread.
        const bool is_geob = id == (major == 2 ? std::string_view("GEO") : "GEOB") &&
                             size <= input_limits::kId3TagPiece;
        if (is_geob) {
            const FrameFormat f = frame_format(major, format_flags, frames_unsynchronised);
            bool decided = false;
            if (!f.unsynchronised && !f.compressed && !f.encrypted && f.prefix <= size) {
                // Plain frame: its description lies in its first bytes; look there first, so
                // that frames passed over are not read further.
                for (const std::size_t peek : {kDescriptionPeek, kWindowSize}) {
                    const std::size_t head = static_cast<std::size_t>(std::min<u64>(size, peek));
                    const auto v = reader.view(data_start, head);
                    if (!v) return std::nullopt;
                    const auto layout = geob_layout(v->substr(f.prefix));
                    if (layout) {
                        decided = true;
                        if (layout->description.find(part) != std::string::npos) {
                            const u64 object_pos = data_start + f.prefix + layout->object_offset;
                            return reader.bytes(object_pos, static_cast<std::size_t>(
                                                                data_start + size - object_pos));
                        }
                        break;
                    }
                    if (head == size) {
                        decided = true;  // the whole frame was there and is not a GEOB
                        break;
                    }
                }
            }
            if (!decided) {
                const auto stored = reader.bytes(data_start, static_cast<std::size_t>(size));
                if (!stored) return std::nullopt;
                std::string object;
                if (decode_geob(*stored, f, part, object) == Outcome::Match) return object;
            }
        }
        pos = data_start + size;
    }
    return std::nullopt;
}

// `file_size` bounds every read and allocation, whatever the tag header claims.
template <class Source>
std::optional<std::string> find_in(const Source& source, u64 file_size, std::string_view part) {
    char header[10];
    if (source.read(0, header, 10) != 10) return std::nullopt;
    if (std::memcmp(header, "ID3", 3) != 0) return std::nullopt;
    const int major = header[3];
    if (major < 2 || major > 4 || header[4] == '\xFF') return std::nullopt;
    if (!is_syncsafe(header + 6)) return std::nullopt;
    const auto flags = static_cast<unsigned char>(header[5]);
    const u64 size =
        std::min<u64>(syncsafe32(header + 6), file_size - std::min<u64>(file_size, 10));
    if (major == 2 && (flags & 0x40) != 0) return std::nullopt;  // no known compression scheme
    const bool unsynchronised = (flags & 0x80) != 0;
    if (unsynchronised && major <= 3) {
        // The whole tag after its header is unsynchronised, frame sizes included: undo it first.
        if (size > input_limits::kId3TagPiece) return std::nullopt;
        std::string stored(static_cast<std::size_t>(size), '\0');
        stored.resize(source.read(10, stored.data(), stored.size()));
        const std::string tag = resynchronise(stored);
        return walk_frames(MemorySource(tag), 0, tag.size(), major, flags, false, part);
    }
    return walk_frames(source, 10, 10 + size, major, flags, unsynchronised && major == 4, part);
}

}  // namespace

std::string resynchronise(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == '\xFF' && i + 1 < bytes.size() && bytes[i + 1] == '\0') ++i;
    }
    return out;
}

std::optional<std::string> find_geob_object(const std::string& file_path,
                                            std::string_view description_part,
                                            std::string* open_error) {
    const auto cannot_open = [open_error](std::string why) -> std::optional<std::string> {
        if (open_error != nullptr) *open_error = std::move(why);
        return std::nullopt;
    };
    if (file_path.find('\0') != std::string::npos) return cannot_open("a NUL in its path");
    // A library can name any path: a device there must not even be opened.
    FileError error;
    const std::optional<OpenFile> file = open_regular_file(file_path, &error);
    if (!file) return cannot_open(error.reason);
    return find_in(FileSource(file->fd()), file->size(), description_part);
}

std::optional<std::string> find_geob_object_in(std::string_view file_bytes,
                                               std::string_view description_part) {
    return find_in(MemorySource(file_bytes), file_bytes.size(), description_part);
}

}  // namespace vorlo::serato
