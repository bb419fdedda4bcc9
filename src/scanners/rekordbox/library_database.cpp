/*
 * Opens an encrypted rekordbox library in memory and serves its rows as typed values. Opening
 * checks the file's size and first page, reads the write-ahead log, reads the main file into a
 * buffer sized for both, decrypts it there and gives that buffer to SQLite. The connection reads
 * the buffer for as long as it is open, and the prepared statements depend on the connection, so
 * teardown must go statements, connection, image. Frequent queries share statements that are
 * prepared on first use and reset after each one, while history tables are read by column name.
 * Failures are thrown as LibraryDatabaseError, with prefixes that failure_words.cpp recognises.
 */
#include "scanners/rekordbox/library_database.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/locations.h"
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

// Both content queries share one select list, so content_row can read the rows of either. Ordering
// by rowid makes the result the same from one run to the next.
const std::string kAllContent = std::string(kContentSelect) + " ORDER BY c.rowid";
// An upper bound of the rows above, to size their vector once (rows are large: moving them at
// every growth cost more than reading them).
const std::string kContentById =
    std::string(kContentSelect) + " AND c.ID = ?1 ORDER BY c.rowid LIMIT 1";

// Gives 4 for a cue with an end and 0 for one without: OutMsec 1500 gives 4, -1 gives 0. A NULL
// OutMsec also gives 0, because the comparison is then not true.
constexpr const char* kMarks =
    "SELECT CASE WHEN OutMsec > 0 THEN 4 ELSE 0 END FROM djmdCue"
    " WHERE ContentID = ?1 AND coalesce(rb_local_deleted, 0) = 0 ORDER BY rowid";
constexpr const char* kPlaylists =
    "SELECT ID, Name FROM djmdPlaylist WHERE coalesce(rb_local_deleted, 0) = 0 ORDER BY rowid";
// rowid settles the order between songs with equal TrackNo. The query does not look at
// djmdContent, so a ContentID is returned even when its content row is deleted.
constexpr const char* kSongs =
    "SELECT ContentID FROM djmdSongPlaylist"
    " WHERE PlaylistID = ?1 AND coalesce(rb_local_deleted, 0) = 0 ORDER BY TrackNo, rowid";

// Never returns, so callers may use a result's value right after `if (!x) fail(...)`. The `what`
// texts are matched by failure_words.cpp and must be changed in both places.
[[noreturn]] void fail(std::string_view what, const Error& error) {
    throw LibraryDatabaseError(std::string(what) + ": " + error.message);
}

// A column's value, its text made valid UTF-8 (rekordbox's texts are shown as they are).
FieldValue field_value(const sqlite::Statement& st, int col) {
    FieldValue v = sqlite::column_value(st, col);
    // Valid text is left alone; only a text with invalid bytes is rebuilt.
    if (auto* s = std::get_if<std::string>(&v); s != nullptr && find_invalid_utf8(*s))
        v = decode_utf8_lossy(*s);
    return v;
}

std::optional<RelatedRecord> related(const sqlite::Statement& st, int present_col) {
    // The flag column is the joined row's "ID IS NOT NULL". It separates a track with no artist
    // (nullopt) from one whose artist exists with a NULL name (a record holding an absent value).
    if (st.integer(present_col).value_or(0) == 0) return std::nullopt;
    return RelatedRecord{field_value(st, present_col + 1)};
}

// The indexes follow the select list of kContentSelect: 0 to 9 are the track's own columns, then
// come pairs of presence flag and name, so the artist is 10 and 11 and the album 12 and 13. Adding
// or moving a column there means renumbering here.
ContentRow content_row(const sqlite::Statement& st) {
    ContentRow row;
    row.id = field_value(st, 0);
    row.folder_path = field_value(st, 1);
    row.file_name_l = field_value(st, 2);
    row.title = field_value(st, 3);
    row.bpm = field_value(st, 4);
    row.release_year = field_value(st, 5);
    row.length = field_value(st, 6);
    row.bit_rate = field_value(st, 7);
    row.dj_play_count = field_value(st, 8);
    row.rating = field_value(st, 9);
    row.artist = related(st, 10);
    row.album = related(st, 12);
    row.genre = related(st, 14);
    row.key = related(st, 16);
    return row;
}

// Resets a reused statement whatever way the caller leaves.
class ResetGuard {
  public:
    explicit ResetGuard(sqlite::Statement& st) : st_(st) {}
    // Runs when a bind or a step throws as well, so the next use of the kept statement does not
    // start in the middle of an old result.
    ~ResetGuard() { st_.reset(); }
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;

  private:
    sqlite::Statement& st_;
};

// Binds the value in the type it was read with. Anything that is not an integer, a real or a text
// is bound as NULL, and since "= NULL" is never true in SQL, such an ID finds no rows rather than
// failing.
void bind_value(sqlite::Statement& st, int index, const FieldValue& v) {
    Result<void> bound;
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        bound = st.bind(index, *i);
    } else if (const auto* d = std::get_if<double>(&v)) {
        bound = st.bind(index, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        bound = st.bind(index, std::string_view(*s));
    } else {
        bound = st.bind_null(index);
    }
    if (!bound) fail("cannot bind a query value", bound.error());
}

// Steps a statement to its end, calling on_row for each row.
template <class OnRow>
void each_row(sqlite::Statement& st, OnRow&& on_row) {
    while (true) {
        // An error and the end of the rows are separate results: the first throws, the second
        // returns. on_row must copy what it needs, as the next step replaces the current row.
        const Result<bool> row = st.step();
        if (!row) fail("query failed", row.error());
        if (!row.value()) return;
        on_row(st);
    }
}

}  // namespace

// The slots stay empty until prepared() fills them, so a query that is never used is never
// compiled. Keeping them in one struct lets close() drop them together.
struct LibraryDatabase::Statements {
    std::optional<sqlite::Statement> all_content;
    std::optional<sqlite::Statement> content_by_id;
    std::optional<sqlite::Statement> marks;
    std::optional<sqlite::Statement> playlists;
    std::optional<sqlite::Statement> songs;
};

std::filesystem::path library_database_path(const std::filesystem::path& home) {
    return home / locations::kRekordboxDatabase;
}

std::string library_passphrase() {
    // A variable that is set but empty counts as not set.
    if (const char* v = std::getenv("VORLO_REKORDBOX_KEY"); v != nullptr && *v != '\0') return v;
    return std::string(kDefaultPassphrase);
}

std::unique_ptr<LibraryDatabase> LibraryDatabase::open(const std::filesystem::path& path,
                                                       std::string_view passphrase) {
    // Before the whole file is read: it must be whole pages, and its first page must pass its
    // check with the keys, which then serve for the rest.
    std::optional<CipherKeys> keys;
    // The callback returns the reason for refusing the file, or nullopt to accept it. It captures
    // `keys` by reference to hand the derived keys to the rest of open().
    const HeadCheck first_page = [&](std::string_view head,
                                     std::uint64_t size) -> std::optional<std::string> {
        // Zero needs its own test because 0 % 4096 is 0. A file of 8192 bytes passes as two pages;
        // one of 5000 leaves 904 and is refused.
        if (size % kCipherPageSize != 0 || size == 0) {
            return "sa taille (" + std::to_string(size) + " octets) n'est pas un nombre entier " +
                   "de pages de " + std::to_string(kCipherPageSize) + " octets";
        }
        // The salt is the start of the first page. The derivation is deliberately slow (256000
        // rounds), so it is done once here and its result kept.
        auto derived = derive_cipher_keys(passphrase, head.substr(0, kCipherSaltSize));
        if (!derived) return derived.error().message;
        if (!first_page_authenticates(head, derived.value())) {
            return "la page 1 ne passe pas le contrôle d'authenticité (ce n'est pas une base "
                   "rekordbox, ou elle est abîmée)";
        }
        // Set only once the page has passed. The decryption below dereferences `keys` without a
        // test, so it relies on this point having been reached.
        keys = std::move(derived).value();
        return std::nullopt;
    };
    FileError error;
    std::optional<LibraryFile> database =
        open_library_file(path, input_limits::kRekordboxDatabase, first_page, &error);
    if (!database) throw LibraryDatabaseError("cannot read the library database: " + error.text());
    // The log comes first: its last commit may make the database larger than the main file.
    std::string wal;
    std::filesystem::path wal_path = path;
    // += extends the file name itself, "master.db" to "master.db-wal"; /= would name an entry
    // inside a directory.
    wal_path += "-wal";
    std::error_code ec;
    // False with no error means there is no log, which is normal, and `wal` stays empty. False
    // with an error means its presence is unknown; opening anyway could silently leave out the
    // latest commits, so that throws.
    if (std::filesystem::exists(wal_path, ec)) {
        auto wal_bytes = read_library_file(wal_path, input_limits::kRekordboxWal, {}, &error);
        if (!wal_bytes)
            throw LibraryDatabaseError("cannot read the library's WAL: " + error.text());
        wal = std::move(*wal_bytes);
    } else if (ec) {
        throw LibraryDatabaseError("cannot look for the library's WAL: " + ec.message());
    }
    // `wal` must not be changed or moved from now on, as the log keeps pointers into it until
    // decryption is done.
    const CommittedWal log(wal);
    // The first-page check took whole pages only.
    const auto file_pages = static_cast<std::size_t>(database->size() / kCipherPageSize);
    // The image needs room for the larger count. With 100 pages in the file and 103 recorded by
    // the last commit it takes 103 * 4096 = 421888 bytes; with 90 recorded it still takes 100
    // pages, because the whole file is read in before the size is settled.
    const Result<std::size_t> database_pages = log.database_pages(file_pages);
    if (!database_pages) {
        throw LibraryDatabaseError("cannot open the library database: " +
                                   database_pages.error().message);
    }
    // The main file is read straight into the image and decrypted where it stands, so that the
    // open never holds the encrypted file beside the plain image.
    PlainImage image(std::max(file_pages, database_pages.value()) * kCipherPageSize);
    if (!database->read_into(reinterpret_cast<char*>(image.data()), &error))
        throw LibraryDatabaseError("cannot read the library database: " + error.text());
    database.reset();
    // Any page that fails its check ends the open here, before SQLite sees the image.
    if (auto done = decrypt_in_place(image, file_pages, log, *keys); !done)
        throw LibraryDatabaseError("cannot open the library database: " + done.error().message);
    return from_plain_image(std::move(image));
}

std::unique_ptr<LibraryDatabase> LibraryDatabase::open_under(const std::filesystem::path& home) {
    return open(library_database_path(home), library_passphrase());
}

std::unique_ptr<LibraryDatabase> LibraryDatabase::from_plain_image(PlainImage image) {
    std::unique_ptr<LibraryDatabase> self(new LibraryDatabase());
    self->statements_ = std::make_unique<Statements>();
    // The image moves into the object before the connection opens, so that SQLite is given the
    // memory the object owns and not that of the parameter. If opening fails, `self` releases it
    // as the exception leaves.
    self->image_ = std::move(image);
    auto db = sqlite::Database::open_image(self->image_.data(), self->image_.size());
    if (!db) fail("the decrypted database cannot be read", db.error());
    self->db_.emplace(std::move(db).value());
    return self;
}

LibraryDatabase::~LibraryDatabase() {
    close();
}

// The handle is borrowed: it is null after close(), and one obtained earlier must not be used past
// that.
sqlite3* LibraryDatabase::connection() const {
    return db_ ? db_->handle() : nullptr;
}

// May be called more than once, as the destructor calls it again. The statements' struct is
// emptied rather than freed, so a later read still reaches the test in prepared() and throws "the
// library database is closed".
void LibraryDatabase::close() {
    // Statements first, then the connection, then the image it reads.
    if (statements_) *statements_ = Statements{};
    db_.reset();
    image_ = PlainImage();
}

namespace {

// The rows of a table (named by the caller, never by a file) with the columns asked for, looked up
// by name in the table's schema; nullopt when there is no such table.
std::optional<NamedRows> named_rows(const std::optional<sqlite::Database>& db,
                                    std::string_view table,
                                    const std::vector<std::string_view>& columns) {
    if (!db) throw LibraryDatabaseError("the library database is closed");
    const Result<bool> exists = db->table_exists(table);
    if (!exists) fail("cannot look for a table", exists.error());
    if (!exists.value()) return std::nullopt;
    const auto quoted = sqlite::quote_identifier(table);
    if (!quoted) throw LibraryDatabaseError("bad table name");
    // Selects every column instead of naming the ones wanted, since naming one the table lacks
    // would make the whole query fail. The table name cannot be a bound parameter, hence the
    // quoting.
    auto all = db->prepare("SELECT * FROM " + *quoted + " ORDER BY rowid");
    if (!all) fail("cannot prepare a query", all.error());
    sqlite::Statement& st = all.value();
    NamedRows out;
    // For each column asked for, its index in the result, or nullopt when the table lacks it. It
    // is worked out once, before the rows.
    std::vector<std::optional<int>> at;
    for (const std::string_view name : columns) {
        at.push_back(st.column_index(name));
        if (!at.back()) out.missing_columns.emplace_back(name);
    }
    each_row(st, [&](const sqlite::Statement& row) {
        // Sized by the columns asked for, not by those found, so a missing one keeps its default
        // value and the others keep their positions. read_history_rows depends on that when it
        // picks values by index.
        std::vector<FieldValue> values(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (at[c]) values[c] = field_value(row, *at[c]);
        out.rows.push_back(std::move(values));
    });
    return out;
}

// Returns the statement in `slot`, preparing it on first use. `sql` is ignored once the slot is
// filled, so a slot must always be used with the same query. The reference lasts until close()
// empties the slot.
sqlite::Statement& prepared(const std::optional<sqlite::Database>& db,
                            std::optional<sqlite::Statement>& slot, std::string_view sql) {
    if (!db) throw LibraryDatabaseError("the library database is closed");
    if (!slot) {
        auto st = db->prepare(sql, /*kept=*/true);
        if (!st) fail("cannot prepare a query", st.error());
        slot.emplace(std::move(st).value());
    }
    return *slot;
}

}  // namespace

ContentRows LibraryDatabase::content_rows() {
    ContentRows rows;
    sqlite::Statement& all = prepared(db_, statements_->all_content, kAllContent);
    // The guard is set up before stepping, so it also covers a failure part way through the rows.
    ResetGuard reset(all);
    each_row(all, [&](const sqlite::Statement& st) { rows.push_back(content_row(st)); });
    return rows;
}

std::vector<PositionMarkRow> LibraryDatabase::position_marks(const FieldValue& content_id) {
    sqlite::Statement& marks = prepared(db_, statements_->marks, kMarks);
    ResetGuard reset(marks);
    // Binding comes before the first step, on a statement that the previous call's guard has
    // reset.
    bind_value(marks, 1, content_id);
    std::vector<PositionMarkRow> rows;
    each_row(marks, [&](const sqlite::Statement& st) { rows.push_back({field_value(st, 0)}); });
    return rows;
}

std::vector<PlaylistRow> LibraryDatabase::playlists() {
    sqlite::Statement& lists = prepared(db_, statements_->playlists, kPlaylists);
    ResetGuard reset(lists);
    std::vector<PlaylistRow> rows;
    each_row(lists, [&](const sqlite::Statement& st) {
        rows.push_back({field_value(st, 0), field_value(st, 1)});
    });
    return rows;
}

std::vector<PlaylistSongRow> LibraryDatabase::playlist_songs(const FieldValue& playlist_id) {
    sqlite::Statement& songs = prepared(db_, statements_->songs, kSongs);
    ResetGuard reset(songs);
    bind_value(songs, 1, playlist_id);
    std::vector<PlaylistSongRow> rows;
    each_row(songs, [&](const sqlite::Statement& st) { rows.push_back({field_value(st, 0)}); });
    return rows;
}

std::optional<ContentRow> LibraryDatabase::content_by_id(const FieldValue& id) {
    sqlite::Statement& by_id = prepared(db_, statements_->content_by_id, kContentById);
    ResetGuard reset(by_id);
    bind_value(by_id, 1, id);
    std::optional<ContentRow> row;
    // The query ends in LIMIT 1, so this runs at most once; with no match, or a deleted row, `row`
    // stays nullopt.
    each_row(by_id, [&](const sqlite::Statement& st) { row = content_row(st); });
    return row;
}

std::optional<HistoryRows> LibraryDatabase::history_rows() {
    // The reader captures `this` and is used only during this call. A missing table comes back as
    // nullopt, while a closed database throws.
    return read_history_rows(
        [this](std::string_view table, const std::vector<std::string_view>& columns) {
            return named_rows(db_, table, columns);
        });
}

}  // namespace vorlo::rekordbox
