#pragma once
// The parts of the iTunes/Apple Music scanner that scan() puts together, open to the tests.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scanner.h"
#include "scanners/itunes/plist_reader.h"

namespace vorlo::itunes {

// The fixed places of the library export under the home folder, in the order they are tried.
const std::vector<std::string_view>& xml_candidates();

// Whether something exists at the path. Absence is a missing path, a missing folder on the way
// or a link loop; any other failure (access refused, ...) throws ScanFailure.
bool path_exists(const std::filesystem::path& path);

// The library export: the first fixed place where something exists, else the first file of
// Desktop then Downloads whose name ends in ".xml" (names in code-point order) and whose first
// 200 bytes hold "iTunes", "Tracks" or "plist". Nothing when none qualifies.
std::optional<std::filesystem::path> find_xml(const std::filesystem::path& home);

// The Music library package under the home folder, looked for now.
std::optional<std::filesystem::path> find_music_library(const std::filesystem::path& home);

// Where the Music application is looked for: /Applications, then /System/Applications.
const std::vector<std::filesystem::path>& music_app_paths();

// The instructions given when the library exists but no export was found.
const std::string& needs_export_message();

struct ScanPlaces {
    std::filesystem::path home;
    std::optional<std::filesystem::path> music_library;  // as found once per process
    std::vector<std::filesystem::path> music_app_paths;
};

// scan() with its places given.
ScanResult scan_at(const ScanPlaces& places, bool anonymize, const ProgressCallback& progress);

// The library-read result of an open document. Throws ScanFailure when the document does not
// have the shape of a library. The document's tracks are used up on the way.
ScanResult scan_document(PlistDocument& document, bool anonymize, const ProgressCallback& progress);

// The result for the bytes of a library file: read with its tracks a batch at a time where the
// document allows it, whole otherwise; the error result when the document can't be read.
ScanResult scan_bytes(std::string bytes, bool anonymize, const ProgressCallback& progress);

}  // namespace vorlo::itunes
