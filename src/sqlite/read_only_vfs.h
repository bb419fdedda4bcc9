#pragma once
// A file layer for SQLite over the system's default one that never writes: every file is opened
// read-only and never created, nothing is deleted, and a path that exists but is not a regular
// file (a named pipe would block the open, a device may act when opened) is refused before it is
// opened.

namespace vorlo::sqlite {

// The layer's name for sqlite3_open_v2, registered with SQLite on first use (not as the default).
const char* read_only_vfs_name();

}  // namespace vorlo::sqlite
