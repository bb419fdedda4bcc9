#include "scanners/djay/library.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json_value.h"
#include "core/text.h"
#include "scanners/djay/record_fields.h"
#include "scanners/djay/tsaf.h"

namespace vorlo::djay {

namespace {

constexpr int kProgressStride = 100;

// --- The database -------------------------------------------------------------------------------

// "file://" URI of a path for SQLite: everything but unreserved characters and "/" escaped.
// SQLite opens the "-wal" of a live library for writing (and would create it, had djay just
// removed it) and writes its read marks into the "-shm", even on a read-only connection. This
// file-system layer over the default one opens every file read-only and deletes nothing; with the
// "readonly_shm" option SQLite reads the WAL index without writing to it.
int open_read_only(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                   int* out_flags) {
    auto* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
    flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_DELETEONCLOSE |
               SQLITE_OPEN_EXCLUSIVE);
    flags |= SQLITE_OPEN_READONLY;
    return base->xOpen(base, name, file, flags, out_flags);
}

int refuse_delete(sqlite3_vfs*, const char*, int) {
    return SQLITE_IOERR_DELETE;
}

const char* read_only_vfs_name() {
    static const char* name = [] {
        static sqlite3_vfs vfs = *sqlite3_vfs_find(nullptr);
        vfs.pAppData = sqlite3_vfs_find(nullptr);
        vfs.pNext = nullptr;
        vfs.zName = "vorlo-djay-read-only";
        vfs.xOpen = open_read_only;
        vfs.xDelete = refuse_delete;
        sqlite3_vfs_register(&vfs, 0);
        return vfs.zName;
    }();
    return name;
}

std::string file_uri(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : std::filesystem::absolute(path).string()) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            uri.push_back(ch);
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 15]);
        }
    }
    return uri;
}

bool exists_beside(const std::filesystem::path& database, std::string_view suffix,
                   std::uintmax_t* size = nullptr) {
    std::filesystem::path p = database;
    p += std::string(suffix);
    std::error_code ec;
    const auto status = std::filesystem::status(p, ec);
    if (status.type() == std::filesystem::file_type::not_found) return false;
    if (size != nullptr) {
        *size = std::filesystem::file_size(p, ec);
        if (ec) *size = 1;  // unknown: not empty
    }
    return true;
}

// Whether the database file says it is in WAL mode (read and write versions 2 in its header).
bool header_says_wal(const std::filesystem::path& database) {
    std::ifstream in(database, std::ios::binary);
    char header[20] = {};
    if (!in.read(header, sizeof header)) return false;
    return header[18] == 2 || header[19] == 2;
}

[[noreturn]] void fail_with(sqlite3* db) {
    throw ScanFailure(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            fail_with(db);
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail_with(db_);
    }

    // A text column; nullopt for NULL.
    std::optional<std::string_view> text(int column) const {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        if (p == nullptr) fail_with(db_);
        return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }

    // A blob column; nullopt when the value is NULL or not a blob.
    std::optional<std::string_view> blob(int column) const {
        if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return std::nullopt;
        const void* p = sqlite3_column_blob(stmt_, column);
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
        if (p == nullptr) {
            if (n != 0) fail_with(db_);
            return std::string_view();  // a zero-length blob
        }
        return std::string_view(static_cast<const char*>(p), n);
    }

    // A blob column that must hold a blob: anything else ends the scan.
    std::string_view required_blob(int column, std::string_view collection) const {
        const auto b = blob(column);
        if (!b) {
            throw ScanFailure("Bibliothèque djay illisible : un enregistrement de « " +
                              std::string(collection) + " » n'a pas de données binaires.");
        }
        return *b;
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// --- The scan -----------------------------------------------------------------------------------

// Fields taken from a record when the collection is read; `bad` marks a row without a blob, which
// fails the scan only when a track needs it.
struct Extra {
    ExtraFields fields;
    bool bad = false;
};

const ExtraFields& usable(const Extra& e, std::string_view collection) {
    if (e.bad) {
        throw ScanFailure("Bibliothèque djay illisible : un enregistrement de « " +
                          std::string(collection) + " » n'a pas de données binaires.");
    }
    return e.fields;
}

template <class Map>
const typename Map::mapped_type* lookup(const Map& map, std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

JsonValue text_or_null(const std::optional<std::string>& s) {
    return s ? JsonValue(*s) : JsonValue();
}

KeyMap<Extra> read_extras(sqlite3* db, const char* sql, bool analyzed) {
    KeyMap<Extra> out;
    TsafRecord record;
    Statement q(db, sql);
    while (q.step()) {
        const auto key = q.text(0);
        if (!key) continue;
        Extra e;
        if (const auto blob = q.blob(1)) {
            record.decode(*blob);
            e.fields = analyzed ? analyzed_fields(record) : userdata_fields(record);
        } else {
            e.bad = true;
        }
        out.insert_or_assign(std::string(*key), e);
    }
    return out;
}

KeyMap<std::int64_t> compute_plays(sqlite3* db) {
    KeyMap<std::int64_t> plays;
    TsafRecord record;
    Statement q(db, "SELECT data FROM database2 WHERE collection='historySessionItems'");
    while (q.step()) {
        record.decode(q.required_blob(0, "historySessionItems"));
        if (const auto uuid = history_title_uuid(record)) {
            const auto it = plays.find(*uuid);
            if (it != plays.end()) {
                ++it->second;
            } else {
                plays.emplace(std::string(*uuid), 1);
            }
        }
    }
    return plays;
}

ScanResult scan_connection(sqlite3* db, const ProgressCallback& progress) {
    TsafRecord record;

    // 1. Media item keys.
    KeySet media_keys;
    {
        Statement q(db, "SELECT key FROM database2 WHERE collection='mediaItems'");
        while (q.step())
            if (const auto key = q.text(0)) media_keys.emplace(*key);
    }

    // 2. Local-file locations of media items, fetched whole.
    std::vector<std::pair<std::string, std::string>> locations;
    {
        Statement q(db,
                    "SELECT key, data FROM database2 WHERE collection='localMediaItemLocations'");
        while (q.step()) {
            const auto key = q.text(0);
            if (!key || !media_keys.contains(*key)) continue;
            locations.emplace_back(std::string(*key),
                                   std::string(q.required_blob(1, "localMediaItemLocations")));
        }
    }
    media_keys = {};

    // 3, 4. Analysed and user data, by key.
    const auto analyzed = read_extras(
        db, "SELECT key, data FROM database2 WHERE collection='mediaItemAnalyzedData'", true);
    const auto userdata = read_extras(
        db, "SELECT key, data FROM database2 WHERE collection='mediaItemUserData'", false);

    // 5. Artist names.
    KeyMap<std::string> artist_map;
    {
        Statement q(db, "SELECT key, data FROM database2 WHERE collection='mediaArtists'");
        while (q.step()) {
            const auto key = q.text(0);
            record.decode(q.required_blob(1, "mediaArtists"));
            if (!key) continue;
            if (const auto name = artist_name(record))
                artist_map.insert_or_assign(std::string(*key), decode_utf8_lossy(*name));
        }
    }

    // 6. The artist of each media item.
    KeyMap<std::string> item_artist;
    {
        Statement q(db, "SELECT key, data FROM database2 WHERE collection='mediaItems'");
        while (q.step()) {
            const auto key = q.text(0);
            const std::string_view blob = q.required_blob(1, "mediaItems");
            if (!key || artist_map.empty()) continue;
            const std::string* found = nullptr;
            const auto find_artist = [&](std::string_view uuid) {
                found = lookup(artist_map, uuid);
                return found != nullptr;
            };
            record.decode(blob);
            if (const auto uuids = artist_uuids(record)) {
                for (std::string_view uuid : *uuids)
                    if (find_artist(uuid)) break;
            } else {
                for_each_hex_token(blob, find_artist);
            }
            if (found != nullptr) item_artist.insert_or_assign(std::string(*key), *found);
        }
    }

    // 7. Plays counted from the history.
    const auto plays_map = compute_plays(db);

    // 8. Tracks.
    const auto total = static_cast<std::int64_t>(locations.size());
    std::unordered_set<std::string> seen_paths;
    IdMap id_map;
    JsonValue tracks = JsonValue::array();
    for (std::int64_t i = 0; i < total; ++i) {
        auto& [key, blob] = locations[static_cast<std::size_t>(i)];
        record.decode(blob);
        LocationFields f = location_fields(record);
        if (!f.path || !f.id) continue;
        if (!seen_paths.insert(*f.path).second) continue;
        id_map.insert_or_assign(key, *f.id);

        ExtraFields extra;
        if (const Extra* a = lookup(analyzed, key)) extra = usable(*a, "mediaItemAnalyzedData");
        if (const Extra* u = lookup(userdata, key)) {
            const ExtraFields& user = usable(*u, "mediaItemUserData");
            if (!extra.plays) extra.plays = user.plays;
        }
        if (const auto* h = lookup(plays_map, key)) extra.plays = *h;

        JsonValue artist = text_or_null(f.artist);
        if (const std::string* a = lookup(item_artist, key)) artist = *a;

        tracks.push_back(JsonValue::object({
            {"id", std::move(*f.id)},
            {"filename", std::move(*f.filename)},
            {"title", text_or_null(f.title)},
            {"artist", std::move(artist)},
            {"album", text_or_null(f.album)},
            {"genre", text_or_null(f.genre)},
            {"year", text_or_null(f.year)},
            {"bpm", extra.bpm ? JsonValue(*extra.bpm) : JsonValue()},
            {"duration", f.duration ? JsonValue(*f.duration) : JsonValue()},
            {"plays", extra.plays ? JsonValue(*extra.plays) : JsonValue()},
            {"n_cues", 0},
        }));
        blob = std::string();
        report_progress(progress, i, total, kProgressStride);
    }
    locations = {};

    // 9. Playlists.
    JsonValue playlists = read_playlists(db, id_map);

    const auto track_count = static_cast<std::int64_t>(tracks.size());
    return JsonValue::object({
        {"available", true},
        {"source", "djay"},
        {"track_count", track_count},
        {"tracks", std::move(tracks)},
        {"playlists", std::move(playlists)},
    });
}

}  // namespace

// --- Public -------------------------------------------------------------------------------------

std::filesystem::path library_path(const std::filesystem::path& home) {
    return home / kLibraryRelativePath;
}

LibraryConnection::LibraryConnection(const std::filesystem::path& database,
                                     std::chrono::milliseconds busy_wait) {
    std::uintmax_t wal_size = 0;
    if (exists_beside(database, "-wal", &wal_size)) {
        if (!exists_beside(database, "-shm")) {
            if (wal_size != 0) {
                throw ScanFailure(
                    "Bibliothèque djay : un journal d'écriture inachevé est à côté de la base. "
                    "Ouvrez puis quittez djay Pro, puis réessayez.");
            }
            immutable_ = true;
        }
    } else {
        immutable_ = header_says_wal(database);
    }
    const std::string uri =
        file_uri(database) + (immutable_ ? "?mode=ro&immutable=1" : "?mode=ro&readonly_shm=1");
    const int rc = sqlite3_open_v2(uri.c_str(), &db_,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   read_only_vfs_name());
    if (rc != SQLITE_OK) {
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw ScanFailure(message);
    }
    sqlite3_busy_timeout(db_, static_cast<int>(busy_wait.count()));
    // Any sorting or temporary result stays in memory: a run writes no file, temporary ones
    // included (the read-only file layer would refuse to create one anyway).
    sqlite3_exec(db_, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
}

LibraryConnection::~LibraryConnection() {
    sqlite3_close(db_);
}

JsonValue read_playlists(sqlite3* db, const IdMap& id_map) {
    struct Playlist {
        std::string key;
        std::string name;
    };
    std::vector<Playlist> lists;
    TsafRecord record;
    {
        Statement q(db, "SELECT key, data FROM database2 WHERE collection='mediaItemPlaylists'");
        while (q.step()) {
            const auto key = q.text(0);
            if (!key) {
                throw ScanFailure("Bibliothèque djay illisible : une playlist n'a pas de clé.");
            }
            record.decode(q.required_blob(1, "mediaItemPlaylists"));
            const auto name = playlist_name(record);
            lists.push_back(
                {std::string(*key), name ? decode_utf8_lossy(*name) : std::string(*key)});
        }
    }
    JsonValue out = JsonValue::array();
    if (lists.empty()) return out;

    // One pass over the items, grouped by playlist, in item-row order.
    KeyMap<JsonValue::Array> entries;
    for (const Playlist& p : lists)
        entries.try_emplace(p.key);
    {
        Statement q(db, "SELECT data FROM database2 WHERE collection='mediaItemPlaylistItems'");
        while (q.step()) {
            record.decode(q.required_blob(0, "mediaItemPlaylistItems"));
            const PlaylistItemFields item = playlist_item_fields(record);
            if (!item.playlist_uuid || !item.media_item_uuid) continue;
            const auto list = entries.find(*item.playlist_uuid);
            if (list == entries.end()) continue;
            if (const std::string* id = lookup(id_map, *item.media_item_uuid))
                list->second.emplace_back(*id);
        }
    }
    for (const Playlist& p : lists) {
        out.push_back(JsonValue::object({
            {"name", p.name},
            {"track_ids", JsonValue(entries.at(p.key))},
        }));
    }
    return out;
}

ScanResult scan_library(const std::filesystem::path& database, const ProgressCallback& progress,
                        std::chrono::milliseconds busy_wait) {
    struct stat st {};
    if (::stat(database.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR || err == ELOOP) return not_available_result();
        throw ScanFailure("Bibliothèque djay inaccessible (" + database.string() +
                          ") : " + std::strerror(err));
    }
    LibraryConnection connection(database, busy_wait);
    return scan_connection(connection.get(), progress);
}

}  // namespace vorlo::djay
