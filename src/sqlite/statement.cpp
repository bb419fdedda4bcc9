#include "sqlite/statement.h"

#include <sqlite3.h>

#include <new>
#include <utility>

namespace vorlo::sqlite {

namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace

std::optional<std::string> quote_identifier(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string out = "\"";
    for (const char c : name) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Result<void> Statement::bound(int rc) {
    if (rc == SQLITE_OK) return {};
    return Error{sqlite3_errmsg(db_)};
}

Result<void> Statement::bind(int index, std::int64_t value) {
    return bound(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, double value) {
    return bound(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::string_view text) {
    return bound(
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_null(int index) {
    return bound(sqlite3_bind_null(stmt_, index));
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Error{sqlite3_errmsg(db_)};
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}

std::string_view Statement::column_name(int column) const {
    if (column < 0 || column >= column_count()) return {};
    const char* name = sqlite3_column_name(stmt_, column);
    if (name == nullptr) throw std::bad_alloc();
    return name;
}

std::optional<int> Statement::column_index(std::string_view name) const {
    const int n = column_count();
    for (int i = 0; i < n; ++i)
        if (equal_ignoring_ascii_case(column_name(i), name)) return i;
    return std::nullopt;
}

ValueType Statement::type(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            return ValueType::Integer;
        case SQLITE_FLOAT:
            return ValueType::Real;
        case SQLITE_TEXT:
            return ValueType::Text;
        case SQLITE_BLOB:
            return ValueType::Blob;
        default:
            return ValueType::Null;
    }
}

std::optional<std::string_view> Statement::text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (p == nullptr) throw std::bad_alloc();
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string_view> Statement::blob(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return std::nullopt;
    const void* p = sqlite3_column_blob(stmt_, column);
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    if (p == nullptr) {
        if (n != 0) throw std::bad_alloc();
        return std::string_view();  // a zero-length blob
    }
    return std::string_view(static_cast<const char*>(p), n);
}

std::optional<std::int64_t> Statement::integer(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

std::optional<double> Statement::real(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(stmt_, column);
}

}  // namespace vorlo::sqlite
