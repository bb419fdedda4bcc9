#pragma once
// The database road of the rekordbox source: library rows to the result with method "db".
// scan() (rekordbox.h) tries it first and falls back to the XML export on any failure.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/scanner.h"
#include "scanners/rekordbox/library_database.h"

namespace vorlo::rekordbox {

// The path of a content row: FolderPath when set, else FileNameL when set, else "".
std::string content_path(const ContentRow& row);

// The name of a related record: its Name as text when set; null when absent or not set.
JsonValue related_name(const std::optional<RelatedRecord>& record);

// The track record of a content row with a non-empty path.
JsonValue track_from_content(const ContentRow& row, const std::string& path, std::int64_t n_cues);

// The database road over open library rows. Throws whatever the rows throw (position marks
// excepted: a failure there gives 0 cues).
ScanResult scan_database_rows(LibraryRows& rows, const ProgressCallback& progress);

// Opens the current user's library database, reads it and closes it, whatever happens. Throws on
// any failure.
ScanResult scan_db(bool anonymize, const ProgressCallback& progress);

// scan() with the database opener replaced (tests): any failure of the opener or of the rows falls
// back to the XML export.
ScanResult scan_with(const std::function<std::unique_ptr<LibraryRows>()>& open_database,
                     const ProgressCallback& progress);

}  // namespace vorlo::rekordbox
