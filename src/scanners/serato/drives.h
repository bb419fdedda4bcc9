#pragma once
// Serato libraries on other drives.
//
// Serato writes a "_Serato_" folder at the root of every drive that music was added from
// (/Volumes/<name>/_Serato_ on macOS), with its own database V2 and crates and, from Serato DJ 4
// on, its own library database "_Serato_/Library/location.sqlite". Track paths in them are
// relative to that drive's root: the folder holding "_Serato_". The home library's paths are
// relative to "/" (Serato stores "Users/dj/Music/a.mp3").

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
// itself. A missing or unlistable `volumes` gives nothing. A drive whose "_Serato_" the system
// refused to show or list is left out, its place added to `refused` when given.
std::vector<DriveLibrary> find_drive_libraries(
    const std::filesystem::path& volumes, const std::filesystem::path& home_serato,
    std::vector<std::filesystem::path>* refused = nullptr);

// Whether a stored location begins with a scheme ("streaming://tidal/1": a scheme, then "://",
// before any "/"): a streaming track, no file.
bool has_scheme(std::string_view text);

// A track's path from the root of the library that stores it and the text stored: the text under
// the root ("/Volumes/A" and "Music/a.mp3" give "/Volumes/A/Music/a.mp3"; the home library's root
// is "/": "Users/dj/a.mp3" gives "/Users/dj/a.mp3"), leading "/" of the text passed over. A text
// that names no path under the root is its own location: one with a scheme
// ("streaming://tidal/1") and a path in Windows form of a library made on Windows
// ("C:\Music\a.mp3", "\\server\music\a.mp3").
std::string track_path(std::string_view root, std::string_view stored);

}  // namespace vorlo::serato
