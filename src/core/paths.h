#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorlo {

// The user's home folder: $HOME when set and not empty, otherwise the password database's entry.
std::filesystem::path home_dir();

// How a failed file operation is described to the user: the error number, its reason and the
// path, e.g. "[Errno 2] No such file or directory: '/Users/dj/Music/Library.xml'".
std::string errno_text(int err, const std::filesystem::path& path);

// Reads a whole file into memory (opened read-only, closed before returning). On failure gives
// nullopt and, when asked, a description naming the reason and the file.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::string* error = nullptr);

}  // namespace vorlo
