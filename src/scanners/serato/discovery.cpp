#include "scanners/serato/discovery.h"

#include <algorithm>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"

namespace vorlo::serato {
namespace fs = std::filesystem;

namespace {

bool is_refused(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

void search(const fs::path& folder, std::vector<std::string>& prefix, std::string_view ending,
            std::string_view skip_top_folder, std::vector<FoundFile>& found) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (is_refused(ec)) return;
        throw fs::filesystem_error("cannot list folder", folder, ec);
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw fs::filesystem_error("cannot list folder", folder, ec);
        const fs::directory_entry& entry = *it;
        std::string name = entry.path().filename().string();
        const bool matches = name.size() >= ending.size() &&
                             std::string_view(name).substr(name.size() - ending.size()) == ending;
        std::error_code type_ec;
        const bool enter = entry.symlink_status(type_ec).type() == fs::file_type::directory &&
                           !(prefix.empty() && !skip_top_folder.empty() && name == skip_top_folder);
        if (type_ec && !is_refused(type_ec) && type_ec != std::errc::no_such_file_or_directory) {
            throw fs::filesystem_error("cannot examine", entry.path(), type_ec);
        }
        // Names are text from here on: bytes that are not UTF-8 read as U+FFFD.
        prefix.push_back(decode_utf8_lossy(name));
        if (matches) found.push_back({entry.path(), prefix});
        if (enter) search(entry.path(), prefix, ending, skip_top_folder, found);
        prefix.pop_back();
    }
    if (ec) throw fs::filesystem_error("cannot list folder", folder, ec);
}

}  // namespace

std::vector<FoundFile> find_by_ending(const fs::path& folder, std::string_view ending,
                                      std::string_view skip_top_folder) {
    std::vector<FoundFile> found;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return found;
    std::vector<std::string> prefix;
    search(folder, prefix, ending, skip_top_folder, found);
    // Component lists compare element by element; std::string compares bytes, which for UTF-8
    // is the order of code points.
    std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) {
        return std::lexicographical_compare(a.components.begin(), a.components.end(),
                                            b.components.begin(), b.components.end());
    });
    return found;
}

std::optional<std::string> read_found_file(const fs::path& path, const InputLimit& limit,
                                           const HeadCheck& check, std::string* why_not) {
    FileError error;
    std::optional<std::string> bytes = read_library_file(path, limit, check, &error);
    if (!bytes && why_not != nullptr) *why_not = error.text();
    return bytes;
}

std::string name_without_last_ending(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return std::string(name);
    }
    return std::string(name.substr(0, dot));
}

}  // namespace vorlo::serato
