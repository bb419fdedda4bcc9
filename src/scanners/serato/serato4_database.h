#pragma once
// One of Serato DJ 4's SQLite databases (master.sqlite, root.sqlite, a drive's location.sqlite),
// opened read-only. Its tables are read by name (sqlite/table_query.h): Serato 4's schema is known
// only in part and changes between versions.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "sqlite/database.h"
#include "sqlite/table_query.h"

namespace vorlo::serato {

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

    // Whether a table or view of that name exists (names compare without regard to ASCII case).
    bool has_table(std::string_view name) const;

    // The connection, for the tables read by name.
    const sqlite::Database& db() const { return db_; }

  private:
    sqlite::Database db_;
};

}  // namespace vorlo::serato
