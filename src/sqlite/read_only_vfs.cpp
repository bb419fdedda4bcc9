#include "sqlite/read_only_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace vorlo::sqlite {

namespace {

int open_read_only(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                   int* out_flags) {
    auto* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
    // SQLite opens the "-wal" of a live database for writing, and the journals it finds for
    // reading; a stat that shows anything but a regular file ends there. (A name that does not
    // exist is left to the base layer, which does not create it.)
    struct stat st {};
    if (name != nullptr && ::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) return SQLITE_CANTOPEN;
    flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_DELETEONCLOSE |
               SQLITE_OPEN_EXCLUSIVE);
    flags |= SQLITE_OPEN_READONLY;
    return base->xOpen(base, name, file, flags, out_flags);
}

int refuse_delete(sqlite3_vfs*, const char*, int) {
    return SQLITE_IOERR_DELETE;
}

}  // namespace

const char* read_only_vfs_name() {
    static const char* const name = [] {
        static sqlite3_vfs vfs = *sqlite3_vfs_find(nullptr);
        vfs.pAppData = sqlite3_vfs_find(nullptr);
        vfs.pNext = nullptr;
        vfs.zName = "vorlo-read-only";
        vfs.xOpen = open_read_only;
        vfs.xDelete = refuse_delete;
        sqlite3_vfs_register(&vfs, 0);
        return vfs.zName;
    }();
    return name;
}

}  // namespace vorlo::sqlite
