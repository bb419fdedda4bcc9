#pragma once
// The iTunes/Apple Music source.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/scan_context.h"
#include "core/source_result.h"

namespace vorlo::itunes {

// What its result holds (the programs table names it).
inline constexpr ResultShape kResultShape{
    .source = "itunes",
    .layout = TrackLayout::Itunes,
    .name_rule = NameRule::SkippingDots,
    .track_path_when_named = true,
};

// The Music application's own library file when it can be read; else the library export under
// the context's home folder (the report says why the library file was not used); when neither
// can be read but the Music library package or the Music application is there, the result that
// asks for an export.
ScanResult scan(const ScanContext& context);

// The library file's name inside a library package.
inline constexpr std::string_view kLibraryFileName = "Library.musicdb";

// Whether the library file of a package under `home` can be opened now (for the window: with a
// readable library file there is nothing to export). Refused when one is there but the system
// turns the open down (on macOS, until the user grants access to the Music folder).
// `refused` (when given) is set to the first library file whose open the system turned down.
enum class LibraryFileAccess { Absent, Refused, Readable };
LibraryFileAccess library_file_access(const std::filesystem::path& home,
                                      std::filesystem::path* refused = nullptr);

// The Music library package ("Music Library.musiclibrary") found under `home`, or nothing. Looked
// for once per process and home folder, at the first call; every later call for the same home
// gives the same answer, even when the package has gone or appeared since. scan() uses it; a
// collection run calls it when it starts, so that the answer is the one of the start of the first
// run.
const std::optional<std::filesystem::path>& music_library(const std::filesystem::path& home);

}  // namespace vorlo::itunes
