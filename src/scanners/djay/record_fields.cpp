/*
 * Picks named values out of decoded TSAF records and hands them on as optionals. The extract
 * functions decode a blob into a local record and pass it to the matching fields function; the
 * other record readers take a record the caller has decoded. A missing field travels as npos
 * through the lookups and ends as nullopt, so chained lookups need no checks in between. Results
 * of type string_view point into the blob, which must stay alive while they are used.
 */
#include "scanners/djay/record_fields.h"

#include <cmath>

#include "core/numbers.h"
#include "core/text.h"
#include "scanners/djay/bookmark.h"

namespace vorlo::djay {

namespace {

constexpr std::string_view kFileScheme = "file://";

// Integers are widened, so a stored 120 and a stored 120.0 both give 120.0. Booleans and dates are
// refused, although their nodes also carry a numeric value.
std::optional<double> number(const TsafRecord& r, std::uint32_t value) {
    const TsafNode* n = r.find(value);
    if (n == nullptr) return std::nullopt;
    if (n->kind == TsafKind::Float) return n->number;
    if (n->kind == TsafKind::Integer) return static_cast<double>(n->integer);
    return std::nullopt;
}

// The year as text: a text as stored, or an integer written in decimal.
std::optional<std::string> year_text(const TsafRecord& r, std::uint32_t value) {
    // An integer 2017 becomes "2017"; a float or a date is neither case and gives nullopt through
    // text_field.
    const TsafNode* n = r.find(value);
    if (n != nullptr && n->kind == TsafKind::Integer) return std::to_string(n->integer);
    return text_field(r, value);
}

// The record's title-id object: the first object of its titleIDs collection.
std::uint32_t title_id_object(const TsafRecord& r) {
    // When there is no object in the collection, the npos returned makes every lookup below it
    // come back absent.
    for (std::uint32_t item : r.items(r.field("titleIDs")))
        if (r.is(item, TsafKind::Object)) return item;
    return TsafRecord::npos;
}

std::optional<std::string> path_from_urls(const TsafRecord& r) {
    for (std::uint32_t item : r.items(r.field("sourceURIs"))) {
        const TsafNode& n = r.node(item);
        // Url and Text nodes both keep their text in bytes, so one test of the scheme serves the
        // two kinds.
        if (n.kind != TsafKind::Url && n.kind != TsafKind::Text) continue;
        if (n.bytes.size() <= kFileScheme.size() || !n.bytes.starts_with(kFileScheme)) continue;
        const std::string url = decode_utf8_lossy(n.bytes);
        return percent_decode(std::string_view(url).substr(kFileScheme.size()));
    }
    return std::nullopt;
}

std::optional<std::int64_t> play_count(const TsafRecord& r) {
    const TsafNode* n = r.find(r.field("playCount"));
    // A count of 0 is kept as a real value; a negative or non-integer one counts as absent.
    if (n == nullptr || n->kind != TsafKind::Integer || n->integer < 0) return std::nullopt;
    return n->integer;
}

}  // namespace

JsonValue json_text(const std::optional<std::string>& text) {
    return text ? JsonValue(*text) : JsonValue();
}

std::optional<std::string_view> raw_text_field(const TsafRecord& r, std::uint32_t value) {
    const TsafNode* n = r.find(value);
    if (n == nullptr || n->kind != TsafKind::Text || n->bytes.empty()) return std::nullopt;
    return n->bytes;
}

std::optional<std::string> text_field(const TsafRecord& r, std::uint32_t value) {
    const auto raw = raw_text_field(r, value);
    if (!raw) return std::nullopt;
    return decode_utf8_lossy(*raw);
}

LocationFields location_fields(const TsafRecord& r) {
    LocationFields f;
    if (!r.ok()) return f;
    f.path = path_from_urls(r);
    // The bookmark is consulted only when no URL gave a path.
    if (!f.path) {
        if (const TsafNode* data = r.find(r.field("urlBookmarkData"));
            data != nullptr && data->kind == TsafKind::Data)
            f.path = bookmark_path(data->bytes);
    }
    const std::uint32_t title_id = title_id_object(r);
    f.title = text_field(r, r.field(title_id, "title"));
    f.artist = text_field(r, r.field(title_id, "artist"));
    f.duration = number(r, r.field(title_id, "duration"));
    f.album = text_field(r, r.field("album"));
    // An empty text counts as absent, so an album stored as "" in the record still falls back to
    // the title-id object. Genre follows the same order.
    if (!f.album) f.album = text_field(r, r.field(title_id, "album"));
    f.genre = text_field(r, r.field("genre"));
    if (!f.genre) f.genre = text_field(r, r.field(title_id, "genre"));
    f.year = year_text(r, r.field("year"));
    if (!f.year) f.year = year_text(r, r.field(title_id, "year"));
    return f;
}

LocationFields extract_location(std::string_view blob) {
    TsafRecord r;
    // The result of decode can be ignored because a failed decode leaves the record empty. The
    // texts returned are owned copies, so they outlive both the record and the blob.
    r.decode(blob);
    return location_fields(r);
}

ExtraFields analyzed_fields(const TsafRecord& r) {
    ExtraFields f;
    // NaN fails the comparisons and is dropped. The range is tested before rounding, so 249.999 is
    // accepted although it rounds to 250.
    if (const auto bpm = number(r, r.field("bpm"));
        bpm && *bpm != 0.0 && *bpm > 20.0 && *bpm < 250.0)
        f.bpm = round2(*bpm);
    f.plays = play_count(r);
    return f;
}

ExtraFields extract_analyzed(std::string_view blob) {
    TsafRecord r;
    r.decode(blob);
    return analyzed_fields(r);
}

ExtraFields userdata_fields(const TsafRecord& r) {
    ExtraFields f;
    f.plays = play_count(r);
    return f;
}

ExtraFields extract_userdata(std::string_view blob) {
    TsafRecord r;
    r.decode(blob);
    return userdata_fields(r);
}

std::optional<std::string_view> artist_name(const TsafRecord& r) {
    return raw_text_field(r, r.field("name"));
}

std::optional<std::vector<std::string_view>> artist_uuids(const TsafRecord& r) {
    const std::uint32_t field = r.field("artistUUIDs");
    const TsafNode* n = r.find(field);
    // Callers can tell a missing field (nullopt) from a collection without usable texts (an empty
    // vector). A value that is neither a text nor a collection of items also gives nullopt.
    if (n == nullptr) return std::nullopt;
    std::vector<std::string_view> out;
    if (n->kind == TsafKind::Text) {
        out.push_back(n->bytes);
        return out;
    }
    if (n->kind != TsafKind::Array && n->kind != TsafKind::Set && n->kind != TsafKind::OrderedSet)
        return std::nullopt;
    for (std::uint32_t item : r.items(field))
        if (const auto t = raw_text_field(r, item)) out.push_back(*t);
    return out;
}

void for_each_hex_token(std::string_view bytes,
                        const std::function<bool(std::string_view)>& visit) {
    std::size_t run = 0;  // hex digits seen just before i
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            if (++run == 32) {
                // At the 32nd digit i is the last one of the token: with i at 31 the slice starts
                // at 0. Resetting the run prevents overlap, so 70 digits in a row give tokens at 0
                // and 32 and the last 6 are ignored.
                if (visit(bytes.substr(i + 1 - 32, 32))) return;
                run = 0;
            }
        } else {
            run = 0;
        }
    }
}

std::optional<std::string_view> history_title_uuid(const TsafRecord& r) {
    const std::uint32_t title_id = r.field("titleID");
    // A titleID that is present but not an object gives nullopt.
    if (!r.is(title_id, TsafKind::Object)) return std::nullopt;
    return raw_text_field(r, r.field(title_id, "uuid"));
}

std::optional<std::string_view> playlist_name(const TsafRecord& r) {
    return raw_text_field(r, r.field("name"));
}

PlaylistItemFields playlist_item_fields(const TsafRecord& r) {
    // The order of the initializers must match the members of PlaylistItemFields; both have the
    // same type, so a swap would still compile.
    return {raw_text_field(r, r.field("playlistUUID")),
            raw_text_field(r, r.field("mediaItemUUID"))};
}

}  // namespace vorlo::djay
