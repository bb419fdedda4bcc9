// The read-only opener: what it refuses before SQLite sees a path, what it reads of a live WAL
// database without changing its folder, images in memory, and statements by column name.
#include "sqlite/database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace vorlo::sqlite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::TempDir;

// A read-write connection of the test, as the program owning the library would hold it.
class Writer {
  public:
    explicit Writer(const fs::path& path, const char* journal_mode = "DELETE") {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
        exec(std::string("PRAGMA journal_mode=") + journal_mode);
    }
    ~Writer() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string message = err != nullptr ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(message + " in " + sql);
        }
    }
    sqlite3* db() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

void make_database(const fs::path& path, const std::string& sql) {
    Writer w(path);
    w.exec(sql);
}

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every entry of a folder: its bytes and its modification time.
std::map<std::string, std::pair<std::string, std::int64_t>> folder_state(const fs::path& dir) {
    std::map<std::string, std::pair<std::string, std::int64_t>> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        out[e.path().filename().string()] = {read_bytes(e.path()), platform::modified_ns(st)};
    }
    return out;
}

std::int64_t count_rows(const Database& db, const char* sql) {
    auto q = db.prepare(sql);
    EXPECT_TRUE(q.ok()) << (q.ok() ? "" : q.error().message);
    if (!q.ok()) return -1;
    auto row = q.value().step();
    EXPECT_TRUE(row.ok() && row.value());
    return q.value().integer(0).value_or(-1);
}

// --- Refusals ----------------------------------------------------------------------------------

TEST(SqliteOpen, RefusesWhatIsNotADatabaseFileWithAReason) {
    TempDir dir;
    const fs::path good = dir.path() / "good.db";
    make_database(good,
                  "CREATE TABLE t (a); INSERT INTO t VALUES (randomblob(3000));"
                  "INSERT INTO t SELECT randomblob(3000) FROM t; INSERT INTO t SELECT "
                  "randomblob(3000) FROM t; INSERT INTO t SELECT randomblob(3000) FROM t;");
    const std::string bytes = read_bytes(good);
    ASSERT_GT(bytes.size(), 8u * 4096u);

    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        Problem problem;
        const char* reason;
    } cases[] = {
        {"nothing there", [](const fs::path&) {}, Problem::Missing, "No such file"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, Problem::NotAFile,
         "Is a directory"},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         Problem::NotAFile, "pas un fichier ordinaire (tube nommé)"},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
         Problem::NotAFile, "pas un fichier ordinaire (périphérique)"},
        {"text", [](const fs::path& p) { std::ofstream(p) << std::string(200, 'x'); },
         Problem::NotADatabase, "file is not a database"},
        {"cut inside the header",
         [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << bytes.substr(0, 60); },
         Problem::NotADatabase, "file is not a database"},
        {"cut after page 2",
         [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << bytes.substr(0, 8192); },
         Problem::NotADatabase, "malformed"},
        {"a named pipe as its -wal",
         [&](const fs::path& p) {
             fs::copy_file(good, p);
             ASSERT_EQ(::mkfifo((p.string() + "-wal").c_str(), 0600), 0);
         },
         Problem::NotAFile, "-wal : pas un fichier ordinaire (tube nommé)"},
        {"a named pipe as its -shm",
         [&](const fs::path& p) {
             fs::copy_file(good, p);
             std::ofstream(p.string() + "-wal").close();
             ASSERT_EQ(::mkfifo((p.string() + "-shm").c_str(), 0600), 0);
         },
         Problem::NotAFile, "-shm : pas un fichier ordinaire (tube nommé)"},
        {"a named pipe as its -journal",
         [&](const fs::path& p) {
             fs::copy_file(good, p);
             ASSERT_EQ(::mkfifo((p.string() + "-journal").c_str(), 0600), 0);
         },
         Problem::NotAFile, "-journal : pas un fichier ordinaire (tube nommé)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir.path() / ("case" + std::to_string(n++) + ".db");
        c.make(p);
        Problem problem = Problem::None;
        // Run apart, so that an open that blocks fails the test instead of hanging it; a writer
        // on the pipes then lets it go.
        auto opening =
            std::async(std::launch::async, [&] { return Database::open_file(p, 0ms, &problem); });
        if (opening.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "the open blocks";
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                ::close(::open((p.string() + suffix).c_str(), O_WRONLY | O_NONBLOCK));
        }
        const auto db = opening.get();
        ASSERT_FALSE(db.ok());
        EXPECT_EQ(problem, c.problem);
        EXPECT_NE(db.error().message.find(c.reason), std::string::npos) << db.error().message;
        EXPECT_EQ(db.error().message.find(dir.path().string()), std::string::npos)
            << "the reason names no path";
    }
}

// A "-wal" with committed changes but no "-shm" can't be read without creating the index: the
// open says so and leaves the folder alone. An empty "-wal" alone holds nothing and is passed
// over.
TEST(SqliteOpen, WalWithoutItsIndex) {
    TempDir dir;
    const fs::path source = dir.path() / "source";
    fs::create_directory(source);
    {
        Writer w(source / "a.db", "WAL");
        w.exec("PRAGMA wal_autocheckpoint=0; CREATE TABLE t (a); INSERT INTO t VALUES (1)");
        fs::create_directory(dir.path() / "lib");
        fs::copy_file(source / "a.db", dir.path() / "lib" / "a.db");
        fs::copy_file(source / "a.db-wal", dir.path() / "lib" / "a.db-wal");
    }
    const fs::path lib = dir.path() / "lib";
    const auto before = folder_state(lib);
    ASSERT_FALSE(std::get<0>(before.at("a.db-wal")).empty());
    Problem problem = Problem::None;
    const auto db = Database::open_file(lib / "a.db", 0ms, &problem);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(problem, Problem::UnfinishedWal);
    EXPECT_EQ(folder_state(lib), before);

    fs::resize_file(lib / "a.db-wal", 0);
    const auto emptied = folder_state(lib);
    const auto opened = Database::open_file(lib / "a.db", 0ms);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_TRUE(opened.value().immutable());
    EXPECT_EQ(folder_state(lib), emptied);
}

TEST(SqliteOpen, LockedDatabaseWaitsThenSaysSo) {
    TempDir dir;
    const fs::path p = dir.path() / "a.db";
    Writer w(p);
    w.exec("CREATE TABLE t (a)");
    w.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)");
    Problem problem = Problem::None;
    const auto start = std::chrono::steady_clock::now();
    const auto db = Database::open_file(p, 200ms, &problem);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(problem, Problem::Locked);
    EXPECT_EQ(db.error().message, "database is locked");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

// --- Reading -----------------------------------------------------------------------------------

// The owning program is running: WAL mode, committed rows still in the WAL (no checkpoint), and
// an open write transaction. The reader sees what is committed, changes no byte and no time stamp
// in the folder, creates nothing, and leaves the writer free to commit.
TEST(SqliteOpen, LiveWalDatabaseIsReadAndLeftAlone) {
    TempDir dir;
    const fs::path p = dir.path() / "master.sqlite";
    Writer w(p, "WAL");
    w.exec("PRAGMA wal_autocheckpoint=0; CREATE TABLE t (a)");
    w.exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)");
    w.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (3)");
    const auto before = folder_state(dir.path());
    ASSERT_EQ(before.size(), 3u);       // the database, its -wal and its -shm
    std::this_thread::sleep_for(20ms);  // a write now would show in the time stamps

    {
        const auto db = Database::open_file(p);
        ASSERT_TRUE(db.ok()) << db.error().message;
        EXPECT_FALSE(db.value().immutable());
        EXPECT_EQ(count_rows(db.value(), "SELECT count(*) FROM t"), 2);
        // It refuses every change, and attaches nothing.
        EXPECT_NE(sqlite3_exec(db.value().handle(), "INSERT INTO t VALUES (4)", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        const std::string attach = "ATTACH '" + (dir.path() / "x.db").string() + "' AS x";
        EXPECT_NE(sqlite3_exec(db.value().handle(), attach.c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(count_rows(db.value(), "PRAGMA temp_store"), 2);  // MEMORY
    }
    EXPECT_EQ(folder_state(dir.path()), before);

    EXPECT_NO_THROW(w.exec("COMMIT"));
    const auto db = Database::open_file(p);
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(count_rows(db.value(), "SELECT count(*) FROM t"), 3);
}

// The owning program stopped abruptly: "-wal" and "-shm" stay with committed rows and no
// connection holds them. The reader sees the rows without rebuilding the index in the file.
TEST(SqliteOpen, LeftoverWalAndIndexAreReadAsTheyAre) {
    TempDir dir;
    const fs::path live = dir.path() / "live";
    const fs::path left = dir.path() / "left";
    fs::create_directories(live);
    fs::create_directories(left);
    {
        Writer w(live / "a.db", "WAL");
        w.exec("PRAGMA wal_autocheckpoint=0; CREATE TABLE t (a)");
        w.exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)");
        for (const char* name : {"a.db", "a.db-wal", "a.db-shm"})
            fs::copy_file(live / name, left / name);
    }
    const auto before = folder_state(left);
    ASSERT_EQ(before.size(), 3u);
    std::this_thread::sleep_for(20ms);
    {
        const auto db = Database::open_file(left / "a.db");
        ASSERT_TRUE(db.ok()) << db.error().message;
        EXPECT_EQ(count_rows(db.value(), "SELECT count(*) FROM t"), 2);
    }
    EXPECT_EQ(folder_state(left), before);
}

// The owning program has closed: the WAL-mode file alone is read as immutable and gets no "-wal"
// or "-shm" beside it; a rollback-journal file is read as it is and gets nothing either; an empty
// file is an empty database.
TEST(SqliteOpen, LoneFilesCreateNothing) {
    const struct {
        const char* name;
        const char* journal_mode;  // nullptr: an empty file
        bool immutable;
    } cases[] = {{"WAL", "WAL", true}, {"rollback", "DELETE", false}, {"empty", nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path p = dir.path() / "a.db";
        if (c.journal_mode != nullptr) {
            Writer w(p, c.journal_mode);
            w.exec("CREATE TABLE t (a); INSERT INTO t VALUES (1)");
        } else {
            std::ofstream(p).close();
        }
        const auto before = folder_state(dir.path());
        ASSERT_EQ(before.size(), 1u);
        const auto db = Database::open_file(p);
        ASSERT_TRUE(db.ok()) << db.error().message;
        EXPECT_EQ(db.value().immutable(), c.immutable);
        const auto has_t = db.value().table_exists("t");
        ASSERT_TRUE(has_t.ok());
        EXPECT_EQ(has_t.value(), c.journal_mode != nullptr);
        if (has_t.value()) {
            EXPECT_EQ(count_rows(db.value(), "SELECT count(*) FROM t"), 1);
        }
        EXPECT_EQ(folder_state(dir.path()), before);
    }
}

// A database built in memory, serialized, and opened from its bytes in place.
TEST(SqliteOpen, ImageInMemory) {
    sqlite3* src = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &src), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(src, "CREATE TABLE t (a); INSERT INTO t VALUES ('x'), ('y')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_int64 size = 0;
    unsigned char* serialized = sqlite3_serialize(src, "main", &size, 0);
    sqlite3_close(src);
    ASSERT_NE(serialized, nullptr);
    std::string image(reinterpret_cast<const char*>(serialized), static_cast<std::size_t>(size));
    sqlite3_free(serialized);
    auto* bytes = reinterpret_cast<unsigned char*>(image.data());
    const std::string original = image;
    {
        const auto db = Database::open_image(bytes, image.size());
        ASSERT_TRUE(db.ok()) << db.error().message;
        EXPECT_EQ(count_rows(db.value(), "SELECT count(*) FROM t"), 2);
        EXPECT_NE(sqlite3_exec(db.value().handle(), "DELETE FROM t", nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    EXPECT_EQ(image, original);

    image.replace(0, 6, "Sqlite");
    Problem problem = Problem::None;
    const auto bad = Database::open_image(bytes, image.size(), &problem);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(problem, Problem::NotADatabase);
    EXPECT_NE(bad.error().message.find("not a database"), std::string::npos);
}

// --- Statements and the schema -----------------------------------------------------------------

// A reader of a schema known only in part: tables and columns found by name, a missing column an
// absent value, names from the schema quoted into the SQL, values always bound.
TEST(SqliteStatement, TablesAndColumnsByName) {
    TempDir dir;
    const fs::path p = dir.path() / "a.db";
    make_database(p, R"(CREATE TABLE asset (id INTEGER, "Name" TEXT, "we""ird col" REAL, bpm);
                        INSERT INTO asset VALUES (1, 'One', 1.5, 128.0), (2, 'Two', NULL, NULL);
                        CREATE VIEW both_assets AS SELECT id, Name FROM asset;
                        CREATE TABLE "odd ""table""" (x);)");
    const auto opened = Database::open_file(p);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    const Database& db = opened.value();

    const struct {
        const char* table;
        bool exists;
    } tables[] = {{"asset", true},         {"ASSET", true},   {"both_assets", true},
                  {"odd \"table\"", true}, {"assets", false}, {"asset' OR '1'='1", false}};
    for (const auto& t : tables) {
        const auto exists = db.table_exists(t.table);
        ASSERT_TRUE(exists.ok()) << t.table;
        EXPECT_EQ(exists.value(), t.exists) << t.table;
    }
    const auto columns = db.columns_of("Asset");
    ASSERT_TRUE(columns.ok());
    EXPECT_EQ(columns.value(), (std::vector<std::string>{"id", "Name", "we\"ird col", "bpm"}));
    const auto none = db.columns_of("missing");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().empty());

    // SELECT of the columns found, quoted; then fields looked up by name.
    std::string sql = "SELECT ";
    for (const std::string& c : columns.value())
        sql += *quote_identifier(c) + ", ";
    sql += "1 FROM " + *quote_identifier("asset") + " WHERE id = ?1";
    auto q = db.prepare(sql);
    ASSERT_TRUE(q.ok()) << q.error().message;
    Statement& st = q.value();
    ASSERT_TRUE(st.bind(1, std::int64_t{1}).ok());
    ASSERT_TRUE(st.step().value());
    EXPECT_EQ(st.column_index("name"), 1);
    EXPECT_EQ(st.column_index("WE\"IRD COL"), 2);
    EXPECT_EQ(st.column_index("title"), std::nullopt);
    EXPECT_EQ(st.text(*st.column_index("NAME")), "One");
    EXPECT_EQ(st.real(*st.column_index("bpm")), 128.0);
    EXPECT_EQ(st.type(*st.column_index("we\"ird col")), ValueType::Real);
    EXPECT_FALSE(st.step().value());

    // The same statement again with the second row: NULLs are absent values.
    st.reset();
    ASSERT_TRUE(st.bind(1, std::int64_t{2}).ok());
    ASSERT_TRUE(st.step().value());
    EXPECT_EQ(st.text(2), std::nullopt);
    EXPECT_EQ(st.real(3), std::nullopt);
    EXPECT_EQ(st.type(3), ValueType::Null);

    // A text that looks like SQL is only a value.
    auto by_name = db.prepare("SELECT count(*) FROM asset WHERE Name = ?1");
    ASSERT_TRUE(by_name.ok());
    ASSERT_TRUE(by_name.value().bind(1, std::string_view("x' OR '1'='1")).ok());
    ASSERT_TRUE(by_name.value().step().value());
    EXPECT_EQ(by_name.value().integer(0), 0);

    // SQLite's reason comes back for a bad statement, and no identifier can hold a NUL.
    const auto bad = db.prepare("SELECT nope FROM asset");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "no such column: nope");
    EXPECT_EQ(quote_identifier(std::string_view("a\0b", 3)), std::nullopt);
}

}  // namespace
}  // namespace vorlo::sqlite
