#include "scanners/engine/places.h"

#include <algorithm>
#include <system_error>

#include "core/locations.h"

namespace vorlo::engine {
namespace fs = std::filesystem;

namespace {

bool something_at(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool folder_at(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

std::vector<fs::path> library_folders(const ScanContext& context) {
    std::vector<fs::path> out;
    const fs::path home = context.home / locations::kEngineLibraryFolder;
    if (folder_at(home)) out.push_back(home);
    if (context.volumes.empty()) return out;
    std::vector<fs::path> drives;
    std::error_code ec;
    fs::directory_iterator it(context.volumes, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
        drives.push_back(it->path());
    }
    std::sort(drives.begin(), drives.end());
    for (const fs::path& drive : drives) {
        const fs::path folder = drive / locations::kEngineDriveFolder;
        if (folder_at(folder)) out.push_back(folder);
    }
    return out;
}

std::optional<LibraryFiles> library_files(const fs::path& folder) {
    if (const fs::path main = folder / "Database2" / "m.db"; something_at(main)) {
        return LibraryFiles{folder, true, main, folder / "Database2" / "hm.db"};
    }
    if (const fs::path main = folder / "m.db"; something_at(main)) {
        return LibraryFiles{folder, false, main, folder / "p.db"};
    }
    return std::nullopt;
}

bool home_library_present(const fs::path& home) {
    for (std::string_view place : locations::kEnginePresence)
        if (something_at(home / place)) return true;
    return false;
}

}  // namespace vorlo::engine
