#pragma once
// One of Serato DJ 4's SQLite databases (master.sqlite, root.sqlite, a drive's location.sqlite),
// opened read-only, with its tables and columns found by name.
//
// Serato 4's schema is known only in part and changes between versions, so nothing here reads by
// position: a reader names, for each value it wants, the columns that may hold it (the first that
// exists is taken), and a value whose columns are all missing reads as absent. The SQL sent to
// SQLite is made only of the reader's own fixed names, after checking that they exist: nothing
// read from a database ends up in a statement.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlo::serato {

// One stored value: NULL, an integer, a float, or text (blobs read as their bytes).
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// Text of a value: text as it is, integers in decimal, floats as SQLite writes them; nothing for
// NULL.
std::optional<std::string> sql_text(const SqlValue& v);
// Integer of a value: integers as they are, floats truncated toward zero when they fit, text when
// it is a whole number; nothing otherwise.
std::optional<std::int64_t> sql_integer(const SqlValue& v);
// Float of a value: integers and floats as they are, text when it is a number; nothing otherwise.
std::optional<double> sql_float(const SqlValue& v);

class Serato4Database {
  public:
    // How long a read waits while Serato holds the database locked.
    static constexpr std::chrono::milliseconds kBusyWait{2000};

    // Opens `file` with the read-only opener (sqlite/database.h): creates and changes nothing
    // beside it, reads the committed rows of a WAL that Serato is writing. Throws
    // std::runtime_error with the opener's reason when the file is not a regular file, is not an
    // SQLite database, is damaged or locked, or cannot be read.
    explicit Serato4Database(const std::filesystem::path& file,
                             std::chrono::milliseconds busy_wait = kBusyWait);
    ~Serato4Database();
    Serato4Database(Serato4Database&&) noexcept;
    Serato4Database& operator=(Serato4Database&&) noexcept;

    // Whether a table or view of that name exists (names compare without regard to ASCII case).
    bool has_table(std::string_view name) const;
    // The table's column names in table order; empty when there is no such table.
    const std::vector<std::string>& columns_of(std::string_view table) const;

    // Runs a statement (built only from names the caller checked) and calls `row` with the values
    // of each result row. Throws std::runtime_error when SQLite fails.
    void each_row(const std::string& sql,
                  const std::function<void(const std::vector<SqlValue>&)>& row) const;
    // Whether the statement compiles (e.g. whether a table has a rowid).
    bool can_run(const std::string& sql) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A table read by name: for each wanted field, the first existing column among its candidates.
//
//   TableQuery q(db, "asset", {{"portable_id"}, {"name", "title"}, {"bpm"}});
//   q.each([&](const TableQuery::Row& r) { r.get(0); ... });
class TableQuery {
  public:
    // `order_by` names the fields to sort on (indexes into `fields`, those found); the table's
    // row order (rowid) comes last, when the table has one, so that equal keys keep their stored
    // order.
    TableQuery(const Serato4Database& db, std::string_view table,
               std::vector<std::vector<std::string_view>> fields,
               std::vector<std::size_t> order_by = {});

    bool table_found() const { return table_found_; }
    // Whether field i has a column; the name of the column found for it.
    bool has(std::size_t field) const { return column_[field] >= 0; }
    const std::string& column_name(std::size_t field) const { return names_[field]; }

    class Row {
      public:
        // Field i's value; NULL when the field has no column.
        const SqlValue& get(std::size_t field) const;

      private:
        friend class TableQuery;
        const TableQuery* query_ = nullptr;
        const std::vector<SqlValue>* values_ = nullptr;
    };

    // Calls `row` for each row of the table (nothing when the table is missing).
    void each(const std::function<void(const Row&)>& row) const;

  private:
    const Serato4Database& db_;
    std::string table_;
    bool table_found_ = false;
    std::vector<int> column_;  // per field: index in the SELECT list, or -1
    std::vector<std::string> names_;
    std::string sql_;
};

}  // namespace vorlo::serato
