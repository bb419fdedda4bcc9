#pragma once
// The parts of the iTunes/Apple Music scanner that scan() puts together, open to the tests.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan_context.h"
#include "scanners/itunes/musicdb.h"
#include "scanners/itunes/plist_reader.h"

namespace vorlo::itunes {

// Whether something exists at the path. Absence is a missing path, a missing folder on the way
// or a link loop; any other failure (access refused, ...) throws ScanFailure.
bool path_exists(const std::filesystem::path& path);

// The library export: the first fixed place (locations::kItunesXmlCandidates) where something
// exists, else the first file of Desktop then Downloads whose name ends in ".xml" (names in
// code-point order) and whose first 200 bytes hold "iTunes", "Tracks" or "plist". Nothing when
// none qualifies. When `refused` is given, a place the system refused to show (a fixed place, or
// Desktop or Downloads to list) is passed over instead of failing, and the first such is set.
std::optional<std::filesystem::path> find_xml(
    const std::filesystem::path& home, std::optional<std::filesystem::path>* refused = nullptr);

// The Music library package under the home folder, looked for now.
std::optional<std::filesystem::path> find_music_library(const std::filesystem::path& home);

// Where the Music application is looked for: in each of the context's application folders.
std::vector<std::filesystem::path> music_app_paths(const ScanContext& context);

// The instructions given when the library exists but no export was found.
const std::string& needs_export_message();

// The library-read result of an open document. Throws ScanFailure when the document does not
// have the shape of a library. The document's tracks are used up on the way. Entries left out
// for want of a location are told to the context's report.
ScanResult scan_document(PlistDocument& document, const ScanContext& context);

// The result for the bytes of a library file: read with its tracks a batch at a time where the
// document allows it, whole otherwise; the error result when the document can't be read.
ScanResult scan_bytes(std::string bytes, const ScanContext& context);

// The export road's value rules, shared by the library file's road: "Total Time" in
// milliseconds as seconds rounded to 2 decimals (null when that gives 0), and "Rating" 0-100 as
// 0-5 (divided by 20, rounded down).
JsonValue duration_of_milliseconds(std::int64_t ms);
std::int64_t stars_of_rating(std::int64_t rating);

// What the library file's road gave: the result, or why not (`problem`, in the user's words;
// empty with `present` false when there is no library file).
struct LibraryFileRead {
    std::optional<ScanResult> result;
    bool present = false;
    bool refused = false;         // the system refused the open
    std::filesystem::path place;  // the library file, or the one refused
    std::string problem;
};

// Reads a library file (Library.musicdb) whole and makes its result.
LibraryFileRead read_library_file_road(const std::filesystem::path& file,
                                       const ScanContext& context);

// The result of a library file's tracks and playlists, with the export road's records and rules;
// unknown sections and blocks are told to the report.
ScanResult library_file_result(musicdb::Library&& library, const ScanContext& context);

// The reason given when the library file is there but unreadable and there is no export; on a
// refusal, the refusal of its place (access_refused_message) as the context shows it, then the
// export as the other way.
std::string unreadable_library_file_message(const LibraryFileRead& read,
                                            const ScanContext& context);

}  // namespace vorlo::itunes
