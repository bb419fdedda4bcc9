#include "scanners/serato/serato4_database.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/numbers.h"
#include "sqlite/database.h"

namespace vorlo::serato {
namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

// A value of a Result, or its reason thrown: the readers above catch it per database.
template <class T>
T value_or_throw(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(r).value();
}

// The readers' own names only (fixed texts), quoted as SQL identifiers.
std::string sql_name(std::string_view name) {
    std::optional<std::string> quoted = sqlite::quote_identifier(name);
    if (!quoted) throw std::runtime_error("a table or column name holds a NUL byte");
    return *quoted;
}

}  // namespace

std::optional<std::string> sql_text(const SqlValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.15g", *d);
        std::string text = buf;
        if (std::isfinite(*d) && text.find_first_of(".e") == std::string::npos) text += ".0";
        return text;
    }
    return std::nullopt;
}

std::optional<std::int64_t> sql_integer(const SqlValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(*d);
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        const JsonValue n = integer_or_null(*s, SpaceRule::WhiteSpace);
        if (n.is_integer()) return n.as_integer();
    }
    return std::nullopt;
}

std::optional<double> sql_float(const SqlValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* s = std::get_if<std::string>(&v)) {
        return parse_float_text(*s, SpaceRule::WhiteSpace);
    }
    return std::nullopt;
}

struct Serato4Database::Impl {
    sqlite::Database db;
    // Lower-case table name -> its columns, read when first asked for.
    std::map<std::string, std::vector<std::string>> columns;

    explicit Impl(sqlite::Database d) : db(std::move(d)) {}
};

Serato4Database::Serato4Database(const std::filesystem::path& file,
                                 std::chrono::milliseconds busy_wait)
    : impl_(std::make_unique<Impl>(value_or_throw(sqlite::Database::open_file(file, busy_wait)))) {}

Serato4Database::~Serato4Database() = default;
Serato4Database::Serato4Database(Serato4Database&&) noexcept = default;
Serato4Database& Serato4Database::operator=(Serato4Database&&) noexcept = default;

bool Serato4Database::has_table(std::string_view name) const {
    return value_or_throw(impl_->db.table_exists(name));
}

const std::vector<std::string>& Serato4Database::columns_of(std::string_view table) const {
    const std::string key = lower(table);
    if (const auto it = impl_->columns.find(key); it != impl_->columns.end()) return it->second;
    return impl_->columns.emplace(key, value_or_throw(impl_->db.columns_of(table))).first->second;
}

void Serato4Database::each_row(const std::string& sql,
                               const std::function<void(const std::vector<SqlValue>&)>& row) const {
    sqlite::Statement st = value_or_throw(impl_->db.prepare(sql));
    const int n = st.column_count();
    std::vector<SqlValue> values(static_cast<std::size_t>(n));
    while (value_or_throw(st.step())) {
        for (int c = 0; c < n; ++c) {
            SqlValue& v = values[static_cast<std::size_t>(c)];
            switch (st.type(c)) {
                case sqlite::ValueType::Integer:
                    v = *st.integer(c);
                    break;
                case sqlite::ValueType::Real:
                    v = *st.real(c);
                    break;
                case sqlite::ValueType::Text:
                    v = std::string(*st.text(c));
                    break;
                case sqlite::ValueType::Blob:
                    v = std::string(*st.blob(c));
                    break;
                case sqlite::ValueType::Null:
                    v = std::monostate{};
                    break;
            }
        }
        row(values);
    }
}

bool Serato4Database::can_run(const std::string& sql) const {
    return impl_->db.prepare(sql).ok();
}

TableQuery::TableQuery(const Serato4Database& db, std::string_view table,
                       std::vector<std::vector<std::string_view>> fields,
                       std::vector<std::size_t> order_by)
    : db_(db), table_(table), column_(fields.size(), -1), names_(fields.size()) {
    table_found_ = db.has_table(table);
    if (!table_found_) return;
    std::vector<std::string> existing;
    for (const std::string& c : db.columns_of(table))
        existing.push_back(lower(c));
    std::string select;
    int selected = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        for (std::string_view candidate : fields[f]) {
            bool found = false;
            for (const std::string& e : existing)
                found = found || e == lower(candidate);
            if (!found) continue;
            if (selected > 0) select += ", ";
            select += sql_name(candidate);
            names_[f] = std::string(candidate);
            column_[f] = selected++;
            break;
        }
    }
    if (selected == 0) select = "NULL";
    const std::string from = "SELECT " + select + " FROM " + sql_name(table);
    std::string order;
    for (std::size_t f : order_by) {
        if (f >= fields.size() || column_[f] < 0) continue;
        order += order.empty() ? " ORDER BY " : ", ";
        order += sql_name(names_[f]);
    }
    // The stored row order last, when the table has one (not a view, not WITHOUT ROWID).
    const std::string with_rowid = from + order + (order.empty() ? " ORDER BY " : ", ") + "rowid";
    sql_ = db.can_run(with_rowid) ? with_rowid : from + order;
}

const SqlValue& TableQuery::Row::get(std::size_t field) const {
    static const SqlValue kNull;
    const int c = query_->column_[field];
    return c < 0 ? kNull : (*values_)[static_cast<std::size_t>(c)];
}

void TableQuery::each(const std::function<void(const Row&)>& row) const {
    if (!table_found_) return;
    Row r;
    r.query_ = this;
    db_.each_row(sql_, [&](const std::vector<SqlValue>& values) {
        r.values_ = &values;
        row(r);
    });
}

}  // namespace vorlo::serato
