#include "scanners/serato/drives.h"

#include <algorithm>
#include <system_error>

#include "core/locations.h"

namespace vorlo::serato {
namespace fs = std::filesystem;

std::vector<DriveLibrary> find_drive_libraries(const fs::path& volumes,
                                               const fs::path& home_serato) {
    std::vector<DriveLibrary> found;
    std::error_code ec;
    fs::directory_iterator it(volumes, ec);
    if (ec) return found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
        const fs::path serato = it->path() / locations::kSeratoDriveFolder;
        if (!fs::is_directory(serato, type_ec)) continue;
        if (fs::equivalent(serato, home_serato, type_ec)) continue;
        found.push_back({it->path(), serato});
    }
    std::sort(found.begin(), found.end(), [](const DriveLibrary& a, const DriveLibrary& b) {
        return a.root.filename().string() < b.root.filename().string();
    });
    return found;
}

std::string join_drive_path(std::string_view root, std::string_view relative) {
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    std::string out(root);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(relative);
    return out;
}

}  // namespace vorlo::serato
