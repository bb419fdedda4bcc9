// Tables read by column name: the first existing candidate of each field, absent fields as NULL,
// the order asked then the stored order, and every stored type read into one value.
#include "sqlite/table_query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlo::sqlite {
namespace {

namespace fs = std::filesystem;

// A database written by the test, then opened with the read-only opener.
class Fixture {
  public:
    // The database is written through a plain SQLite handle, which is closed before the read-only
    // opener sees the file. Each failing step throws, so a test never goes on to query a half-made
    // table.
    explicit Fixture(const std::string& sql) {
        char templ[] = "/tmp/vorlo-tablequery-XXXXXX";
        if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp");
        dir_ = templ;
        sqlite3* w = nullptr;
        const fs::path file = dir_ / "t.db";
        if (sqlite3_open(file.c_str(), &w) != SQLITE_OK) throw std::runtime_error("open");
        char* err = nullptr;
        const int rc = sqlite3_exec(w, sql.c_str(), nullptr, nullptr, &err);
        // Freed before rc is looked at, so a failing statement does not leak its message; on
        // success err is still null, which sqlite3_free accepts.
        sqlite3_free(err);
        sqlite3_close(w);
        if (rc != SQLITE_OK) throw std::runtime_error("exec");
        db_.emplace(value_or_throw(Database::open_file(file)));
    }
    ~Fixture() {
        // The database is closed first, while its file still exists. The error_code form of
        // remove_all keeps a failed removal from throwing out of the destructor.
        db_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const Database& db() const { return *db_; }

  private:
    fs::path dir_;
    std::optional<Database> db_;
};

// Collects one field of each row in the order each() delivers them, with "-" standing for a value
// that has no text.
std::vector<std::string> texts(const TableQuery& q, std::size_t field) {
    std::vector<std::string> out;
    q.each([&](const TableQuery::Row& r) { out.push_back(sql_text(r.get(field)).value_or("-")); });
    return out;
}

TEST(SqliteTableQuery, FirstExistingCandidateMissingFieldsAndOrder) {
    Fixture f(
        "CREATE TABLE Asset (ID INTEGER, Title TEXT, sortkey INTEGER);"
        "INSERT INTO Asset VALUES (1, 'b', 2), (2, 'a', 1), (3, 'c', 1);");
    // The last argument holds positions in the field list, so {3} sorts by sortKey. "asset" and
    // "title" find Asset and Title because case is ignored, and "name" is passed over because the
    // table has no such column.
    const TableQuery q(f.db(), "asset", {{"id"}, {"name", "title"}, {"bpm"}, {"sortKey"}}, {3});
    ASSERT_TRUE(q.table_found());
    EXPECT_TRUE(q.has(1));
    EXPECT_EQ(q.column_name(1), "title");
    EXPECT_FALSE(q.has(2));
    // id, title and sortKey are found; bpm is the one left out.
    EXPECT_EQ(q.found_count(), 3u);
    // Equal sort keys keep their stored order.
    EXPECT_EQ(texts(q, 1), (std::vector<std::string>{"a", "c", "b"}));
    q.each([](const TableQuery::Row& r) {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(r.get(2)));
    });

    // An unknown table is not an error: the query is built, reports it, and yields no rows.
    const TableQuery missing(f.db(), "nothing", {{"id"}});
    EXPECT_FALSE(missing.table_found());
    EXPECT_TRUE(texts(missing, 0).empty());
}

TEST(SqliteTableQuery, ViewsHaveNoRowidAndAreStillRead) {
    Fixture f(
        "CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t VALUES (2, 'y'), (1, 'x');"
        "CREATE VIEW v AS SELECT a AS k, b FROM t;");
    // The rows were inserted with k 2 then 1, so "x" before "y" shows that the order was applied.
    const TableQuery q(f.db(), "v", {{"k"}, {"b"}}, {0});
    EXPECT_EQ(texts(q, 1), (std::vector<std::string>{"x", "y"}));
}

TEST(SqliteTableQuery, EveryStoredTypeAndItsConversions) {
    // Column v has no declared type, so SQLite stores each value as written: '7' stays text and
    // 128.0 stays a real.
    Fixture f(
        "CREATE TABLE t (v);"
        "INSERT INTO t VALUES (NULL), (42), (2.5), ('7'), (x'00ff'), ('text'), (128.0);");
    std::vector<Value> values;
    const TableQuery q(f.db(), "t", {{"v"}});
    q.each([&](const TableQuery::Row& r) { values.push_back(r.get(0)); });
    ASSERT_EQ(values.size(), 7u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(values[0]));
    EXPECT_EQ(std::get<std::int64_t>(values[1]), 42);
    EXPECT_EQ(std::get<double>(values[2]), 2.5);
    EXPECT_EQ(std::get<std::string>(values[3]), "7");
    // The length is given because the first byte is zero and would otherwise end the string.
    EXPECT_EQ(std::get<std::string>(values[4]), std::string("\0\xff", 2));

    struct Case {
        std::size_t row;
        std::optional<std::string> text;
        std::optional<std::int64_t> integer;
        std::optional<double> real;
    };
    // Row 4, the blob, is not converted here. The real 2.5 loses its fraction as an integer, the
    // text "7" is parsed as a number, and "text" gives no number at all.
    const Case cases[] = {
        {0, std::nullopt, std::nullopt, std::nullopt},
        {1, "42", 42, 42.0},
        {2, "2.5", 2, 2.5},
        {3, "7", 7, 7.0},
        {5, "text", std::nullopt, std::nullopt},
        {6, "128.0", 128, 128.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(sql_text(values[c.row]), c.text);
        EXPECT_EQ(sql_integer(values[c.row]), c.integer);
        EXPECT_EQ(sql_float(values[c.row]), c.real);
    }
}

TEST(SqliteTableQuery, FailuresAreThrownWithTheirReason) {
    const Result<int> failed = Error{"database is locked"};
    try {
        (void)value_or_throw(failed);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "database is locked");
    }
    EXPECT_EQ(value_or_throw(Result<int>(3)), 3);
}

}  // namespace
}  // namespace vorlo::sqlite
