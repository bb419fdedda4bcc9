#pragma once
// A small writer of djay records (FastCoder 3, "TSAF") for tests, the library generator and the
// benchmark. It writes what the decoder reads: little-endian numbers aligned to their size from the
// first byte of the blob, strings spelled out at their first use and referred to afterwards,
// object fields as value then key.

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorlo::djay_test {

class TsafWriter {
  public:
    TsafWriter() : out_(20, '\0') {}

    // --- Values
    void nil() { byte(0x00); }
    void boolean(bool b) { byte(b ? 0x0D : 0x0E); }
    void one() { byte(0x2D); }
    void zero() { byte(0x2E); }
    void i8(std::int8_t v) { number(0x0F, static_cast<std::uint8_t>(v)); }
    void i16(std::int16_t v) { number(0x10, static_cast<std::uint16_t>(v)); }
    void i32(std::int32_t v) { number(0x11, static_cast<std::uint32_t>(v)); }
    void i64(std::int64_t v) { number(0x12, static_cast<std::uint64_t>(v)); }
    void f32(float v) { number(0x13, std::bit_cast<std::uint32_t>(v)); }
    void f64(double v) { number(0x14, std::bit_cast<std::uint64_t>(v)); }
    void date1970(double seconds) {
        number(0x16, std::bit_cast<std::uint64_t>(seconds));
        ++objects_;
    }
    void date2001(double seconds) {
        number(0x30, std::bit_cast<std::uint64_t>(seconds));
        ++objects_;
    }
    // A string value: spelled out at its first use, a reference afterwards.
    void text(std::string_view s) {
        const auto it = strings_.find(std::string(s));
        if (it != strings_.end()) {
            string_ref(it->second);
            return;
        }
        new_text(s);
    }
    // A string spelled out whatever was written before (it takes a new index).
    void new_text(std::string_view s) {
        byte(0x08);
        out_.append(s);
        out_.push_back('\0');
        strings_.emplace(std::string(s), string_count_++);
    }
    void data(std::string_view bytes) {
        byte(0x15);
        pad(4);
        raw_u32(static_cast<std::uint32_t>(bytes.size()));
        out_.append(bytes);
        pad(4);
        ++objects_;
    }
    void url(std::string_view s) {
        byte(0x21);
        text(s);
        nil();
    }
    void string_ref(std::uint32_t index) { ref(0x05, index); }
    void object_ref(std::uint32_t index) { ref(0x02, index); }

    // --- Objects: begin_object(class), then value and key() pairs, then end_object().
    void begin_object(std::string_view class_name) {
        byte(0x2B);
        text(class_name);
    }
    void key(std::string_view name) { text(name); }
    void end_object() {
        byte(0x00);
        ++objects_;
    }
    // --- Collections: the type byte (0x09..0x0C, mutable 0x18..0x1B) and the count; the items
    // (dictionaries: value then key) follow.
    void begin_collection(std::uint8_t type, std::uint32_t count) {
        byte(type);
        pad(4);
        raw_u32(count);
        ++objects_;
    }
    void begin_set(std::uint32_t count) { begin_collection(0x0B, count); }
    void begin_array(std::uint32_t count) { begin_collection(0x0A, count); }

    // --- Raw bytes, for malformed records.
    void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
    void raw(std::string_view bytes) { out_.append(bytes); }
    std::size_t size() const { return out_.size(); }

    // The blob: the header (TSAF, version 3.3, object, class and string counts) and the values.
    std::string finish() const {
        std::string blob = out_;
        blob.replace(0, 4, "TSAF");
        put(blob, 4, 3, 2);
        put(blob, 6, 3, 2);
        put(blob, 8, objects_, 4);
        put(blob, 12, 0, 4);
        put(blob, 16, string_count_, 4);
        return blob;
    }

  private:
    static void put(std::string& s, std::size_t at, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i)
            s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void pad(std::size_t size) {
        while (out_.size() % size != 0)
            out_.push_back('\0');
    }
    void raw_u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    template <class U>
    void number(std::uint8_t type, U v) {
        byte(type);
        pad(sizeof(U));
        for (std::size_t i = 0; i < sizeof(U); ++i)
            out_.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
    }
    void ref(std::uint8_t base, std::uint32_t index) {
        if (index <= 0xFF) {
            number(base, static_cast<std::uint8_t>(index));
        } else if (index <= 0xFFFF) {
            number(static_cast<std::uint8_t>(base + 1), static_cast<std::uint16_t>(index));
        } else {
            number(static_cast<std::uint8_t>(base + 2), index);
        }
    }

    std::string out_;
    std::map<std::string, std::uint32_t> strings_;
    std::uint32_t string_count_ = 0;
    std::uint32_t objects_ = 0;
};

// --- Records as djay writes them ---------------------------------------------------------------

struct TitleId {
    std::string uuid;
    std::string title;
    std::string artist;
    double duration = 0;
    bool duration_f64 = false;  // Windows writes float64, macOS float32
};

inline void write_title_id(TsafWriter& w, const TitleId& t) {
    w.begin_object("ADCMediaItemTitleID");
    w.text(t.uuid);
    w.key("uuid");
    w.text(t.title);
    w.key("title");
    w.text(t.artist);
    w.key("artist");
    if (t.duration_f64) {
        w.f64(t.duration);
    } else {
        w.f32(static_cast<float>(t.duration));
    }
    w.key("duration");
    w.end_object();
}

// An Apple URL bookmark whose path components are `components` (plus a volume entry, as macOS
// writes one).
inline std::string bookmark_bytes(const std::vector<std::string>& components) {
    std::string items;  // relative to the header end (H = 48)
    const auto put_u32 = [](std::string& s, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto add_item = [&](std::uint32_t type, std::string_view payload) {
        const auto offset = static_cast<std::uint32_t>(items.size() + 4);
        put_u32(items, static_cast<std::uint32_t>(payload.size()));
        put_u32(items, type);
        items.append(payload);
        while (items.size() % 4 != 0)
            items.push_back('\0');
        return offset;
    };
    std::string offsets;
    for (const auto& c : components)
        put_u32(offsets, add_item(0x0101, c));
    const std::uint32_t path_array = add_item(0x0601, offsets);
    const std::uint32_t volume = add_item(0x0101, "/");
    // Table of contents.
    const auto toc = static_cast<std::uint32_t>(items.size() + 4);
    std::string table;
    put_u32(table, 12 + 2 * 12);
    put_u32(table, 0xFFFFFFFE);
    put_u32(table, 1);
    put_u32(table, 0);
    put_u32(table, 2);
    put_u32(table, 0x2002);
    put_u32(table, volume);
    put_u32(table, 0);
    put_u32(table, 0x1004);
    put_u32(table, path_array);
    put_u32(table, 0);
    std::string body;
    put_u32(body, toc);
    body += items;
    body += table;
    std::string header = "book";
    put_u32(header, static_cast<std::uint32_t>(48 + body.size()));
    put_u32(header, 0x10040000);
    put_u32(header, 48);
    header.resize(48, '\0');
    return header + body;
}

struct Location {
    std::string uuid;
    TitleId title_id;
    std::vector<std::string> urls;      // sourceURIs
    std::vector<std::string> bookmark;  // path components in urlBookmarkData, when not empty
    std::string album, genre, year;     // written when not empty
};

inline std::string location_blob(const Location& l) {
    TsafWriter w;
    w.begin_object("ADCMediaItemLocation");
    w.text(l.uuid);
    w.key("uuid");
    w.begin_set(1);
    write_title_id(w, l.title_id);
    w.key("titleIDs");
    w.begin_set(static_cast<std::uint32_t>(l.urls.size()));
    for (const auto& u : l.urls)
        w.url(u);
    w.key("sourceURIs");
    if (!l.bookmark.empty()) {
        w.data(bookmark_bytes(l.bookmark));
        w.key("urlBookmarkData");
    }
    if (!l.album.empty()) {
        w.text(l.album);
        w.key("album");
    }
    if (!l.genre.empty()) {
        w.text(l.genre);
        w.key("genre");
    }
    if (!l.year.empty()) {
        w.text(l.year);
        w.key("year");
    }
    w.end_object();
    return w.finish();
}

inline std::string analyzed_blob(const std::string& uuid, double bpm, int play_count = -1) {
    TsafWriter w;
    w.begin_object("ADCMediaItemAnalyzedData");
    w.text(uuid);
    w.key("uuid");
    w.f32(static_cast<float>(bpm));
    w.key("bpm");
    w.one();
    w.key("keySignatureIndex");
    if (play_count >= 0) {
        w.i32(play_count);
        w.key("playCount");
    }
    w.end_object();
    return w.finish();
}

// `fingerprint` bytes of alignment data, as djay stores beside the play count.
inline std::string userdata_blob(const std::string& uuid, int play_count,
                                 std::string_view fingerprint = {}) {
    TsafWriter w;
    w.begin_object("ADCMediaItemUserData");
    w.text(uuid);
    w.key("uuid");
    if (!fingerprint.empty()) {
        w.begin_object("ADCAudioAlignmentFingerprint");
        w.data(fingerprint);
        w.key("timestampIdentifierData");
        w.zero();
        w.key("version");
        w.end_object();
        w.key("audioAlignmentFingerprint");
    }
    if (play_count >= 0) {
        if (play_count < 128) {
            w.i8(static_cast<std::int8_t>(play_count));
        } else {
            w.i32(play_count);
        }
        w.key("playCount");
    }
    w.end_object();
    return w.finish();
}

inline std::string media_item_blob(const std::string& uuid,
                                   const std::vector<std::string>& artist_uuids) {
    TsafWriter w;
    w.begin_object("ADCMediaItem");
    w.text(uuid);
    w.key("uuid");
    w.begin_array(static_cast<std::uint32_t>(artist_uuids.size()));
    for (const auto& a : artist_uuids)
        w.text(a);
    w.key("artistUUIDs");
    w.end_object();
    return w.finish();
}

inline std::string artist_blob(const std::string& uuid, const std::string& name) {
    TsafWriter w;
    w.begin_object("ADCMediaArtist");
    w.text(uuid);
    w.key("uuid");
    w.text(name);
    w.key("name");
    w.end_object();
    return w.finish();
}

// One played title of a session, as djay Pro 5 for Windows writes it.
struct HistoryEntry {
    std::string uuid;
    std::string session = "362CCD0E-47F2-CA0A-5210-2AF96E5F5749";
    TitleId title_id;
    double start_2001 = 797499702.933;  // startTime, seconds since 2001-01-01 UTC
    std::string origin = "explorer";
};

inline std::string history_blob(const HistoryEntry& h) {
    TsafWriter w;
    w.begin_object("ADCHistorySessionItem");
    w.text(h.uuid);
    w.key("uuid");
    w.text(h.session);
    w.key("sessionUUID");
    write_title_id(w, h.title_id);
    w.key("titleID");
    w.f64(1.0);
    w.key("deckNumber");
    w.date2001(h.start_2001);
    w.key("startTime");
    w.text(h.origin);
    w.key("originSourceID");
    w.end_object();
    return w.finish();
}

inline std::string history_blob(const std::string& uuid, const std::string& title_uuid) {
    return history_blob(HistoryEntry{uuid, {}, {title_uuid, "Title", "Artist", 300.5, true}});
}

// A session record: its uuid and, when not empty, a name.
inline std::string history_session_blob(const std::string& uuid, const std::string& name) {
    TsafWriter w;
    w.begin_object("ADCHistorySession");
    w.text(uuid);
    w.key("uuid");
    if (!name.empty()) {
        w.text(name);
        w.key("name");
    }
    w.end_object();
    return w.finish();
}

inline std::string playlist_blob(const std::string& uuid, const std::string& name) {
    TsafWriter w;
    w.begin_object("ADCMediaItemPlaylist");
    w.text(uuid);
    w.key("uuid");
    if (!name.empty()) {
        w.text(name);
        w.key("name");
    }
    w.zero();
    w.key("type");
    w.end_object();
    return w.finish();
}

inline std::string playlist_item_blob(const std::string& uuid, const std::string& playlist,
                                      const std::string& media_item) {
    TsafWriter w;
    w.begin_object("ADCMediaItemPlaylistItem");
    w.text(uuid);
    w.key("uuid");
    w.text(playlist);
    w.key("playlistUUID");
    w.text(media_item);
    w.key("mediaItemUUID");
    w.end_object();
    return w.finish();
}

}  // namespace vorlo::djay_test
