#pragma once
// Tables read by column name, for the readers of libraries whose schema changes between versions.
//
// Nothing here reads by position: a reader names, for each value it wants, the columns that may
// hold it (the first that exists is taken), and a value whose columns are all missing reads as
// absent. The SQL sent to SQLite is made only of the reader's own fixed names, after checking that
// they exist: nothing read from a database ends up in a statement.
//
// Also here, for every reader of an SQLite library: the one value type a column is read into
// (column_value) and the conversions of such a value to text and numbers.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"

namespace vorlo::sqlite {

// One stored value: NULL, an integer, a float, or text (blobs read as their bytes).
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// The value of a column of the statement's current row, its bytes as stored.
Value column_value(const Statement& st, int column);
// The same into `out`, whose text memory serves again (for one row after another).
void read_column(const Statement& st, int column, Value& out);

// The value of a Result, or its reason thrown as std::runtime_error (for readers that catch
// failures per database rather than per call).
template <class T>
T value_or_throw(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(r).value();
}

inline void value_or_throw(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().message);
}

// Text of a value: text as it is, integers in decimal, floats as SQLite writes them; nothing for
// NULL.
std::optional<std::string> sql_text(const Value& v);
// Integer of a value: integers as they are, floats truncated toward zero when they fit, text when
// it is a whole number; nothing otherwise.
std::optional<std::int64_t> sql_integer(const Value& v);
// Float of a value: integers and floats as they are, text when it is a number; nothing otherwise.
std::optional<double> sql_float(const Value& v);

// A table read by name: for each wanted field, the first existing column among its candidates.
//
//   TableQuery q(db, "asset", {{"portable_id"}, {"name", "title"}, {"bpm"}});
//   q.each([&](const TableQuery::Row& r) { r.get(0); ... });
//
// Failures of SQLite (a damaged or locked database) are thrown as std::runtime_error with
// SQLite's reason.
class TableQuery {
  public:
    // `order_by` names the fields to sort on (indexes into `fields`, those found); the table's
    // row order (rowid) comes last, when the table has one, so that equal keys keep their stored
    // order.
    TableQuery(const Database& db, std::string_view table,
               std::vector<std::vector<std::string_view>> fields,
               std::vector<std::size_t> order_by = {});

    bool table_found() const { return table_found_; }
    // Whether field i has a column; the name of the column found for it.
    bool has(std::size_t field) const { return column_[field] >= 0; }
    const std::string& column_name(std::size_t field) const { return names_[field]; }
    // How many fields have a column.
    std::size_t found_count() const;

    class Row {
      public:
        // Field i's value; NULL when the field has no column.
        const Value& get(std::size_t field) const;

      private:
        friend class TableQuery;
        const TableQuery* query_ = nullptr;
        const std::vector<Value>* values_ = nullptr;
    };

    // Calls `row` for each row of the table (nothing when the table is missing).
    void each(const std::function<void(const Row&)>& row) const;

  private:
    const Database& db_;
    bool table_found_ = false;
    std::vector<int> column_;  // per field: index in the SELECT list, or -1
    std::vector<std::string> names_;
    std::string sql_;
};

}  // namespace vorlo::sqlite
