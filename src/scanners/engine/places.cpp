#include "scanners/engine/places.h"

#include <algorithm>
#include <system_error>

#include "core/locations.h"
#include "platform/platform.h"

namespace vorlo::engine {
namespace fs = std::filesystem;

namespace {

bool something_at(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A folder there, or a place the system refused to show.
bool folder_at(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) || platform::access_refused(ec);
}

bool refused_at(const fs::path& p) {
    std::error_code ec;
    (void)fs::symlink_status(p, ec);
    return platform::access_refused(ec);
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

std::optional<LibraryFiles> library_files(const fs::path& folder,
                                          std::optional<fs::path>* refused) {
    if (const fs::path main = folder / "Database2" / "m.db"; something_at(main)) {
        return LibraryFiles{folder, true, main, folder / "Database2" / "hm.db"};
    } else if (refused_at(main)) {
        if (refused != nullptr) *refused = main;
        return std::nullopt;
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
