#pragma once
// The rekordbox XML export reader: DJ_PLAYLISTS > COLLECTION > TRACK records and the
// PLAYLISTS > NODE tree, turned into the source's result with method "xml".

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/scan_context.h"

namespace vorlo::rekordbox {

// The first of locations::XML_CANDIDATES under `home` that exists (file or folder), or
// nothing. An existence test that fails for another reason than absence throws
// std::filesystem::filesystem_error; when `refused` is given, a candidate the system refused to
// show is passed over instead, and the first such is set there.
std::optional<std::filesystem::path> find_xml(
    const std::filesystem::path& home, std::optional<std::filesystem::path>* refused = nullptr);

// Reads the export found under the context's home folder: {"available": false} when there is
// none; otherwise the result of read_xml_export. A candidate that cannot be read (a folder, no
// permission) throws ScanFailure with the reason. When `refused` is given, a candidate the system
// refused to show or to read is passed over as if absent, and the first such is set there.
ScanResult scan_xml(const ScanContext& context,
                    std::optional<std::filesystem::path>* refused = nullptr);

// The result for the bytes of an export: {"available": true, "error": ...} for a malformed
// document (the parser's description with line and column) or one without COLLECTION, otherwise
// available, source, method "xml", track_count, tracks, playlists and empty session keys.
// Progress every 100 tracks. A track's id and filename are those of the path its Location names,
// as the database road gives them; a playlist's members are found by TrackID (KeyType "0") or by
// Location (KeyType "1"). File names are cut as in an anonymous run unless `anonymize` is false.
ScanResult read_xml_export(std::string_view bytes, const ProgressCallback& progress,
                           bool anonymize = true);

}  // namespace vorlo::rekordbox
