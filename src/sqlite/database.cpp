/*
 * Opens SQLite databases for reading, from a file or from an image in memory, and hands out
 * prepared statements on them. A file passes through checks of its header and of the files beside
 * it before SQLite sees it, because their state decides which URI options the connection gets or
 * whether it is refused. Both ways of opening end in the same settling step, so a Database
 * returned to the caller has already had its schema read. Failures travel back as an Error with a
 * readable reason, plus a Problem kind for callers that passed a pointer.
 */
#include "sqlite/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/paths.h"
#include "sqlite/read_only_vfs.h"

namespace vorlo::sqlite {

namespace {

// The explicit length keeps the terminating zero byte, which is part of the signature: 15 visible
// characters plus the zero make 16.
constexpr std::string_view kHeaderMagic{"SQLite format 3\0", 16};
constexpr std::size_t kHeaderSize = 100;

// Reports a failure: its kind to the caller that asked, its reason in the Error.
struct Failing {
    // May be null when the caller wants only the Error text.
    Problem* problem;
    Error operator()(Problem kind, std::string reason) const {
        if (problem != nullptr) *problem = kind;
        return Error{std::move(reason)};
    }
};

// ENOTDIR and ELOOP count as absence too: a path that cannot be followed to its end has no file
// there.
bool absent(int err) {
    return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

Problem problem_of(FileError::Kind kind) {
    switch (kind) {
        case FileError::Kind::Missing:
            return Problem::Missing;
        case FileError::Kind::NotAFile:
            return Problem::NotAFile;
        default:
            return Problem::Unreadable;
    }
}

// What the main file told before SQLite opens it.
struct MainFile {
    bool wal_mode = false;  // its header's read and write versions say WAL
};

// Opened as every library file is (open_regular_file: stat, a non-blocking open, fstat of the same
// file), and its header read. The descriptor is closed before SQLite opens the file: its locks
// are not tied to it.
Result<MainFile> check_main_file(const std::filesystem::path& path, const Failing& fail) {
    // Filled with zeros up front, so bytes a short read leaves untouched hold a known value.
    std::string header(kHeaderSize, '\0');
    ssize_t n = -1;
    {
        // The descriptor lives only in this scope. On POSIX, closing any descriptor of a file
        // drops the process's record locks on it, so it must be gone before SQLite takes its own.
        FileError error;
        const std::optional<OpenFile> opened = open_regular_file(path, &error);
        if (!opened) return fail(problem_of(error.kind), error.reason);
        do {
            n = ::pread(opened->fd(), header.data(), header.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return fail(Problem::Unreadable, std::strerror(errno));
    }

    MainFile file;
    if (n == 0) return file;  // an empty file is an empty database
    const auto size = static_cast<std::size_t>(n);
    // The size test comes first: a file of 40 bytes is refused even if it starts with the right
    // signature, since bytes 18 and 19 are trusted only within a full header.
    if (size < kHeaderSize || header.compare(0, kHeaderMagic.size(), kHeaderMagic) != 0) {
        return fail(Problem::NotADatabase,
                    "file is not a database (it does not begin with the SQLite header)");
    }
    // Offset 18 is the write version and 19 the read version; 1 means a rollback journal and 2
    // means WAL.
    file.wal_mode = header[18] == 2 || header[19] == 2;
    return file;
}

// A file SQLite may open beside the database: absent, or present with its size.
struct Companion {
    bool present = false;
    std::uintmax_t size = 0;
};

// Looks at the path with the suffix appended, so "a.db" and "-wal" give "a.db-wal". Anything
// present that is not a regular file, such as a directory or a pipe, is refused before SQLite
// could try to open it.
Result<Companion> check_companion(const std::filesystem::path& database, std::string_view suffix,
                                  const Failing& fail) {
    std::filesystem::path p = database;
    p += std::string(suffix);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        if (absent(errno)) return Companion{};
        // The made-up size 1 makes the caller take the cautious branch: an unreadable -wal without
        // its -shm is treated as holding changes.
        return Companion{true, 1};  // there, but its size is unknown: not empty
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(Problem::NotAFile,
                    std::string(suffix) + " : " + not_a_regular_file(st.st_mode));
    }
    return Companion{true, static_cast<std::uintmax_t>(st.st_size)};
}

// "file:" URI of a path for SQLite: everything but unreserved characters and "/" escaped.
std::string file_uri(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::error_code ec;
    std::filesystem::path whole = std::filesystem::absolute(path, ec);
    if (ec) whole = path;
    std::string uri = "file://";
    for (const char ch : whole.string()) {
        // Without the unsigned conversion, a byte above 127 could be negative and index outside
        // kHex.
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

Problem problem_of(int rc) {
    // The low byte is the primary result code; extended codes add detail above it.
    // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return Problem::Locked;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return Problem::NotADatabase;
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
        case SQLITE_PERM:
            return Problem::Unreadable;
        default:
            return Problem::Other;
    }
}

// Read-only settings of every connection, then one read of the schema, which fails now for a file
// that is not a database, is damaged or stays locked.
Result<void> settle(sqlite3* db, const Failing& fail) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // With a limit of zero, ATTACH fails, so SQL run here cannot reach another database file.
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    // Sorts and temporary tables stay in memory: a run writes no file, temporary ones included.
    int rc = sqlite3_exec(db, "PRAGMA temp_store = MEMORY; PRAGMA query_only = 1", nullptr, nullptr,
                          nullptr);
    // Opening a connection reads little or nothing of the file; this query forces the header and
    // schema to be loaded.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(problem_of(rc), sqlite3_errmsg(db));
    return {};
}

}  // namespace

Result<Database> Database::open_file(const std::filesystem::path& path,
                                     std::chrono::milliseconds busy_wait, Problem* problem) {
    const Failing fail{problem};
    // Reset first, so a successful open leaves None and not a value from an earlier call.
    if (problem != nullptr) *problem = Problem::None;
    const auto file = check_main_file(path, fail);
    if (!file) return file.error();
    Companion companions[3];
    const std::string_view suffixes[3] = {"-wal", "-shm", "-journal"};
    for (int i = 0; i < 3; ++i) {
        auto c = check_companion(path, suffixes[i], fail);
        if (!c) return c.error();
        companions[i] = c.value();
    }
    const Companion& wal = companions[0];
    const Companion& shm = companions[1];

    // With both -wal and -shm present, SQLite reads through them without writing the index. An
    // empty -wal without -shm has nothing to lose, so the main file alone is read as immutable.
    Database self;
    if (wal.present) {
        if (!shm.present) {
            if (wal.size != 0) {
                return fail(Problem::UnfinishedWal,
                            "its write-ahead log (-wal) holds changes but its index (-shm) is "
                            "missing; the program that wrote it must open and close it first");
            }
            self.immutable_ = true;
        }
    } else {
        // No -wal but a WAL header: an ordinary open would need to create the -wal and -shm files,
        // which a read-only connection must not do, so immutable mode is used. A rollback-journal
        // file keeps normal locking.
        self.immutable_ = file.value().wal_mode;
    }
    const std::string uri =
        file_uri(path) + (self.immutable_ ? "?mode=ro&immutable=1" : "?mode=ro&readonly_shm=1");
    // SQLITE_OPEN_URI is what makes the options after "?" count. NOMUTEX leaves out the
    // connection's own mutex, so one connection must not be used by two threads at once.
    const int rc = sqlite3_open_v2(uri.c_str(), &self.db_,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   read_only_vfs_name());
    if (rc != SQLITE_OK) {
        if (self.db_ == nullptr) return fail(Problem::Other, "out of memory");
        // A failed open can still yield a handle, which carries the message; the text is copied
        // into the Error before self closes it.
        return fail(problem_of(rc), sqlite3_errmsg(self.db_));
    }
    // Set before settling, so the first schema read already waits for a writer's lock instead of
    // failing at once.
    sqlite3_busy_timeout(self.db_, static_cast<int>(busy_wait.count()));
    if (auto settled = settle(self.db_, fail); !settled) return settled.error();
    return Result<Database>(std::move(self));
}

// SQLite reads the caller's buffer in place and is not told to free it, so the bytes must stay
// alive and unchanged as long as the connection does.
Result<Database> Database::open_image(unsigned char* bytes, std::size_t size, Problem* problem) {
    const Failing fail{problem};
    if (problem != nullptr) *problem = Problem::None;
    // For size 0 the test stops before memcmp, so bytes is not read here.
    if (size != 0 &&
        (size < kHeaderSize || std::memcmp(bytes, kHeaderMagic.data(), kHeaderMagic.size()) != 0)) {
        return fail(Problem::NotADatabase,
                    "image is not a database (it does not begin with the SQLite header)");
    }
    Database self;
    // An in-memory connection: nothing on disk is opened or created.
    const int rc =
        sqlite3_open_v2(":memory:", &self.db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (self.db_ == nullptr) return fail(Problem::Other, "out of memory");
        return fail(problem_of(rc), sqlite3_errmsg(self.db_));
    }
    const auto n = static_cast<sqlite3_int64>(size);
    if (sqlite3_deserialize(self.db_, "main", bytes, n, n, SQLITE_DESERIALIZE_READONLY) !=
        SQLITE_OK) {
        return fail(Problem::Other, sqlite3_errmsg(self.db_));
    }
    self.immutable_ = true;
    if (auto settled = settle(self.db_, fail); !settled) return settled.error();
    return Result<Database>(std::move(self));
}

// The source is left with a null handle: its destructor closes nothing and its prepare reports a
// closed database. Statements made earlier stay usable, as the handle itself does not change.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), immutable_(other.immutable_) {}

Database& Database::operator=(Database&& other) noexcept {
    // Without this test, self-assignment would close the handle it is about to keep.
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        immutable_ = other.immutable_;
    }
    return *this;
}

Database::~Database() {
    close();
}

void Database::close() {
    if (db_ != nullptr) {
        // The v2 form defers the real close until the last statement on the connection is
        // finalized, so a Statement may outlive its Database.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

Result<Statement> Database::prepare(std::string_view sql, bool kept) const {
    if (db_ == nullptr) return Error{"the database is closed"};
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so sql need not end in a zero byte. The null tail pointer means that
    // text after the first statement is ignored. The persistent flag hints to SQLite that the
    // statement will be kept and reused.
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      kept ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return Error{sqlite3_errmsg(db_)};
    }
    return Statement(db_, stmt);
}

Result<bool> Database::table_exists(std::string_view table) const {
    auto q = prepare(
        "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE");
    if (!q) return q.error();
    if (auto b = q.value().bind(1, table); !b) return b.error();
    // The row's presence is the answer; its value is not read.
    return q.value().step();
}

// A table that does not exist gives no rows, hence an empty list and not an error.
Result<std::vector<std::string>> Database::columns_of(std::string_view table) const {
    auto q = prepare("SELECT name FROM pragma_table_info(?1)");
    if (!q) return q.error();
    Statement& st = q.value();
    if (auto b = st.bind(1, table); !b) return b.error();
    std::vector<std::string> names;
    while (true) {
        auto row = st.step();
        if (!row) return row.error();
        if (!row.value()) return names;
        // Copied into a string at once, because SQLite's column text is valid only until the next
        // step.
        names.emplace_back(st.text(0).value_or(std::string_view()));
    }
}

}  // namespace vorlo::sqlite
