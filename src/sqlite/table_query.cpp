#include "sqlite/table_query.h"

#include <cmath>
#include <cstdio>

#include "core/json_value.h"
#include "core/numbers.h"

namespace vorlo::sqlite {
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

// The readers' own names only (fixed texts), quoted as SQL identifiers.
std::string sql_name(std::string_view name) {
    std::optional<std::string> quoted = quote_identifier(name);
    if (!quoted) throw std::runtime_error("a table or column name holds a NUL byte");
    return *quoted;
}

}  // namespace

namespace {

void set_bytes(Value& out, std::optional<std::string_view> bytes) {
    const std::string_view b = bytes.value_or(std::string_view());
    if (auto* s = std::get_if<std::string>(&out)) {
        s->assign(b);  // the memory it holds is used again
    } else {
        out.emplace<std::string>(b);
    }
}

}  // namespace

void read_column(const Statement& st, int column, Value& out) {
    switch (st.type(column)) {
        case ValueType::Integer:
            out = *st.integer(column);
            return;
        case ValueType::Real:
            out = *st.real(column);
            return;
        case ValueType::Text:
            set_bytes(out, st.text(column));
            return;
        case ValueType::Blob:
            set_bytes(out, st.blob(column));
            return;
        case ValueType::Null:
            break;
    }
    out = std::monostate{};
}

Value column_value(const Statement& st, int column) {
    Value v;
    read_column(st, column, v);
    return v;
}

std::optional<std::string> sql_text(const Value& v) {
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

std::optional<std::int64_t> sql_integer(const Value& v) {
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

std::optional<double> sql_float(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* s = std::get_if<std::string>(&v)) {
        return parse_float_text(*s, SpaceRule::WhiteSpace);
    }
    return std::nullopt;
}

TableQuery::TableQuery(const Database& db, std::string_view table,
                       std::vector<std::vector<std::string_view>> fields,
                       std::vector<std::size_t> order_by)
    : db_(db), column_(fields.size(), -1), names_(fields.size()) {
    table_found_ = value_or_throw(db.table_exists(table));
    if (!table_found_) return;
    std::vector<std::string> existing;
    for (const std::string& c : value_or_throw(db.columns_of(table)))
        existing.push_back(lower(c));
    std::string select;
    int selected = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        for (std::string_view candidate : fields[f]) {
            const std::string wanted = lower(candidate);
            bool found = false;
            for (const std::string& e : existing)
                found = found || e == wanted;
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
    sql_ = db.prepare(with_rowid).ok() ? with_rowid : from + order;
}

std::size_t TableQuery::found_count() const {
    std::size_t n = 0;
    for (const int c : column_)
        n += c >= 0 ? 1 : 0;
    return n;
}

const Value& TableQuery::Row::get(std::size_t field) const {
    static const Value kNull;
    const int c = query_->column_[field];
    return c < 0 ? kNull : (*values_)[static_cast<std::size_t>(c)];
}

void TableQuery::each(const std::function<void(const Row&)>& row) const {
    if (!table_found_) return;
    Statement st = value_or_throw(db_.prepare(sql_));
    const int n = st.column_count();
    std::vector<Value> values(static_cast<std::size_t>(n));
    Row r;
    r.query_ = this;
    r.values_ = &values;
    while (value_or_throw(st.step())) {
        for (int c = 0; c < n; ++c)
            read_column(st, c, values[static_cast<std::size_t>(c)]);
        row(r);
    }
}

}  // namespace vorlo::sqlite
