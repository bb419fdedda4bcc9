#include "scanners/serato/drives.h"

#include <algorithm>
#include <system_error>

#include "core/locations.h"
#include "core/paths.h"
#include "core/track_id.h"

namespace vorlo::serato {
namespace fs = std::filesystem;

namespace {

// A drive letter and its separator ("C:\", "C:/"), or a network share ("\\server").
bool is_windows_path(std::string_view text) {
    if (text.starts_with("\\\\")) return true;
    if (text.size() < 3 || text[1] != ':' || (text[2] != '\\' && text[2] != '/')) return false;
    const char letter = text[0];
    return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

}  // namespace

std::vector<DriveLibrary> find_drive_libraries(const fs::path& volumes, const fs::path& home_serato,
                                               std::vector<fs::path>* refused) {
    std::vector<DriveLibrary> found;
    std::error_code ec;
    fs::directory_iterator it(volumes, ec);
    if (ec) return found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() != fs::file_type::directory) continue;
        const fs::path serato = it->path() / locations::kSeratoDriveFolder;
        if (place_state(serato) == PlaceState::Refused) {
            if (refused != nullptr) refused->push_back(serato);
            continue;
        }
        if (!fs::is_directory(serato, type_ec)) continue;
        if (fs::equivalent(serato, home_serato, type_ec)) continue;
        found.push_back({it->path(), serato});
    }
    std::sort(found.begin(), found.end(), [](const DriveLibrary& a, const DriveLibrary& b) {
        return a.root.filename().string() < b.root.filename().string();
    });
    return found;
}

bool has_scheme(std::string_view text) {
    const std::size_t colon = text.find("://");
    return colon != std::string_view::npos && colon > 0 &&
           text.substr(0, colon).find('/') == std::string_view::npos;
}

std::string track_path(std::string_view root, std::string_view stored) {
    if (has_scheme(stored) || is_windows_path(stored)) return std::string(stored);
    return path_under(root, stored);
}

}  // namespace vorlo::serato
