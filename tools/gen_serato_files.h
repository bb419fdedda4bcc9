#pragma once
// Builders for Serato files and tagged MP3 files, shared by the synthetic-library generator
// (gen_serato.cpp), the Serato benchmarks and the Serato tests. Header only.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gen_shared_files.h"

namespace vorlo::serato_gen {

inline std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

inline std::string be64(std::uint64_t v) {
    return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}

inline std::string syncsafe32(std::uint32_t v) {
    return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F),
            static_cast<char>((v >> 7) & 0x7F), static_cast<char>(v & 0x7F)};
}

// One chunk: 4-byte tag, big-endian length, body.
inline std::string chunk(std::string_view tag, std::string_view body) {
    std::string out(tag.substr(0, 4));
    out += be32(static_cast<std::uint32_t>(body.size()));
    out += body;
    return out;
}

// UTF-8 text as UTF-16 big-endian (valid UTF-8 expected).
inline std::string utf16be(std::string_view utf8) {
    std::string out;
    auto unit = [&out](std::uint32_t u) {
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xFF));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            n = 2;
        }
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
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

inline std::string text_chunk(std::string_view tag, std::string_view utf8) {
    return chunk(tag, utf16be(utf8));
}

// An "otrk" chunk from (sub-tag, text) pairs, in the given order.
inline std::string otrk(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [tag, text] : fields)
        body += text_chunk(tag, text);
    return chunk("otrk", body);
}

inline std::string version_chunk(std::string_view text) {
    return text_chunk("vrsn", text);
}

// A crate file listing the given locations.
inline std::string crate_file(const std::vector<std::string>& locations) {
    std::string out = version_chunk("1.0/Serato ScratchLive Crate");
    out += chunk("osrt", text_chunk("tvcn", "song") + chunk("brev", std::string(1, '\0')));
    for (const std::string& l : locations)
        out += chunk("otrk", text_chunk("ptrk", l));
    return out;
}

// One "adat" field: u32 id, u32 length, value.
inline std::string adat_field(std::uint32_t id, std::string_view value) {
    return be32(id) + be32(static_cast<std::uint32_t>(value.size())) + std::string(value);
}

// An "oent" entry as Serato writes it: row id, path (with its trailing NUL), title, start time.
inline std::string session_entry(std::uint32_t row_id, std::string_view path,
                                 std::uint64_t start_time) {
    std::string adat = adat_field(1, be32(row_id));
    adat += adat_field(2, utf16be(path) + std::string(2, '\0'));
    adat += adat_field(6, utf16be("Title") + std::string(2, '\0'));
    adat += adat_field(28, be64(start_time));
    adat += adat_field(45, be32(200));
    return chunk("oent", chunk("adat", adat));
}

inline std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v =
            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
            static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out.push_back(kAlphabet[(v >> s) & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += rest == 2 ? std::string(1, kAlphabet[(v >> 6) & 63]) + "=" : std::string("==");
    }
    return out;
}

// A decoded Markers2 payload: 01 01, entries (name NUL, u32 length, body), then one 00.
inline std::string markers2_payload(int cues, int loops = 1) {
    std::string p("\x01\x01", 2);
    auto entry = [&p](std::string_view name, std::string_view body) {
        p += name;
        p.push_back('\0');
        p += be32(static_cast<std::uint32_t>(body.size()));
        p += body;
    };
    entry("COLOR", std::string("\0\xFF\xFF\xFF", 4));
    for (int i = 0; i < cues; ++i)
        entry("CUE", std::string("\0", 1) + std::string(static_cast<std::size_t>(i), '\0') +
                         std::string(12 - static_cast<std::size_t>(i % 12), '\x11'));
    for (int i = 0; i < loops; ++i)
        entry("LOOP", std::string(20, '\x22'));
    entry("BPMLOCK", std::string(1, '\0'));
    p.push_back('\0');
    return p;
}

// The GEOB object as Serato writes it: 01 01, the payload's Base64 text with a line feed every
// 72 characters and the padding left out as Serato does, then NUL padding to at least 470 bytes.
inline std::string markers2_object(std::string_view payload) {
    std::string text = base64(payload);
    if (text.size() >= 3 && text.compare(text.size() - 2, 2, "==") == 0) {
        text.resize(text.size() - 3);  // the last character carries no complete byte
    } else if (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    std::string out("\x01\x01", 2);
    for (std::size_t i = 0; i < text.size(); i += 72) {
        if (i > 0) out.push_back('\n');
        out += text.substr(i, 72);
    }
    out.push_back('\0');
    if (out.size() < 470) out.resize(470, '\0');
    return out;
}

// GEOB frame data: encoding 0, MIME type, empty file name, description, object.
inline std::string geob_data(std::string_view description, std::string_view object) {
    std::string d(1, '\0');
    d += "application/octet-stream";
    d.push_back('\0');
    d.push_back('\0');  // file name
    d += description;
    d.push_back('\0');
    d += object;
    return d;
}

// APIC frame data with a picture of the given size (bytes that look like JPEG data, FF included).
inline std::string apic_data(std::size_t picture_size) {
    std::string d(1, '\0');
    d += "image/jpeg";
    d.push_back('\0');
    d.push_back('\x03');  // front cover
    d += "cover";
    d.push_back('\0');
    std::string picture(picture_size, '\0');
    for (std::size_t i = 0; i < picture_size; ++i)
        picture[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    if (picture_size >= 2) {
        picture[0] = '\xFF';
        picture[1] = '\xD8';
    }
    d += picture;
    return d;
}

inline std::string text_frame_data(std::string_view text) {
    return std::string(1, '\x03') + std::string(text);  // UTF-8
}

// Applies ID3v2 unsynchronisation: 00 after every FF followed by 111xxxxx or 00, and after a
// last FF.
inline std::string unsynchronise(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == '\xFF' &&
            (i + 1 == bytes.size() || (static_cast<unsigned char>(bytes[i + 1]) & 0xE0) == 0xE0 ||
             bytes[i + 1] == '\0')) {
            out.push_back('\0');
        }
    }
    return out;
}

struct Id3Frame {
    std::string id;    // 4 characters (3 for ID3v2.2)
    std::string data;  // stored as given: any extra bytes the flags call for included
    unsigned char status_flags = 0;
    unsigned char format_flags = 0;
    bool plain_size = false;  // ID3v2.4: write the size as a plain integer, as some writers do
};

// A whole ID3v2 tag (header included) of the given major version with the frames in order and
// `padding` zero bytes after them. `extended_header` adds a minimal extended header.
inline std::string id3_tag(int major, const std::vector<Id3Frame>& frames, std::size_t padding = 0,
                           unsigned char flags = 0, bool extended_header = false) {
    std::string body;
    if (extended_header) {
        flags |= 0x40;
        if (major == 3) {
            body += be32(6) + std::string(6, '\0');
        } else {
            body += syncsafe32(6) + std::string("\x01\x00", 2);
        }
    }
    for (const Id3Frame& f : frames) {
        const auto size = static_cast<std::uint32_t>(f.data.size());
        if (major == 2) {
            body += f.id.substr(0, 3);
            body += be32(size).substr(1);
        } else {
            body += f.id.substr(0, 4);
            body += (major == 4 && !f.plain_size) ? syncsafe32(size) : be32(size);
            body.push_back(static_cast<char>(f.status_flags));
            body.push_back(static_cast<char>(f.format_flags));
        }
        body += f.data;
    }
    body.append(padding, '\0');
    if ((flags & 0x80) != 0 && major <= 3) body = unsynchronise(body);
    std::string out = "ID3";
    out.push_back(static_cast<char>(major));
    out.push_back('\0');
    out.push_back(static_cast<char>(flags));
    out += syncsafe32(static_cast<std::uint32_t>(body.size()));
    out += body;
    return out;
}

// A few bytes that look like MPEG audio frames, to follow a tag.
inline std::string fake_audio(std::size_t frames = 4) {
    std::string out;
    for (std::size_t i = 0; i < frames; ++i) {
        std::string frame("\xFF\xFB\x90\x64", 4);
        frame.resize(417, '\0');
        out += frame;
    }
    return out;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A typical Serato track record of database V2, with the path in "pfil" (no leading "/").
inline std::string database_track(std::string_view path, std::size_t i) {
    const std::string n = std::to_string(i);
    return otrk({{"ttyp", "mp3"},
                 {"pfil", std::string(path)},
                 {"tsng", "Title number " + n},
                 {"tart", "Artist " + std::to_string(i % 977)},
                 {"talb", "Album " + std::to_string(i % 313)},
                 {"tgen", "House"},
                 {"tlen", "04:10.17"},
                 {"tsiz", "9.6MB"},
                 {"tbit", "320.0kbps"},
                 {"tsmp", "44.1k"},
                 {"tbpm", "124.00"},
                 {"tcom", "Comment for track " + n},
                 {"tgrp", "For Promotional Use Only"},
                 {"tlbl", "Label " + std::to_string(i % 101)},
                 {"ttyr", "2019"},
                 {"tadd", "1580992490"},
                 {"tkey", "8A"}});
}

struct LibraryOptions {
    std::size_t tracks = 1000;
    std::size_t crates = 10;
    std::size_t tracks_per_crate = 50;
    std::size_t sessions = 10;
    std::size_t plays_per_session = 30;
    bool audio_files = false;             // write the MP3 files the database lists
    std::size_t cover_size = 500 * 1024;  // APIC picture size in each MP3
    int cues_per_track = 4;
    // Files the DJ keeps in other programs too (none when null), in Serato's forms: see
    // write_shared_files.
    const shared_gen::SharedFiles* shared = nullptr;
};

// The audio path of track i under `root` (absolute, as the scanner will open it).
inline std::string track_path(const std::filesystem::path& root, std::size_t i) {
    return (root / "audio" / ("track" + std::to_string(i / 1000)) /
            ("Track " + std::to_string(i) + ".mp3"))
        .string();
}

// One MP3 file: ID3v2.3 tag with text frames, a cover and the Serato GEOB frames, then audio.
inline std::string tagged_mp3(std::size_t i, std::size_t cover_size, int cues) {
    std::vector<Id3Frame> frames = {
        {"TIT2", text_frame_data("Title number " + std::to_string(i))},
        {"TPE1", text_frame_data("Artist")},
        {"APIC", apic_data(cover_size)},
        {"GEOB", geob_data("Serato Analysis", std::string("\x02\x01", 2))},
        {"GEOB", geob_data("Serato Overview", std::string(3842, '\x05'))},
        {"GEOB", geob_data("Serato Markers2", markers2_object(markers2_payload(cues)))},
    };
    return id3_tag(3, frames, 2048) + fake_audio();
}

// The database V2 record of a shared file, with its path as the library holding it stores it.
inline std::string shared_track(const shared_gen::SharedFile& f) {
    return otrk({{"ttyp", "mp3"},
                 {"pfil", f.relative()},
                 {"tsng", f.title},
                 {"tart", f.artist},
                 {"tgen", "House"},
                 {"tlen", "05:02.40"},
                 {"tbpm", "122.00"},
                 {"tadd", "1600000000"}});
}

// Percent-encodes a path for a file:// URI (unreserved ASCII and "/" kept).
inline std::string uri_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(ch);
        } else {
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return out;
}

// Serato DJ 4's history of the shared files in master.sqlite (under `home`): the history tables
// with the columns Serato 4 reads and writes, the drive's connection (its location.sqlite by file
// URI, so that entries of the drive name it by location id), and sessions of `per_session` plays
// over every shared file, each path as a portable_id relative to its drive's root. The library
// tables are left out: such a master.sqlite gives no tracks, and the older files stay the
// library.
inline void write_serato4_history(const std::filesystem::path& home,
                                  const shared_gen::SharedFiles& shared, std::size_t per_session) {
    const std::filesystem::path path =
        home / "Library" / "Application Support" / "Serato" / "Library" / "master.sqlite";
    std::filesystem::create_directories(path.parent_path());
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path.string() + suffix, ec);
    sqlite3* db = nullptr;
    const auto fail = [&db](const std::string& what) {
        const std::string message = what + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        throw std::runtime_error("master.sqlite: " + message);
    };
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("open");
    const auto exec = [&](const std::string& sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    };
    const auto quoted = [](std::string_view text) {
        std::string q = "'";
        for (const char c : text)
            q += c == '\'' ? std::string("''") : std::string(1, c);
        return q + "'";
    };
    exec(
        "PRAGMA journal_mode=DELETE; BEGIN;"
        "CREATE TABLE location (id INTEGER PRIMARY KEY, path TEXT);"
        "CREATE TABLE connection (location_id INTEGER PRIMARY KEY NOT NULL, "
        "database_uri TEXT NOT NULL);"
        "CREATE TABLE history_session (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "start_time INTEGER NOT NULL, end_time INTEGER, name TEXT);"
        "CREATE TABLE history_entry (id INTEGER PRIMARY KEY AUTOINCREMENT, location_id INTEGER, "
        "portable_id TEXT NOT NULL DEFAULT '', file_name TEXT DEFAULT NULL, "
        "artist TEXT NOT NULL DEFAULT '', name TEXT NOT NULL DEFAULT '', session_id INTEGER, "
        "start_time INTEGER, end_time INTEGER, played INTEGER NOT NULL DEFAULT 1);");
    constexpr int kDriveLocation = 2;
    exec("INSERT INTO location (id, path) VALUES (" + std::to_string(kDriveLocation) + ", " +
         quoted(shared.drive_root) + ");" +
         "INSERT INTO connection (location_id, database_uri) VALUES (" +
         std::to_string(kDriveLocation) + ", " +
         quoted("file://" + uri_path(shared.drive_root + "/_Serato_/Library/location.sqlite")) +
         ");");
    const std::size_t per = std::max<std::size_t>(1, per_session);
    for (std::size_t k = 0; k < shared.files.size(); ++k) {
        const std::size_t session = k / per + 1;
        const std::int64_t start = 1700000000 + static_cast<std::int64_t>(session) * 86400;
        if (k % per == 0)
            exec("INSERT INTO history_session (id, start_time, end_time, name) VALUES (" +
                 std::to_string(session) + ", " + std::to_string(start) + ", " +
                 std::to_string(start + 4 * 3600) + ", " +
                 quoted("Shared night " + std::to_string(session)) + ");");
        const shared_gen::SharedFile& f = shared.files[k];
        const std::int64_t at = start + static_cast<std::int64_t>(k % per) * 240;
        exec(
            "INSERT INTO history_entry (location_id, portable_id, file_name, artist, name, "
            "session_id, start_time, end_time, played) VALUES (" +
            (f.on_drive() ? std::to_string(kDriveLocation) : std::string("NULL")) + ", " +
            quoted(f.relative()) + ", " + quoted(f.file_name()) + ", " + quoted(f.artist) + ", " +
            quoted(f.title) + ", " + std::to_string(session) + ", " + std::to_string(at) + ", " +
            std::to_string(at + 230) + ", 1);");
    }
    exec("COMMIT;");
    if (sqlite3_close(db) != SQLITE_OK) throw std::runtime_error("master.sqlite: close failed");
}

// The shared files in Serato 3's forms: the home library's (`serato`, the home's _Serato_
// folder) database V2 records of the files in the home folder and the drive's _Serato_/database
// V2 records of the files on the drive, each relative to its drive's root (no leading "/"); a
// crate of each library (the home's lists every shared file relative to "/", the drive's its own
// relative to the drive); session files after the `first_session`-th, of `per_session` plays,
// with absolute paths, names as the file system gave them. Returns the home's records, to append
// to its database V2.
inline std::string write_shared_files(const std::filesystem::path& serato,
                                      const shared_gen::SharedFiles& shared,
                                      std::size_t first_session, std::size_t per_session) {
    std::string home_records;
    std::string drive_db = version_chunk("2.0/Serato Scratch LIVE Database");
    std::vector<std::string> home_crate, drive_crate;
    bool any_on_drive = false;
    for (const shared_gen::SharedFile& f : shared.files) {
        home_crate.push_back(f.path.substr(1));
        if (f.on_drive()) {
            drive_db += shared_track(f);
            drive_crate.push_back(f.relative());
            any_on_drive = true;
        } else {
            home_records += shared_track(f);
        }
    }
    if (shared.files.empty()) return home_records;
    write_file(serato / "Subcrates" / "Shared.crate", crate_file(home_crate));
    if (any_on_drive) {
        const std::filesystem::path drive_serato =
            std::filesystem::path(shared.drive_root) / "_Serato_";
        write_file(drive_serato / "database V2", drive_db);
        write_file(drive_serato / "Subcrates" / "Shared on the drive.crate",
                   crate_file(drive_crate));
    }
    const std::size_t per = std::max<std::size_t>(1, per_session);
    for (std::size_t from = 0, s = first_session; from < shared.files.size(); from += per, ++s) {
        std::string file = version_chunk("2.0/Serato Scratch LIVE Review");
        for (std::size_t k = from; k < std::min(shared.files.size(), from + per); ++k) {
            const std::string path = shared.files[k].as_named();
            const auto row = static_cast<std::uint32_t>(k - from + 1);
            const std::uint64_t at = 1650000000u + s * 86400 + (k - from) * 240;
            file += session_entry(row, path, at);
            file += session_entry(row, path, at);  // Serato's copy
        }
        write_file(serato / "History" / "Sessions" / (std::to_string(s + 1) + ".session"), file);
    }
    return home_records;
}

// Writes a synthetic _Serato_ folder (and, when asked, its audio files) under `root`, which plays
// the home folder: root/Music/_Serato_.
inline void write_library(const std::filesystem::path& root, const LibraryOptions& o) {
    const std::filesystem::path serato = root / "Music" / "_Serato_";
    std::vector<std::string> locations;
    locations.reserve(o.tracks);
    std::string db = version_chunk("2.0/Serato Scratch LIVE Database");
    for (std::size_t i = 0; i < o.tracks; ++i) {
        std::string path = track_path(root, i);
        db += database_track(std::string_view(path).substr(1), i);  // stored without the "/"
        locations.push_back(path.substr(1));
        if (o.audio_files) write_file(path, tagged_mp3(i, o.cover_size, o.cues_per_track));
    }
    if (o.shared != nullptr)
        db += write_shared_files(serato, *o.shared, o.sessions, o.plays_per_session);
    write_file(serato / "database V2", db);
    for (std::size_t c = 0; c < o.crates && !locations.empty(); ++c) {
        std::vector<std::string> members;
        for (std::size_t k = 0; k < o.tracks_per_crate; ++k)
            members.push_back(locations[(c * 7919 + k * 31) % locations.size()]);
        write_file(serato / "Subcrates" / ("Crate " + std::to_string(c) + ".crate"),
                   crate_file(members));
    }
    for (std::size_t s = 0; s < o.sessions && !locations.empty(); ++s) {
        std::string file = version_chunk("2.0/Serato Scratch LIVE Review");
        for (std::size_t k = 0; k < o.plays_per_session; ++k) {
            const std::string path = "/" + locations[(s * 131 + k) % locations.size()];
            const auto row = static_cast<std::uint32_t>(k + 1);
            file += session_entry(row, path, 1600000000u + s * 86400 + k * 240);
            file += session_entry(row, path, 1600000000u + s * 86400 + k * 240);  // Serato's copy
        }
        write_file(serato / "History" / "Sessions" / (std::to_string(s + 1) + ".session"), file);
    }
}

}  // namespace vorlo::serato_gen
