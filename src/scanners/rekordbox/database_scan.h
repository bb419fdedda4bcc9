#pragma once
// The database road of the rekordbox source: library rows to the result with method "db".
// scan() (rekordbox.h) tries it first and falls back to the XML export on any failure.

#include <cstdint>
#include <string>

#include "core/scan_context.h"
#include "core/track_record.h"
#include "scanners/rekordbox/library_database.h"

namespace vorlo::rekordbox {

// The path of a content row: FolderPath when set, else FileNameL when set, else "".
std::string content_path(const ContentRow& row);

// The name of a related record: its Name as text when set; null when absent or not set.
JsonValue related_name(const std::optional<RelatedRecord>& record);

// The track record of a content row with a non-empty path, its id and filename left to the
// result builder (from content_path).
TrackRecord track_from_content(const ContentRow& row, std::int64_t n_cues);
// The same, taking the row's texts instead of copying them.
TrackRecord track_from_content(ContentRow&& row, std::int64_t n_cues);

// The database road over open library rows. Everything the result needs is read first, then the
// rows are let go (done_reading) before the track records are made. Throws whatever the rows
// throw (position marks excepted: a failure there gives 0 cues; the play history's: no sessions;
// the report is told of either).
ScanResult scan_database_rows(LibraryRows& rows, const ScanContext& context);

// Opens the library database under the context's home folder, reads it and closes it, whatever
// happens. Throws on any failure.
ScanResult scan_db(const ScanContext& context);

}  // namespace vorlo::rekordbox
