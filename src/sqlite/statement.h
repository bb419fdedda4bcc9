#pragma once
// One prepared SQLite statement: bind values, step through the rows, read columns by index or
// find them by name.
//
// Values taken from outside (keys, IDs, table names to look up) are always bound, never written
// into the SQL text. Where a name must stand in the SQL text (a table or column found in the
// schema), it goes through quote_identifier().
//
// Errors from SQLite come back with SQLite's own reason ("no such table: x", "database is
// locked"). Column values are views into SQLite's memory, valid until the next step, reset or
// column read of another type on that column.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vorlo::sqlite {

// The type of a column's value in the current row.
enum class ValueType { Null, Integer, Real, Text, Blob };

// `name` as an SQL identifier in double quotes, any double quote doubled; nullopt when the name
// holds a NUL byte (SQLite would cut the statement there).
std::optional<std::string> quote_identifier(std::string_view name);

class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1, as in "?1". The text is copied.
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view text);
    Result<void> bind_null(int index);

    // The next row: true when there is one, false at the end.
    Result<bool> step();

    // Back to before the first row, bindings cleared, so the statement can run again.
    void reset();

    // Columns of the result.
    int column_count() const;
    std::string_view column_name(int column) const;
    // The index of the column named `name` (ASCII case ignored, as SQLite does); nullopt when the
    // result has no such column.
    std::optional<int> column_index(std::string_view name) const;

    // Values of the current row. text() and blob() give nullopt for NULL; text() converts any
    // other value to its text, blob() gives nullopt for anything but a blob. integer() and real()
    // give nullopt for NULL and convert other values as SQLite does. Out of memory throws
    // std::bad_alloc.
    ValueType type(int column) const;
    std::optional<std::string_view> text(int column) const;
    std::optional<std::string_view> blob(int column) const;
    std::optional<std::int64_t> integer(int column) const;
    std::optional<double> real(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }

  private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Result<void> bound(int rc);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace vorlo::sqlite
