#include "scanners/serato/serato4_database.h"

namespace vorlo::serato {

Serato4Database::Serato4Database(const std::filesystem::path& file,
                                 std::chrono::milliseconds busy_wait)
    : db_(sqlite::value_or_throw(sqlite::Database::open_file(file, busy_wait))) {}

bool Serato4Database::has_table(std::string_view name) const {
    return sqlite::value_or_throw(db_.table_exists(name));
}

}  // namespace vorlo::serato
