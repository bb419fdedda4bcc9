#pragma once
// Read-only SQLite databases: a library file another program owns and may be writing, or a
// database image held in memory.
//
// A library file is checked before SQLite sees its path: it is opened as every library file is
// (open_regular_file in core/paths.h: stat must show a regular file, since a named pipe would
// block SQLite's open for ever and a device may act when it is opened; then a non-blocking open
// and fstat of the same file), and must begin with the SQLite header (an empty file is an empty
// database). The "-wal", "-shm" and "-journal" files beside it must be
// regular files too when they exist.
//
// The owning program may have the database open in WAL mode, with committed changes in the
// "-wal" file and the WAL index in the "-shm" file. Even a read-only SQLite connection opens the
// "-wal" for writing (and would create it), writes its read marks into the "-shm" and deletes
// both when it is the last to close. So:
// - the connection goes through a file layer that opens every file read-only, creates nothing and
//   deletes nothing, and reads the WAL index without writing to it ("readonly_shm");
// - "-wal" and "-shm" beside the file: the connection reads through them like any other reader
//   and sees every committed change, while the writer goes on;
// - no "-wal": the main file holds every committed change; a WAL-mode file is then opened as
//   immutable (an ordinary read-only connection would create "-wal" and "-shm"), a rollback-journal
//   file as an ordinary read-only one (it creates nothing);
// - an empty "-wal" without its "-shm": nothing is in it; the main file is opened as immutable;
// - a non-empty "-wal" without its "-shm" (the writer stopped abruptly) cannot be read without
//   creating the index: the open fails (Problem::UnfinishedWal).
//
// An image is opened from memory (sqlite3_deserialize) and read in place, read-only.
//
// Both kinds of connection refuse every change (query_only), attach nothing, keep sorts and
// temporary tables in memory, do not trust the schema (views and triggers cannot call functions
// with side effects), and read the schema once at open, so that a file that is not a database or
// that is damaged or locked fails there with SQLite's reason. Failures come back as an Error whose
// message is a short reason ("pas un fichier ordinaire (tube nommé)", "database is locked"); it
// names no path, so that a caller can say which file in its own words.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "sqlite/statement.h"

struct sqlite3;

namespace vorlo::sqlite {

// Why an open failed, for callers that answer some failures in their own way.
enum class Problem {
    None,
    Missing,        // nothing at the path (or a folder on it is missing, or a link loops)
    NotAFile,       // a folder, named pipe, socket or device, at the path or beside it
    Unreadable,     // the file system refused (permission, I/O error)
    UnfinishedWal,  // a non-empty "-wal" without its "-shm"
    NotADatabase,   // not an SQLite file, or damaged
    Locked,         // another connection kept it locked for longer than the busy wait
    Other,
};

// How long a read waits while another program holds the database locked.
inline constexpr std::chrono::milliseconds kDefaultBusyWait{5000};

class Database {
  public:
    // Opens the database file at `path` read-only (see above). On failure, `problem` (when given)
    // says which kind of failure it was.
    static Result<Database> open_file(const std::filesystem::path& path,
                                      std::chrono::milliseconds busy_wait = kDefaultBusyWait,
                                      Problem* problem = nullptr);

    // Opens a database image in memory, read in place: `bytes` must stay alive and unchanged
    // while the Database is open.
    static Result<Database> open_image(unsigned char* bytes, std::size_t size,
                                       Problem* problem = nullptr);

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Closes the connection (statements must be finalized first); further use fails.
    void close();

    // Whether the connection reads the main file alone (opened as immutable).
    bool immutable() const { return immutable_; }

    // The connection, for what this class does not offer.
    sqlite3* handle() const { return db_; }

    // A statement for `sql`, which must not hold values taken from outside: bind those. A
    // statement that is stepped many times may ask to be `kept` (prepared for reuse).
    Result<Statement> prepare(std::string_view sql, bool kept = false) const;

    // Whether a table or view of that name exists (names compare without regard to ASCII case,
    // as SQLite compares them).
    Result<bool> table_exists(std::string_view table) const;

    // The columns of a table or view, in their order; empty when there is no such table.
    Result<std::vector<std::string>> columns_of(std::string_view table) const;

  private:
    Database() = default;
    sqlite3* db_ = nullptr;
    bool immutable_ = false;
};

}  // namespace vorlo::sqlite
