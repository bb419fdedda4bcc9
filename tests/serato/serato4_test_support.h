#pragma once
// Builders for the Serato 4 tests: SQLite files written as Serato DJ 4 lays them out, a home and a
// volumes folder of their own, and a writer in another process that keeps Serato's databases open.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "test_support.h"

namespace vorlo::serato4_test {

namespace fs = std::filesystem;

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// A database written the plain way (read-write, created when missing), for building test files.
class TestDb {
  public:
    explicit TestDb(const fs::path& path, bool wal = true) {
        fs::create_directories(path.parent_path());
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
        exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
        exec("PRAGMA synchronous=OFF");
    }
    ~TestDb() { sqlite3_close(db_); }
    TestDb(const TestDb&) = delete;
    TestDb& operator=(const TestDb&) = delete;

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string message = err != nullptr ? err : "sqlite error";
            sqlite3_free(err);
            throw std::runtime_error(message + " in: " + sql);
        }
    }

    // One statement with its parameters bound in order.
    void run(const std::string& sql, const std::vector<Value>& params) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int n = static_cast<int>(i + 1);
            const Value& v = params[i];
            if (const auto* x = std::get_if<std::int64_t>(&v)) sqlite3_bind_int64(st, n, *x);
            if (const auto* x = std::get_if<double>(&v)) sqlite3_bind_double(st, n, *x);
            if (const auto* x = std::get_if<std::string>(&v))
                sqlite3_bind_text(st, n, x->data(), static_cast<int>(x->size()), SQLITE_TRANSIENT);
        }
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    }

  private:
    sqlite3* db_ = nullptr;
};

// The history tables of a real Serato DJ 4 master.sqlite, as dumped from an installation; nothing
// when the shared sample files are not there.
inline std::optional<std::string> history_schema() {
    const fs::path file = test::shared_fixtures() / "serato4" / "master_history_schema.sql";
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Serato 4's library tables with the columns public readers have seen (asset also with the
// metadata columns history_entry copies).
inline constexpr const char* kAssetTable =
    "CREATE TABLE asset (id INTEGER PRIMARY KEY AUTOINCREMENT, location_id INTEGER, "
    "portable_id TEXT NOT NULL DEFAULT '', external_id TEXT, file_name TEXT, "
    "file_bit_rate REAL, artist TEXT NOT NULL DEFAULT '', name TEXT NOT NULL DEFAULT '', "
    "album TEXT NOT NULL DEFAULT '', genre TEXT NOT NULL DEFAULT '', year TEXT NOT NULL DEFAULT "
    "'', key TEXT NOT NULL DEFAULT '', label TEXT NOT NULL DEFAULT '', bpm REAL, length_sec "
    "INTEGER, length_ms INTEGER, is_missing INTEGER NOT NULL DEFAULT 0, dj_play_count INTEGER, "
    "type_specific_data TEXT)";
inline constexpr const char* kContainerTable =
    "CREATE TABLE container (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, parent_id "
    "INTEGER, list_order INTEGER, color INTEGER, type INTEGER)";
inline constexpr const char* kContainerAssetTable =
    "CREATE TABLE container_asset (container_id INTEGER, asset_id INTEGER)";

struct Asset {
    std::int64_t id;
    std::int64_t location_id;
    std::string portable_id;
    std::string name = {}, artist = {};
    Value bpm = nullptr, length_sec = nullptr, length_ms = nullptr, bit_rate = nullptr,
          plays = nullptr;
    std::string key = {}, year = {}, label = {}, genre = {}, album = {};
    std::int64_t is_missing = 0;
};

inline void add_asset(TestDb& db, const Asset& a) {
    db.run(
        "INSERT INTO asset (id, location_id, portable_id, name, artist, album, genre, bpm, key, "
        "length_sec, length_ms, file_bit_rate, dj_play_count, year, label, is_missing) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {a.id, a.location_id, a.portable_id, a.name, a.artist, a.album, a.genre, a.bpm, a.key,
         a.length_sec, a.length_ms, a.bit_rate, a.plays, a.year, a.label, a.is_missing});
}

inline void add_container(TestDb& db, std::int64_t id, std::string name, Value parent,
                          Value order) {
    db.run("INSERT INTO container (id, name, parent_id, list_order) VALUES (?, ?, ?, ?)",
           {id, std::move(name), std::move(parent), std::move(order)});
}

inline void add_member(TestDb& db, std::int64_t container, std::int64_t asset) {
    db.run("INSERT INTO container_asset (container_id, asset_id) VALUES (?, ?)",
           {container, asset});
}

struct Entry {
    std::int64_t id, session_id, location_id;
    std::string portable_id, name, artist;
    std::int64_t start_time;
    std::int64_t played = 1;
};

inline void add_entry(TestDb& db, const Entry& e) {
    db.run(
        "INSERT INTO history_entry (id, session_id, location_id, portable_id, name, artist, "
        "start_time, played) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {e.id, e.session_id, e.location_id, e.portable_id, e.name, e.artist, e.start_time,
         e.played});
}

inline void add_session(TestDb& db, std::int64_t id, std::int64_t start, std::string name,
                        Value end_time = std::int64_t{-1}) {
    db.run("INSERT INTO history_session (id, start_time, end_time, name) VALUES (?, ?, ?, ?)",
           {id, start, std::move(end_time), std::move(name)});
}

// A path relative to "/" (a portable_id of the boot drive) for a file of the test folder.
inline std::string from_root(const fs::path& p) {
    return p.string().substr(1);
}

// Another process holding Serato's databases open as Serato does while it runs: for each file,
// one more committed statement left in the WAL, then a write transaction kept open with one more
// statement that is never committed. Ends when the object is destroyed.
class RunningSerato {
  public:
    struct Writes {
        fs::path database;
        std::string committed;  // SQL
        std::string pending;    // SQL, inside the open transaction
    };

    explicit RunningSerato(const std::vector<Writes>& writes) {
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            char ok = 1;
            try {
                std::vector<sqlite3*> held;
                for (const Writes& w : writes) {
                    sqlite3* db = nullptr;
                    if (sqlite3_open(w.database.c_str(), &db) != SQLITE_OK) throw 1;
                    held.push_back(db);
                    const std::string sql = "PRAGMA wal_autocheckpoint=0; " + w.committed +
                                            "; BEGIN IMMEDIATE; " + w.pending;
                    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
                        throw 1;
                }
            } catch (...) {
                ok = 0;
            }
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(done[0], &c, 1);
            ::_exit(0);  // the connections stay as they are: no commit, no checkpoint
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        char ok = 0;
        if (::read(ready[0], &ok, 1) != 1 || ok != 1) {
            ::close(ready[0]);
            stop();
            throw std::runtime_error("the writer process could not prepare its databases");
        }
        ::close(ready[0]);
    }
    ~RunningSerato() { stop(); }
    RunningSerato(const RunningSerato&) = delete;
    RunningSerato& operator=(const RunningSerato&) = delete;

  private:
    void stop() {
        if (pid_ <= 0) return;
        (void)!::write(done_, "x", 1);
        ::close(done_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int done_ = -1;
};

}  // namespace vorlo::serato4_test
