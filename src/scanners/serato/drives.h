#pragma once
// Serato libraries on other drives.
//
// Serato writes a "_Serato_" folder at the root of every drive that music was added from
// (/Volumes/<name>/_Serato_ on macOS), with its own database V2 and crates and, from Serato DJ 4
// on, its own library database "_Serato_/Library/location.sqlite". Track paths in them are
// relative to that drive's root: the folder holding "_Serato_". The home library's paths are
// relative to "/".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlo::serato {

struct DriveLibrary {
    std::filesystem::path root;    // the drive: <volumes>/<name>
    std::filesystem::path serato;  // <root>/_Serato_
};

// The "_Serato_" folders at the root of each folder directly under `volumes`, in name order.
// Entries that are symbolic links are not followed (macOS links the boot volume there, and its
// library is the home one), nor is a drive whose "_Serato_" is the home library `home_serato`
// itself. A missing or unlistable `volumes` gives nothing.
std::vector<DriveLibrary> find_drive_libraries(const std::filesystem::path& volumes,
                                               const std::filesystem::path& home_serato);

// A track's path from its drive's root and its path relative to that root: "/Volumes/A" and
// "Music/a.mp3" give "/Volumes/A/Music/a.mp3"; "/" and "Users/x.mp3" give "/Users/x.mp3". Leading
// "/" of `relative` are passed over.
std::string join_drive_path(std::string_view root, std::string_view relative);

}  // namespace vorlo::serato
