#pragma once
// Finding the files of a Serato folder: crates, smart crates, session files and history exports.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.h"

namespace vorlo::serato {

struct FoundFile {
    std::filesystem::path path;
    // The path relative to the searched folder, as text (bytes that are not UTF-8 give U+FFFD).
    std::vector<std::string> components;
};

// Every entry at any depth below `folder` whose name ends in `ending` (case-sensitive; names
// starting with a dot match too). Sub-folders that are symbolic links are not entered, nor is the
// top-level sub-folder named `skip_top_folder` when given. A folder whose listing is refused for
// lack of permission contributes nothing; any other listing failure throws
// std::filesystem::filesystem_error. A missing `folder` gives nothing.
// Ordered by path, component by component (each compared by code points; a prefix first).
std::vector<FoundFile> find_by_ending(const std::filesystem::path& folder, std::string_view ending,
                                      std::string_view skip_top_folder = {});

// The whole content of a found file, read as read_library_file reads it (a regular file, within
// `limit`, beginning as `check` wants); nothing when it cannot be read, and then, when asked,
// `why_not` says why, naming the file.
std::optional<std::string> read_found_file(const std::filesystem::path& path,
                                           const InputLimit& limit, const HeadCheck& check,
                                           std::string* why_not = nullptr);

// The name without its last ending, as a file's "stem": "12.session" -> "12"; a name starting with
// its only dot stays whole.
std::string name_without_last_ending(std::string_view name);

}  // namespace vorlo::serato
