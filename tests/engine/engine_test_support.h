#pragma once
// Engine libraries made by the tests: databases written with the sqlite3 library (from a schema
// dump of a real library, or from a few statements), quick-cue data, and a snapshot of a folder to
// show that a scan changed nothing in it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/run_report.h"
#include "core/scan_context.h"
#include "portable.h"
#include "test_support.h"

namespace vorlo::engine_test {

namespace fs = std::filesystem;

// The real samples, read in place; tests skip when the folder is absent.
inline fs::path fixtures() {
    return fs::path(VORLO_SOURCE_DIR) / ".." / "shared" / "fixtures" / "engine";
}

using test::TempDir;

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A read-write connection of the test (Engine's side).
class Writer {
  public:
    explicit Writer(const fs::path& path) {
        fs::create_directories(path.parent_path());
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    }
    ~Writer() { sqlite3_close(db_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string message = err != nullptr ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(message + " in: " + sql.substr(0, 200));
        }
    }
    // Runs `sql` with ?1.. bound to the texts and blobs given (blobs when marked).
    struct Arg {
        enum Kind { Null, Integer, Real, Text, Blob } kind;
        std::int64_t i = 0;
        double d = 0;
        std::string s;
    };
    void run(const std::string& sql, const std::vector<Arg>& args) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        for (std::size_t k = 0; k < args.size(); ++k) {
            const int at = static_cast<int>(k + 1);
            const Arg& a = args[k];
            switch (a.kind) {
                case Arg::Null:
                    sqlite3_bind_null(st, at);
                    break;
                case Arg::Integer:
                    sqlite3_bind_int64(st, at, a.i);
                    break;
                case Arg::Real:
                    sqlite3_bind_double(st, at, a.d);
                    break;
                case Arg::Text:
                    sqlite3_bind_text(st, at, a.s.data(), static_cast<int>(a.s.size()),
                                      SQLITE_TRANSIENT);
                    break;
                case Arg::Blob:
                    sqlite3_bind_blob(st, at, a.s.data(), static_cast<int>(a.s.size()),
                                      SQLITE_TRANSIENT);
                    break;
            }
        }
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    }
    // Whether a table (not a view) of that name exists.
    bool is_table(const std::string& name) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "SELECT type FROM sqlite_master WHERE name = ?1", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        const bool table =
            sqlite3_step(st) == SQLITE_ROW &&
            std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "table") == 0;
        sqlite3_finalize(st);
        return table;
    }
    std::string text(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    }
    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

inline Writer::Arg null() {
    return {Writer::Arg::Null, 0, 0, {}};
}
inline Writer::Arg integer(std::int64_t v) {
    return {Writer::Arg::Integer, v, 0, {}};
}
inline Writer::Arg real(double v) {
    return {Writer::Arg::Real, 0, v, {}};
}
inline Writer::Arg text(std::string v) {
    return {Writer::Arg::Text, 0, 0, std::move(v)};
}
inline Writer::Arg blob(std::string v) {
    return {Writer::Arg::Blob, 0, 0, std::move(v)};
}

// A database made from a schema dump, its triggers dropped so that the rows a test inserts stand
// as given.
inline void database_from_dump(const fs::path& file, const std::string& dump) {
    Writer w(file);
    w.exec(dump);
    std::vector<std::string> triggers;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(w.handle(), "SELECT name FROM sqlite_master WHERE type = 'trigger'", -1, &st,
                       nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        triggers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const std::string& t : triggers)
        w.exec("DROP TRIGGER \"" + t + "\"");
}

// Big-endian bytes of a number.
inline std::string be(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

inline std::string be_double(double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    return be(bits, 8);
}

// Inflated quick-cue data: one slot per position (-1 for an empty slot), then the main cue.
inline std::string quick_cue_data(const std::vector<double>& positions,
                                  const std::string& label = "") {
    std::string out = be(positions.size(), 8);
    for (const double p : positions) {
        out.push_back(static_cast<char>(p >= 0 ? label.size() : 0));
        if (p >= 0) out += label;
        out += be_double(p);
        out += std::string("\xff\x10\x20\x30", 4);
    }
    out += be_double(1234.0) + std::string(1, '\1') + be_double(1234.0);
    return out;
}

// As stored: the inflated length, big-endian, then the zlib stream.
inline std::string stored(const std::string& data, std::uint32_t declared) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string z(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(z.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  6) != Z_OK)
        throw std::runtime_error("compress");
    z.resize(size);
    return be(declared, 4) + z;
}
inline std::string stored(const std::string& data) {
    return stored(data, static_cast<std::uint32_t>(data.size()));
}

// Every file under a folder: its bytes and its modification time, to show nothing changed.
struct FileState {
    std::string bytes;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileState&) const = default;
};
inline std::map<std::string, FileState> snapshot(const fs::path& folder) {
    std::map<std::string, FileState> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        FileState s;
        if (e.is_regular_file()) s.bytes = read_text(e.path());
        s.mtime_ns = test::modified_ns(e.path()).value_or(0);
        out[fs::relative(e.path(), folder).string()] = s;
    }
    return out;
}

inline ScanContext context_for(const fs::path& home, const fs::path& volumes, RunReport* report,
                               bool anonymize = false) {
    ScanContext c;
    c.home = home;
    c.volumes = volumes;
    c.anonymize = anonymize;
    c.report = report;
    return c;
}

// A field of a record; null when absent.
inline JsonValue field(const JsonValue& record, std::string_view key) {
    const JsonValue* v = record.find(key);
    return v == nullptr ? JsonValue() : *v;
}

}  // namespace vorlo::engine_test
