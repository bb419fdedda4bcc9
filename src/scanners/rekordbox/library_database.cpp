#include "scanners/rekordbox/library_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/paths.h"
#include "core/text.h"

namespace vorlo::rekordbox {

namespace {

// The passphrase of every rekordbox 6/7 library database (it is the same on every installation).
constexpr std::string_view kDefaultPassphrase =
    "402fd482c38817c35ffa8ffb8c7d93143b749e7d315df7a81732a1ff43608497";

// Deleted rows carry rb_local_deleted = 1; a NULL flag is not a deletion.
constexpr std::string_view kContentSelect =
    "SELECT c.ID, c.FolderPath, c.FileNameL, c.Title, c.BPM, c.ReleaseYear, c.Length, c.BitRate,"
    " c.DJPlayCount, c.Rating,"
    " a.ID IS NOT NULL, a.Name, al.ID IS NOT NULL, al.Name,"
    " g.ID IS NOT NULL, g.Name, k.ID IS NOT NULL, k.ScaleName"
    " FROM djmdContent AS c"
    " LEFT JOIN djmdArtist AS a ON a.ID = c.ArtistID"
    " LEFT JOIN djmdAlbum AS al ON al.ID = c.AlbumID"
    " LEFT JOIN djmdGenre AS g ON g.ID = c.GenreID"
    " LEFT JOIN djmdKey AS k ON k.ID = c.KeyID"
    " WHERE coalesce(c.rb_local_deleted, 0) = 0";

const std::string kAllContent = std::string(kContentSelect) + " ORDER BY c.rowid";
// An upper bound of the rows above, to size their vector once (rows are large: moving them at
// every growth cost more than reading them).
constexpr const char* kContentCount = "SELECT count(*) FROM djmdContent";
const std::string kContentById =
    std::string(kContentSelect) + " AND c.ID = ?1 ORDER BY c.rowid LIMIT 1";

constexpr const char* kMarks =
    "SELECT CASE WHEN OutMsec > 0 THEN 4 ELSE 0 END FROM djmdCue"
    " WHERE ContentID = ?1 AND coalesce(rb_local_deleted, 0) = 0 ORDER BY rowid";
constexpr const char* kPlaylists =
    "SELECT ID, Name FROM djmdPlaylist WHERE coalesce(rb_local_deleted, 0) = 0 ORDER BY rowid";
constexpr const char* kSongs =
    "SELECT ContentID FROM djmdSongPlaylist"
    " WHERE PlaylistID = ?1 AND coalesce(rb_local_deleted, 0) = 0 ORDER BY TrackNo, rowid";

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
    std::string message(what);
    if (db != nullptr) {
        message += ": ";
        message += sqlite3_errmsg(db);
    }
    throw LibraryDatabaseError(message);
}

FieldValue column_value(sqlite3_stmt* st, int col) {
    switch (sqlite3_column_type(st, col)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(st, col));
        case SQLITE_FLOAT:
            return sqlite3_column_double(st, col);
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
            const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
            std::string_view bytes = p == nullptr ? std::string_view{} : std::string_view(p, n);
            if (!find_invalid_utf8(bytes)) return std::string(bytes);
            return decode_utf8_lossy(bytes);
        }
        default:
            return {};
    }
}

std::optional<RelatedRecord> related(sqlite3_stmt* st, int present_col) {
    if (sqlite3_column_int(st, present_col) == 0) return std::nullopt;
    return RelatedRecord{column_value(st, present_col + 1)};
}

ContentRow content_row(sqlite3_stmt* st) {
    ContentRow row;
    row.id = column_value(st, 0);
    row.folder_path = column_value(st, 1);
    row.file_name_l = column_value(st, 2);
    row.title = column_value(st, 3);
    row.bpm = column_value(st, 4);
    row.release_year = column_value(st, 5);
    row.length = column_value(st, 6);
    row.bit_rate = column_value(st, 7);
    row.dj_play_count = column_value(st, 8);
    row.rating = column_value(st, 9);
    row.artist = related(st, 10);
    row.album = related(st, 12);
    row.genre = related(st, 14);
    row.key = related(st, 16);
    return row;
}

struct StatementFree {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFree>;

// Resets a reused statement whatever way the caller leaves.
class ResetGuard {
  public:
    explicit ResetGuard(sqlite3_stmt* st) : st_(st) {}
    ~ResetGuard() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;

  private:
    sqlite3_stmt* st_;
};

void bind_value(sqlite3* db, sqlite3_stmt* st, int index, const FieldValue& v) {
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        rc = sqlite3_bind_int64(st, index, *i);
    } else if (const auto* d = std::get_if<double>(&v)) {
        rc = sqlite3_bind_double(st, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        rc = sqlite3_bind_text64(st, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
        rc = sqlite3_bind_null(st, index);
    }
    if (rc != SQLITE_OK) fail(db, "cannot bind a query value");
}

// Steps a statement to its end, calling on_row for each row.
template <class OnRow>
void each_row(sqlite3* db, sqlite3_stmt* st, OnRow&& on_row) {
    while (true) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) return;
        if (rc != SQLITE_ROW) fail(db, "query failed");
        on_row(st);
    }
}

}  // namespace

struct LibraryDatabase::Statements {
    Statement content_count;
    Statement all_content;
    Statement content_by_id;
    Statement marks;
    Statement playlists;
    Statement songs;
};

std::filesystem::path library_database_path(const std::filesystem::path& home) {
    return home / "Library" / "Pioneer" / "rekordbox" / "master.db";
}

std::string library_passphrase() {
    if (const char* v = std::getenv("VORLO_REKORDBOX_KEY"); v != nullptr && *v != '\0') return v;
    return std::string(kDefaultPassphrase);
}

std::unique_ptr<LibraryDatabase> LibraryDatabase::open(const std::filesystem::path& path,
                                                       std::string_view passphrase) {
    std::string error;
    const auto database = read_whole_file(path, &error);
    if (!database) throw LibraryDatabaseError("cannot read the library database: " + error);
    std::string wal;
    std::filesystem::path wal_path = path;
    wal_path += "-wal";
    std::error_code ec;
    if (std::filesystem::exists(wal_path, ec)) {
        auto wal_bytes = read_whole_file(wal_path, &error);
        if (!wal_bytes) throw LibraryDatabaseError("cannot read the library's WAL: " + error);
        wal = std::move(*wal_bytes);
    } else if (ec) {
        throw LibraryDatabaseError("cannot look for the library's WAL: " + ec.message());
    }
    auto image = decrypt_database(*database, wal, passphrase);
    if (!image)
        throw LibraryDatabaseError("cannot open the library database: " + image.error().message);
    return from_plain_image(std::move(image).value());
}

std::unique_ptr<LibraryDatabase> LibraryDatabase::open_current_user() {
    return open(library_database_path(home_dir()), library_passphrase());
}

std::unique_ptr<LibraryDatabase> LibraryDatabase::from_plain_image(PlainImage image) {
    std::unique_ptr<LibraryDatabase> self(new LibraryDatabase());
    self->statements_ = std::make_unique<Statements>();
    self->image_ = std::move(image);
    // An in-memory connection: nothing on disk is opened or created.
    if (sqlite3_open_v2(":memory:", &self->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        fail(self->db_, "cannot start SQLite");
    }
    sqlite3* db = self->db_;
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    // Sorts and temporary tables stay in memory too.
    if (sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, "cannot keep temporary data in memory");
    const auto size = static_cast<sqlite3_int64>(self->image_.size());
    if (sqlite3_deserialize(db, "main", self->image_.data(), size, size,
                            SQLITE_DESERIALIZE_READONLY) != SQLITE_OK) {
        fail(db, "cannot load the decrypted database");
    }
    if (sqlite3_exec(db, "PRAGMA query_only = 1; SELECT count(*) FROM sqlite_master", nullptr,
                     nullptr, nullptr) != SQLITE_OK) {
        fail(db, "the decrypted database cannot be read");
    }
    return self;
}

LibraryDatabase::~LibraryDatabase() {
    close();
}

void LibraryDatabase::close() {
    // Statements first, then the connection, then the image it reads.
    if (statements_) *statements_ = Statements{};
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    image_ = PlainImage();
}

namespace {

sqlite3_stmt* prepared(sqlite3* db, Statement& slot, std::string_view sql) {
    if (db == nullptr) throw LibraryDatabaseError("the library database is closed");
    if (!slot) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
            fail(db, "cannot prepare a query");
        }
        slot.reset(st);
    }
    return slot.get();
}

}  // namespace

std::vector<ContentRow> LibraryDatabase::content_rows() {
    std::vector<ContentRow> rows;
    {
        sqlite3_stmt* count = prepared(db_, statements_->content_count, kContentCount);
        ResetGuard reset_count(count);
        each_row(db_, count, [&](sqlite3_stmt* s) {
            rows.reserve(static_cast<std::size_t>(std::max<sqlite3_int64>(
                0, std::min<sqlite3_int64>(sqlite3_column_int64(s, 0), 10'000'000))));
        });
    }
    sqlite3_stmt* st = prepared(db_, statements_->all_content, kAllContent);
    ResetGuard reset(st);
    each_row(db_, st, [&](sqlite3_stmt* s) { rows.push_back(content_row(s)); });
    return rows;
}

std::vector<PositionMarkRow> LibraryDatabase::position_marks(const FieldValue& content_id) {
    sqlite3_stmt* st = prepared(db_, statements_->marks, kMarks);
    ResetGuard reset(st);
    bind_value(db_, st, 1, content_id);
    std::vector<PositionMarkRow> rows;
    each_row(db_, st, [&](sqlite3_stmt* s) { rows.push_back({column_value(s, 0)}); });
    return rows;
}

std::vector<PlaylistRow> LibraryDatabase::playlists() {
    sqlite3_stmt* st = prepared(db_, statements_->playlists, kPlaylists);
    ResetGuard reset(st);
    std::vector<PlaylistRow> rows;
    each_row(db_, st, [&](sqlite3_stmt* s) {
        rows.push_back({column_value(s, 0), column_value(s, 1)});
    });
    return rows;
}

std::vector<PlaylistSongRow> LibraryDatabase::playlist_songs(const FieldValue& playlist_id) {
    sqlite3_stmt* st = prepared(db_, statements_->songs, kSongs);
    ResetGuard reset(st);
    bind_value(db_, st, 1, playlist_id);
    std::vector<PlaylistSongRow> rows;
    each_row(db_, st, [&](sqlite3_stmt* s) { rows.push_back({column_value(s, 0)}); });
    return rows;
}

std::optional<ContentRow> LibraryDatabase::content_by_id(const FieldValue& id) {
    sqlite3_stmt* st = prepared(db_, statements_->content_by_id, kContentById);
    ResetGuard reset(st);
    bind_value(db_, st, 1, id);
    std::optional<ContentRow> row;
    each_row(db_, st, [&](sqlite3_stmt* s) { row = content_row(s); });
    return row;
}

}  // namespace vorlo::rekordbox
