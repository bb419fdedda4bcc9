#pragma once
// Builds djay media library databases (table database2) for tests, the generator and the
// benchmark.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../../tools/gen_shared_files.h"
#include "tsaf_writer.h"

namespace vorlo::djay_test {

class LibraryBuilder {
  public:
    // Creates the database (and its folder); `wal` leaves it in WAL mode, `index` adds djay's
    // unique (collection, key) index.
    explicit LibraryBuilder(const std::filesystem::path& path, bool wal = false,
                            bool index = false) {
        std::filesystem::create_directories(path.parent_path());
        check(sqlite3_open(path.c_str(), &db_));
        exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
        exec("PRAGMA synchronous=OFF");  // test data: no need to wait for the disk
        exec(
            "CREATE TABLE IF NOT EXISTS database2 (rowid INTEGER PRIMARY KEY, collection CHAR, "
            "key CHAR, data BLOB, metadata BLOB)");
        if (index)
            exec(
                "CREATE UNIQUE INDEX IF NOT EXISTS true_primary_key ON database2 (collection, "
                "key)");
        check(sqlite3_prepare_v2(db_,
                                 "INSERT INTO database2 (collection, key, data) VALUES (?, ?, ?)",
                                 -1, &insert_, nullptr));
    }
    ~LibraryBuilder() { close(); }
    LibraryBuilder(const LibraryBuilder&) = delete;
    LibraryBuilder& operator=(const LibraryBuilder&) = delete;

    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }

    // One row; a missing key or data is stored as NULL.
    void add(std::string_view collection, std::optional<std::string_view> key,
             std::optional<std::string_view> data) {
        sqlite3_reset(insert_);
        sqlite3_bind_text(insert_, 1, collection.data(), static_cast<int>(collection.size()),
                          SQLITE_TRANSIENT);
        if (key) {
            sqlite3_bind_text(insert_, 2, key->data(), static_cast<int>(key->size()),
                              SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(insert_, 2);
        }
        if (data) {
            sqlite3_bind_blob(insert_, 3, data->data(), static_cast<int>(data->size()),
                              SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(insert_, 3);
        }
        if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }

    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string message = err != nullptr ? err : "sqlite error";
            sqlite3_free(err);
            throw std::runtime_error(message);
        }
    }

    sqlite3* db() const { return db_; }

    void close() {
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        sqlite3_close(db_);
        db_ = nullptr;
    }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) throw std::runtime_error(db_ ? sqlite3_errmsg(db_) : "sqlite error");
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

// A 32-digit lowercase hex key made from a number and a salt.
inline std::string hex_key(std::uint64_t n, std::uint64_t salt = 0) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%016llx",
                  static_cast<unsigned long long>(salt * 0x9E3779B97F4A7C15ULL + 0x1234567ULL),
                  static_cast<unsigned long long>(n * 0xD1B54A32D192ED03ULL + salt));
    return buf;
}

struct SyntheticLibrary {
    int tracks = 1000;
    int playlists = 10;
    int items_per_playlist = 100;
    int history = 1000;  // history items, in sessions of history_per_session
    int history_per_session = 40;
    int artists = 200;
    std::size_t fingerprint_bytes = 1024;
    // Files the DJ keeps in other programs too (none when null): see add_shared_files.
    const shared_gen::SharedFiles* shared = nullptr;
};

// The components of an absolute path, as a bookmark holds them.
inline std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> out;
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        if (slash > from) out.emplace_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return out;
}

// The shared files of `shape` as djay keeps them: per file a media item, a location whose
// bookmark holds the path's components (names as the file system gave them; the files of the
// home folder also with the Music library's URI, as djay adds them from there), a playlist
// "Shared" of them all, and history sessions of `history_per_session` plays naming them.
inline void add_shared_files(LibraryBuilder& b, const SyntheticLibrary& shape) {
    if (shape.shared == nullptr || shape.shared->files.empty()) return;
    const auto& files = shape.shared->files;
    const std::string playlist = hex_key(0, 31);
    b.add("mediaItemPlaylists", playlist, playlist_blob(playlist, "Shared"));
    const int per_session = std::max(1, shape.history_per_session);
    for (std::size_t k = 0; k < files.size(); ++k) {
        const shared_gen::SharedFile& f = files[k];
        const auto n = static_cast<std::uint64_t>(k);
        const std::string key = hex_key(n, 29);
        b.add("mediaItems", key, media_item_blob(key, {}));
        Location l;
        l.uuid = key;
        l.title_id = {key, f.title, f.artist, 302.4, false};
        if (!f.on_drive())
            l.urls = {"com.apple.iTunes:" + std::to_string(9100000000000000000ULL + n)};
        l.bookmark = path_components(f.as_named());
        b.add("localMediaItemLocations", key, location_blob(l));
        const std::string item_key = hex_key(n, 37);
        b.add("mediaItemPlaylistItems", item_key, playlist_item_blob(item_key, playlist, key));
        const int session = static_cast<int>(k) / per_session,
                  at = static_cast<int>(k) % per_session;
        HistoryEntry e;
        e.uuid = hex_key(n, 41);
        char session_uuid[40];
        std::snprintf(session_uuid, sizeof session_uuid, "5A4ED%03X-0000-4000-8000-%012X",
                      static_cast<unsigned>(session), static_cast<unsigned>(session) * 7919u);
        e.session = session_uuid;
        e.start_2001 = 720000000.0 + session * 86400.0 + at * 240.0 + 0.5;
        e.title_id = l.title_id;
        b.add("historySessionItems", e.uuid, history_blob(e));
    }
}

// The history items of `shape`, in sessions (a session a day, a title every 4 minutes); one in ten
// is of a streaming title, with its global location.
inline void add_synthetic_history(LibraryBuilder& b, const SyntheticLibrary& shape) {
    const int per_session = std::max(1, shape.history_per_session);
    for (int h = 0; h < shape.history; ++h) {
        const int session = h / per_session, at = h % per_session;
        HistoryEntry e;
        e.uuid = hex_key(static_cast<std::uint64_t>(h), 11);
        char session_uuid[40];
        std::snprintf(session_uuid, sizeof session_uuid, "%08X-0000-4000-8000-%012X",
                      static_cast<unsigned>(session), static_cast<unsigned>(session) * 7919u);
        e.session = session_uuid;
        e.start_2001 = 700000000.0 + session * 86400.0 + at * 240.0 + 0.125;
        if (h % 10 == 9) {  // a streaming title
            const std::string title = hex_key(static_cast<std::uint64_t>(h), 19);
            e.title_id = {title, "Streamed " + std::to_string(h), "Artist", 200.0, true};
            e.origin = "beatport";
            Location g;
            g.uuid = title;
            g.title_id = e.title_id;
            g.urls = {"beatport:track:" + std::to_string(1000000 + h)};
            b.add("globalMediaItemLocations", title, location_blob(g));
        } else {
            const int t = (h * 7) % shape.tracks;
            e.title_id = {hex_key(static_cast<std::uint64_t>(t)), "Track " + std::to_string(t),
                          "Artist " + std::to_string(t % shape.artists), 180.0 + t % 300, true};
        }
        b.add("historySessionItems", e.uuid, history_blob(e));
    }
}

// A library like djay's: per track a media item (naming an artist), a location (half macOS
// bookmarks of Music library files, half file URLs), analysed data and user data with an alignment
// fingerprint; artists; history items in sessions (add_synthetic_history); playlists of items
// picked across the tracks.
inline void build_synthetic_library(const std::filesystem::path& path,
                                    const SyntheticLibrary& shape) {
    LibraryBuilder b(path, /*wal=*/false, /*index=*/true);
    b.begin();
    std::string fingerprint(shape.fingerprint_bytes, '\0');
    std::uint64_t seed = 0x2545F4914F6CDD1DULL;
    for (auto& c : fingerprint) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        c = static_cast<char>(seed & 0xFF);
    }
    for (int a = 0; a < shape.artists; ++a)
        b.add(
            "mediaArtists", hex_key(static_cast<std::uint64_t>(a), 7),
            artist_blob(hex_key(static_cast<std::uint64_t>(a), 7), "Artist " + std::to_string(a)));
    for (int t = 0; t < shape.tracks; ++t) {
        const auto n = static_cast<std::uint64_t>(t);
        const std::string key = hex_key(n);
        const std::string artist = "Artist " + std::to_string(t % shape.artists);
        const std::string title = "Track " + std::to_string(t);
        const std::string file = "Track " + std::to_string(t) + ".mp3";
        b.add("mediaItems", key,
              media_item_blob(key, {hex_key(static_cast<std::uint64_t>(t % shape.artists), 7)}));
        Location l;
        l.uuid = key;
        l.title_id = {key, title, artist, 180.0 + t % 300, t % 2 == 1};
        if (t % 2 == 0) {
            l.urls = {"com.apple.iTunes:" + std::to_string(12714661173859542663ULL - n)};
            l.bookmark = {"Users", "dj",    "Music", "Music",
                          "Media", "Music", artist,  "Album " + std::to_string(t / 12),
                          file};
        } else {
            l.urls = {"file:///Users/dj/Music/Downloads/" + std::to_string(t) + "%20Track.mp3"};
        }
        b.add("localMediaItemLocations", key, location_blob(l));
        b.add("mediaItemAnalyzedData", key, analyzed_blob(key, 90.0 + (t % 800) / 8.0));
        b.add("mediaItemUserData", key, userdata_blob(key, t % 50, fingerprint));
    }
    add_synthetic_history(b, shape);
    add_shared_files(b, shape);
    std::uint64_t item = 0;
    for (int p = 0; p < shape.playlists; ++p) {
        const std::string key = hex_key(static_cast<std::uint64_t>(p), 13);
        b.add("mediaItemPlaylists", key, playlist_blob(key, "Playlist " + std::to_string(p)));
        for (int i = 0; i < shape.items_per_playlist; ++i) {
            const auto track = static_cast<std::uint64_t>((p * 31 + i * 97) % shape.tracks);
            const std::string item_key = hex_key(item++, 17);
            b.add("mediaItemPlaylistItems", item_key,
                  playlist_item_blob(item_key, key, hex_key(track)));
        }
    }
    b.commit();
}

}  // namespace vorlo::djay_test
