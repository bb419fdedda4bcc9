#pragma once
// The Traktor source: the collection (collection.nml: tracks, playlists, cue points) and the mix
// sessions (History/history_*.nml) of the newest Traktor folder under Documents/Native Instruments.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/scan_context.h"
#include "core/source_result.h"

namespace vorlo::traktor {

// What its result holds (the programs table names it).
inline constexpr ResultShape kResultShape{
    .source = "traktor",
    .layout = TrackLayout::Shared,
    .name_rule = NameRule::AfterLastSlash,
};

// Where Traktor keeps its folders under the home folder: one "Traktor <version>" folder per
// version installed ("Traktor" alone for the oldest).
inline constexpr std::string_view kFoldersPlace = "Documents/Native Instruments";
inline constexpr std::string_view kFolderPrefix = "Traktor";
inline constexpr std::string_view kCollectionFile = "collection.nml";
inline constexpr std::string_view kSettingsFile = "Traktor Settings.tsi";
inline constexpr std::string_view kHistoryFolder = "History";

// A folder's version from its name: the numbers after "Traktor" ("Traktor 3.10.1" gives 3, 10,
// 1); a name without numbers is version 1.
std::vector<long long> folder_version(std::string_view folder_name);

// The Traktor folders under the home folder, the highest version first (equal versions by name).
// When the system refuses to list Documents/Native Instruments, there are none and `refused`
// (when given) is set to it.
std::vector<std::filesystem::path> version_folders(
    const std::filesystem::path& home, std::optional<std::filesystem::path>* refused = nullptr);

// Whether any Traktor folder holds a collection.nml (the window's presence test): Refused when
// none does but the system refused to show the folders or a folder's collection.nml.
PlaceState present(const std::filesystem::path& home);

ScanResult scan(const ScanContext& context);

}  // namespace vorlo::traktor
