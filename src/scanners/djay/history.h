#pragma once
// djay's play history as mix sessions.
//
// Each played title is one record of the collection "historySessionItems":
//   ADCHistorySessionItem {uuid, sessionUUID, titleID, deckNumber, startTime, originSourceID}
// where titleID is a nested ADCMediaItemTitleID {uuid, title, artist, duration} and startTime a
// date. The items of one sessionUUID make one session. Where the collection "historySessions"
// holds a record for a session (keyed by the session's UUID, or naming it in its "uuid" field), a
// non-empty "name" text of it names the session; nothing else of that record is read.
//
// A title's location text is the path of its local location record (the key of a location is the
// title id's uuid), else the first, in text order, of the source URIs of its global location
// record (streaming titles: "beatport:track:24508685"), else the title id's uuid itself. The
// scanner hands over the records as its passes meet them and the locations at the end; this
// reader keeps only what the sessions need.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json_value.h"
#include "core/run_report.h"
#include "core/source_result.h"
#include "scanners/djay/tsaf.h"

namespace vorlo::djay {

// What a history item gives.
struct HistoryItem {
    std::string uuid;
    std::string session_uuid;
    std::string title_uuid;  // the title id's uuid: the key of its location records
    std::optional<std::string> title, artist;
    double start = 0;  // startTime, seconds since 1970; 0 when the item has none
};

// The item of a decoded record; nullopt when the record did not decode, or names no session or
// no title id uuid.
std::optional<HistoryItem> history_item(const TsafRecord& record);

// The first, in byte order of their texts, of the non-empty source URIs of a location record.
std::optional<std::string> first_source_uri(const TsafRecord& record);

class HistorySessions {
  public:
    // One row of "historySessionItems": its key (for the report) and its record, decoded or not.
    // An item that gives nothing is left out; one that decoded but names no session or title id
    // is told to `report` (may be null).
    void add_item(std::string_view key, const TsafRecord& record, RunReport* report);

    // One row of "historySessions".
    void add_session(std::string_view key, const TsafRecord& record);

    bool empty() const { return items_.empty(); }

    // Adds the sessions to `out`, sessions by their first entry's start (then session UUID),
    // entries by start then item uuid. `location` gives the path or URI of a title id uuid, or
    // nullopt (the uuid itself is the entry's location then).
    void add_to(ResultBuilder& out,
                const std::function<std::optional<std::string>(std::string_view title_uuid)>&
                    location) const;

  private:
    std::vector<HistoryItem> items_;
    std::unordered_map<std::string, std::string> names_;  // session UUID -> name
};

}  // namespace vorlo::djay
