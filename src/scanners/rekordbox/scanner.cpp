// The rekordbox source: the library database first, the XML export when the database road fails.
#include <exception>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/numbers.h"
#include "core/paths.h"
#include "core/source_result.h"
#include "core/track_record.h"
#include "scanners/rekordbox/database_scan.h"
#include "scanners/rekordbox/failure_words.h"
#include "scanners/rekordbox/rekordbox.h"
#include "scanners/rekordbox/xml_export.h"

namespace vorlo::rekordbox {

namespace {

constexpr std::string_view kSource = "rekordbox";

JsonValue text_if_set(const FieldValue& v) {
    if (!is_set(v)) return nullptr;
    return text_of(v);
}

JsonValue bpm_of(const FieldValue& v) {
    JsonValue b = positive_float(v);
    // Values above 400 are stored in hundredths.
    if (b.is_float() && b.as_float() > 400.0) return round2(b.as_float() / 100.0);
    return b;
}

JsonValue key_of(const ContentRow& row) {
    if (is_set(row.key_name)) return text_of(row.key_name);
    if (JsonValue name = related_name(row.key); !name.is_null()) return name;
    if (is_set(row.tonality)) return text_of(row.tonality);
    return nullptr;
}

std::int64_t cue_count(LibraryRows& rows, const ContentRow& row, const ScanContext& context) {
    if (is_absent(row.id)) return 0;
    try {
        std::int64_t cues = 0;
        for (const PositionMarkRow& mark : rows.position_marks(row.id)) {
            if (const auto* t = std::get_if<std::int64_t>(&mark.type); t != nullptr && *t == 0)
                ++cues;
            else if (const auto* d = std::get_if<double>(&mark.type); d != nullptr && *d == 0.0)
                ++cues;
        }
        return cues;
    } catch (const std::exception& e) {
        context.skipped(kSource, "tracks whose cue points could not be read",
                        context.shown_text(e.what()));
        return 0;
    }
}

// The sessions of the library's history, handed to `out`: none when it keeps no history or the
// history cannot be read (told to the report; the tracks and playlists stand).
void read_sessions(LibraryRows& rows, const ContentFinder& find_content, const ScanContext& context,
                   ResultBuilder& out) {
    std::optional<HistoryRows> history;
    try {
        history = rows.history_rows();
    } catch (const std::exception& e) {
        context.note(kSource, "play history not read: " + context.shown_text(e.what()));
        return;
    }
    if (!history) {
        context.note(kSource, "no play history tables in the library");
        return;
    }
    history_sessions(*history, find_content, out, context.report);
}

}  // namespace

std::string content_path(const ContentRow& row) {
    if (is_set(row.folder_path)) return text_of(row.folder_path);
    if (is_set(row.file_name_l)) return text_of(row.file_name_l);
    return {};
}

JsonValue related_name(const std::optional<RelatedRecord>& record) {
    if (!record || !is_set(record->name)) return nullptr;
    return text_of(record->name);
}

TrackRecord track_from_content(ContentRow&& row, std::int64_t n_cues) {
    const auto take_text = [](FieldValue& v) {
        if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
        return is_set(v) ? text_of(v) : std::string();
    };
    const auto take_name = [](std::optional<RelatedRecord>& record) -> JsonValue {
        if (!record || !is_set(record->name)) return nullptr;
        if (auto* s = std::get_if<std::string>(&record->name)) return std::move(*s);
        return text_of(record->name);
    };
    JsonValue genre = row.genre ? take_name(row.genre) : text_if_set(row.genre_value);
    JsonValue key = !is_set(row.key_name) && row.key && is_set(row.key->name) ? take_name(row.key)
                                                                              : key_of(row);
    return {
        .title = take_text(row.title),
        .artist = take_name(row.artist),
        .album = take_name(row.album),
        .genre = std::move(genre),
        .year = text_if_set(row.release_year),
        .bpm = bpm_of(row.bpm),
        .key = std::move(key),
        .duration = safe_int(row.length),
        .bitrate = safe_int(row.bit_rate),
        .plays =
            is_absent(row.dj_play_count) ? safe_int(row.play_count) : safe_int(row.dj_play_count),
        .rating = safe_int(row.rating),
        .n_cues = n_cues,
    };
}

TrackRecord track_from_content(const ContentRow& row, std::int64_t n_cues) {
    return track_from_content(ContentRow(row), n_cues);
}

ScanResult scan_database_rows(LibraryRows& rows, const ScanContext& context) {
    // Everything is read first and the reader let go, then the records are made: the library's
    // plain image (as large as the database) is gone before the track records grow.
    ContentRows contents = rows.content_rows();
    const auto n = static_cast<std::int64_t>(contents.size());
    std::vector<std::int64_t> cues(contents.size(), -1);  // -1: no path, no track
    std::size_t track_count = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (content_path(contents[at]).empty()) continue;
        ++track_count;
        cues[at] = cue_count(rows, contents[at], context);
        report_progress(context.progress, i, n, 100);
    }

    // Songs name their track by content ID. The rows read above answer for text IDs (the type
    // rekordbox stores) without a query per entry: the first row with that ID, as the query
    // would give. Any other ID, or one not among them, asks the database.
    std::unordered_map<std::string_view, const ContentRow*> by_text_id;
    by_text_id.reserve(contents.size());
    for (const ContentRow& row : contents) {
        if (const auto* id = std::get_if<std::string>(&row.id)) by_text_id.try_emplace(*id, &row);
    }
    std::optional<ContentRow> fetched;
    const auto find_content = [&](const FieldValue& content_id) -> const ContentRow* {
        if (const auto* text_id = std::get_if<std::string>(&content_id)) {
            if (const auto found = by_text_id.find(*text_id); found != by_text_id.end())
                return found->second;
        }
        fetched = rows.content_by_id(content_id);
        return fetched ? &*fetched : nullptr;
    };
    ResultBuilder out(kResultShape, context.anonymize);
    out.set_method("db");
    for (const PlaylistRow& playlist : rows.playlists()) {
        if (is_absent(playlist.id)) continue;
        JsonValue::Array ids;
        for (const PlaylistSongRow& song : rows.playlist_songs(playlist.id)) {
            if (is_absent(song.content_id)) continue;
            const ContentRow* content = find_content(song.content_id);
            if (content == nullptr) continue;
            if (const std::string path = content_path(*content); !path.empty())
                ids.emplace_back(out.id_of(path));
        }
        if (ids.empty()) continue;
        out.add_playlist(is_absent(playlist.name) ? text_of(playlist.id) : text_of(playlist.name),
                         std::move(ids));
    }
    read_sessions(rows, find_content, context, out);
    by_text_id = {};
    fetched.reset();
    rows.done_reading();

    out.reserve_tracks(track_count);
    // Each row goes as its record comes, so that the records take the rows' room.
    for (std::size_t i = 0; !contents.empty(); ++i) {
        ContentRow row = std::move(contents.front());
        contents.pop_front();
        if (cues[i] < 0) continue;
        const std::string path = content_path(row);
        out.add_track(track_from_content(std::move(row), cues[i]), path);
    }
    return out.finish();
}

ScanResult scan_db(const ScanContext& context) {
    // The reader is closed when `database` goes out of scope, with the result or with a failure.
    const std::unique_ptr<LibraryDatabase> database = LibraryDatabase::open_under(context.home);
    return scan_database_rows(*database, context);
}

ScanResult scan(const ScanContext& context) {
    const std::filesystem::path database_path = library_database_path(context.home);
    // A database the system refused to show or open may well be the library: unless an export
    // is read instead, the result says where access is granted.
    const PlaceState database_state = place_state(database_path);
    const bool has_database = database_state == PlaceState::Present;
    std::string why_not;
    if (has_database) {
        try {
            // What the database road tells counts only when its result stands.
            RunReport told;
            ScanContext database_context = context;
            database_context.report = context.report != nullptr ? &told : nullptr;
            ScanResult result = scan_db(database_context);
            if (context.report != nullptr) context.report->merge(told);
            return result;
        } catch (const std::exception& e) {
            // Any failure of the database road: what it gathered is dropped, the export is read.
            why_not = e.what();
        } catch (...) {
            why_not = "unknown failure";
        }
    }
    std::optional<std::filesystem::path> refused;
    if (database_state == PlaceState::Refused) refused = database_path;
    ScanResult result = scan_xml(context, &refused);
    const bool export_read = result.find("method") != nullptr;
    if (has_database || database_state == PlaceState::Refused) {
        const std::string why = has_database ? context.shown_text(why_not) : "access refused";
        context.note(kSource, "database not used (" + why + "); " +
                                  (export_read ? "read the XML export instead"
                                               : "no readable XML export either"));
    }
    const JsonValue* export_error = result.find("error");
    // The database refused, or no database and an export place refused, and nothing read.
    if (!export_read && refused &&
        (database_state == PlaceState::Refused || (!has_database && export_error == nullptr)))
        return access_refused_result(context, kSource, *refused);
    // A library that is there and could not be read at all is not absent: the run says so.
    if (!export_read && (has_database || export_error != nullptr) && context.report != nullptr) {
        context.report->unreadable_library(
            kSource,
            unreadable_library_words(why_not, export_error != nullptr && export_error->is_text()
                                                  ? context.shown_text(export_error->as_text())
                                                  : std::string()));
    }
    return result;
}

}  // namespace vorlo::rekordbox
