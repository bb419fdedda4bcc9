#pragma once
// Where Engine DJ keeps its libraries: an "Engine Library" folder in the home's Music folder, and
// one at the root of every drive Engine exported music to. A folder holds either the library of
// Engine DJ 2 and later (Database2/m.db, its play history in Database2/hm.db) or that of Engine
// Prime 1.x (m.db, its performance data in p.db); when both are there, Engine DJ reads the first.

#include <filesystem>
#include <optional>
#include <vector>

#include "core/scan_context.h"

namespace vorlo::engine {

// The Engine Library folders to look at: the home's, then one per folder directly under the
// context's volumes folder, by name. Links there are not followed (the start-up disk appears
// among the volumes as a link to "/"). Folders that do not exist are left out; one the system
// refused to show is kept (library_files then says so).
std::vector<std::filesystem::path> library_folders(const ScanContext& context);

struct LibraryFiles {
    std::filesystem::path folder;  // the Engine Library folder, base of relative track paths
    bool engine_dj = true;         // Database2 (Engine DJ 2+) or Engine Prime 1.x
    std::filesystem::path main;    // m.db
    std::filesystem::path second;  // hm.db (history) or p.db (performance data); may be absent
};

// The library files of a folder; nothing when it holds neither m.db. A place holding anything at
// all (a folder, a pipe, a broken link) counts: its reader then says why it cannot be read. When
// the system refuses to show the first place (Database2/m.db), there is nothing and `refused`
// (when given) is set to it: the library may be there.
std::optional<LibraryFiles> library_files(const std::filesystem::path& folder,
                                          std::optional<std::filesystem::path>* refused = nullptr);

// Whether the home holds an Engine library (the presence test's places).
bool home_library_present(const std::filesystem::path& home);

}  // namespace vorlo::engine
