#pragma once
// The fields that the djay scanner takes from its records, read from decoded records (tsaf.h).
//
// A record that does not decode counts as a record without fields: every field below is then
// absent (null), and the callers treat the row as one where nothing was found.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.h"
#include "scanners/djay/tsaf.h"

namespace vorlo::djay {

// A text as a record's value: null when absent, the text as it is otherwise.
JsonValue json_text(const std::optional<std::string>& text);

// A field's text value, raw bytes; nullopt when absent, not a text, or empty.
std::optional<std::string_view> raw_text_field(const TsafRecord& r, std::uint32_t value);
// The same, decoded as UTF-8 (U+FFFD where it is not).
std::optional<std::string> text_field(const TsafRecord& r, std::uint32_t value);

// What a location record gives.
struct LocationFields {
    std::optional<std::string> path;   // never empty; the track's location (its id and filename)
    std::optional<std::string> title;  // texts are never empty
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> genre;
    std::optional<std::string> year;
    std::optional<double> duration;
};

// What an analysed-data or user-data record gives; whether an entry is present matters apart from
// its value (a present play count of 0 still counts).
struct ExtraFields {
    std::optional<double> bpm;
    std::optional<std::int64_t> plays;
};

// Location record: path from the first "file://" URL of sourceURIs (percent-decoded), else from the
// bookmark in urlBookmarkData; title, artist and duration from its title-id object (titleIDs);
// album, genre and year from fields of those names in the record or its title-id object.
LocationFields location_fields(const TsafRecord& record);
LocationFields extract_location(std::string_view blob);

// Analysed-data record: bpm (any number, accepted strictly between 20 and 250 and not zero, rounded
// to 2 decimals) and playCount.
ExtraFields analyzed_fields(const TsafRecord& record);
ExtraFields extract_analyzed(std::string_view blob);

// User-data record: playCount only.
ExtraFields userdata_fields(const TsafRecord& record);
ExtraFields extract_userdata(std::string_view blob);

// Artist record: its non-empty name, raw bytes.
std::optional<std::string_view> artist_name(const TsafRecord& record);

// Media item: the texts of its artistUUIDs field, in order; nullopt when it has no such field.
std::optional<std::vector<std::string_view>> artist_uuids(const TsafRecord& record);

// Calls `visit` with each run of 32 lowercase hex digits of `bytes`, left to right, without
// overlap (the first 32 digits of a longer run, then the search goes on after them). Stops early
// when `visit` returns true.
void for_each_hex_token(std::string_view bytes, const std::function<bool(std::string_view)>& visit);

// History session item: the uuid of its nested titleID object.
std::optional<std::string_view> history_title_uuid(const TsafRecord& record);

// Playlist: its non-empty name, raw bytes.
std::optional<std::string_view> playlist_name(const TsafRecord& record);

// Playlist item: which playlist it belongs to and which media item it names.
struct PlaylistItemFields {
    std::optional<std::string_view> playlist_uuid;
    std::optional<std::string_view> media_item_uuid;
};
PlaylistItemFields playlist_item_fields(const TsafRecord& record);

}  // namespace vorlo::djay
