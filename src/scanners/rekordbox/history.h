#pragma once
// rekordbox's play history as mix sessions.
//
// rekordbox 6/7 keeps one history list per day it was played with (and folders of them) as rows
// of djmdHistory {ID, Seq, Name, Attribute (1: a folder), ParentID, DateCreated "YYYY-MM-DD",
// rekordbox's common columns: UUID, rb_local_deleted (1: deleted), created_at, ...}, and the songs
// played as rows of djmdSongHistory {ID, HistoryID, ContentID, TrackNo, common columns}. A song
// row's created_at is the moment it was played, as text: "2024-03-01 22:13:45.123 +00:00".
//
// One session per list that is not a folder and not deleted, in DateCreated then ID order, named
// by the list's Name (its ID when it has none). Its entries are its songs that are not deleted, in
// TrackNo order, whose content row exists and has a path; the path gives the entry's id exactly
// as it gives the track's. Columns are looked up by name: a column the table lacks is an absent
// value, and a library without these tables has no sessions.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.h"
#include "core/run_report.h"
#include "core/source_result.h"
#include "scanners/rekordbox/values.h"

namespace vorlo::rekordbox {

struct ContentRow;

struct HistoryListRow {
    FieldValue id, name, attribute, date_created;
};

struct HistorySongRow {
    FieldValue history_id, content_id, track_no, created_at;
};

struct HistoryRows {
    std::vector<HistoryListRow> lists;  // not deleted, in row order
    std::vector<HistorySongRow> songs;  // not deleted, in row order
    std::vector<std::string> missing_columns;  // "djmdHistory.DateCreated", ...
};

// The rows of one table, by column name: for each row in row order, the values of the columns
// asked for, in the order asked (absent for a column the table lacks).
struct NamedRows {
    std::vector<std::vector<FieldValue>> rows;
    std::vector<std::string> missing_columns;  // of those asked for
};

// Reads a table's rows by column name; nullopt when the library has no such table.
using NamedRowReader =
    std::function<std::optional<NamedRows>(std::string_view table,
                                            const std::vector<std::string_view>& columns)>;

// The history rows of a library; nullopt when it lacks djmdHistory or djmdSongHistory.
std::optional<HistoryRows> read_history_rows(const NamedRowReader& read);

// Seconds since 1970 UTC of a created_at text: "YYYY-MM-DD HH:MM:SS" (or "T" between date and
// time), an optional fraction of a second (dropped), then optionally, after optional spaces, "Z"
// or an offset "+HH:MM", "+HHMM" or "+HH" (or "-"); no offset is UTC. nullopt for anything else.
std::optional<std::int64_t> played_time(std::string_view text);

// Finds a song's content row by its ContentID; nullptr when there is none (or it is deleted). The
// row stays valid until the next call.
using ContentFinder = std::function<const ContentRow*(const FieldValue& content_id)>;

// The sessions of the history, handed to `out` in order. Play times that do not parse give 0 and
// are told to `report` (may be null), as are the columns the tables lack.
void history_sessions(const HistoryRows& rows, const ContentFinder& find_content,
                      ResultBuilder& out, RunReport* report);

}  // namespace vorlo::rekordbox
