#include "scanners/djay/library.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json_value.h"
#include "core/locations.h"
#include "core/paths.h"
#include "core/side_thread.h"
#include "core/text.h"
#include "platform/platform.h"
#include "scanners/djay/djay.h"
#include "scanners/djay/record_fields.h"
#include "scanners/djay/tsaf.h"

namespace vorlo::djay {

namespace {

constexpr int kProgressStride = 100;
constexpr std::string_view kSource = "djay";

// --- The database -------------------------------------------------------------------------------

// A query of the scan. The scan sends its queries only, reads what they give and fails with
// SQLite's own reason.
class Query {
  public:
    Query(const sqlite::Database& db, std::string_view sql) : st_(prepared(db, sql)) {}

    bool step() {
        auto row = st_.step();
        if (!row) throw ScanFailure(row.error().message);
        return row.value();
    }

    // A text column; nullopt for NULL.
    std::optional<std::string_view> text(int column) const { return st_.text(column); }

    // A blob column; nullopt when the value is NULL or not a blob.
    std::optional<std::string_view> blob(int column) const { return st_.blob(column); }

    // A blob column that must hold a blob: anything else ends the scan.
    std::string_view required_blob(int column, std::string_view collection) const {
        const auto b = blob(column);
        if (!b) {
            throw ScanFailure("Bibliothèque djay illisible : un enregistrement de « " +
                              std::string(collection) + " » n'a pas de données binaires.");
        }
        return *b;
    }

  private:
    static sqlite::Statement prepared(const sqlite::Database& db, std::string_view sql) {
        auto st = db.prepare(sql);
        if (!st) throw ScanFailure(st.error().message);
        return std::move(st).value();
    }

    sqlite::Statement st_;
};

// --- The scan -----------------------------------------------------------------------------------

// Decodes a record of `collection`. A blob that does not decode leaves the record empty, so that
// the row reads as one without any of the fields looked for; the report is told of it.
void decode(TsafRecord& record, std::string_view blob, const ScanContext& context,
            std::string_view collection, std::optional<std::string_view> key = std::nullopt) {
    if (record.decode(blob)) return;
    std::string example(collection);
    if (key) example.append(" ").append(*key);
    context.skipped(kSource, "records that did not decode", example);
}

// Fields taken from a record when the collection is read; `bad` marks a row without a blob, which
// fails the scan only when a track needs it.
struct Extra {
    ExtraFields fields;
    bool bad = false;
};

const ExtraFields& usable(const Extra& e, std::string_view collection) {
    if (e.bad) {
        throw ScanFailure("Bibliothèque djay illisible : un enregistrement de « " +
                          std::string(collection) + " » n'a pas de données binaires.");
    }
    return e.fields;
}

template <class Map>
const typename Map::mapped_type* lookup(const Map& map, std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

KeyMap<Extra> read_extras(const sqlite::Database& db, const char* sql, std::string_view collection,
                          const ScanContext& context) {
    const bool analyzed = collection == "mediaItemAnalyzedData";
    KeyMap<Extra> out;
    TsafRecord record;
    Query q(db, sql);
    while (q.step()) {
        const auto key = q.text(0);
        if (!key) continue;
        Extra e;
        if (const auto blob = q.blob(1)) {
            decode(record, *blob, context, collection, key);
            e.fields = analyzed ? analyzed_fields(record) : userdata_fields(record);
        } else {
            e.bad = true;
        }
        out.insert_or_assign(std::string(*key), e);
    }
    return out;
}

// Analysed and user data (queries 3 and 4) read on a second connection of their own, while the
// scan goes on with the media items, locations and artists on the first. What they tell waits in
// a report of their own, added to the context's at the place the queries hold in the scan.
class ExtrasOnTheSide {
  public:
    ExtrasOnTheSide(const std::function<sqlite::Database()>& open, const ScanContext& context)
        : context_(context) {
        context_.progress = {};
        context_.report = &report_;
        side_ = SideThread([this, open] {
            try {
                const sqlite::Database second = open();
                read(second);
            } catch (...) {
                failed_ = true;
            }
        });
        if (!side_.started()) failed_ = true;  // the first connection reads them
    }
    ExtrasOnTheSide(const ExtrasOnTheSide&) = delete;
    ExtrasOnTheSide& operator=(const ExtrasOnTheSide&) = delete;

    // Waits for them. Should the second connection have failed in any way, they are read again
    // on `db`, which fails as the scan would have failed with one connection.
    void finish(const sqlite::Database& db) {
        side_.join();
        if (!failed_) return;
        report_ = RunReport();
        read(db);
    }

    KeyMap<Extra> analyzed, userdata;
    const RunReport& report() const { return report_; }

  private:
    void read(const sqlite::Database& db) {
        analyzed = read_extras(
            db, "SELECT key, data FROM database2 WHERE collection='mediaItemAnalyzedData'",
            "mediaItemAnalyzedData", context_);
        userdata =
            read_extras(db, "SELECT key, data FROM database2 WHERE collection='mediaItemUserData'",
                        "mediaItemUserData", context_);
    }

    ScanContext context_;
    RunReport report_;
    bool failed_ = false;
    SideThread side_;  // last: waited for before the rest goes
};

// `open_another` opens one more connection to the same library.
ScanResult scan_connection(const sqlite::Database& db,
                           const std::function<sqlite::Database()>& open_another,
                           const ScanContext& context) {
    TsafRecord record;
    ExtrasOnTheSide extras(open_another, context);

    // 1. Media item keys.
    KeySet media_keys;
    {
        Query q(db, "SELECT key FROM database2 WHERE collection='mediaItems'");
        while (q.step())
            if (const auto key = q.text(0)) media_keys.emplace(*key);
    }

    // 2. Local-file locations of media items, fetched whole.
    std::vector<std::pair<std::string, std::string>> locations;
    {
        Query q(db, "SELECT key, data FROM database2 WHERE collection='localMediaItemLocations'");
        while (q.step()) {
            const auto key = q.text(0);
            if (!key || !media_keys.contains(*key)) continue;
            locations.emplace_back(std::string(*key),
                                   std::string(q.required_blob(1, "localMediaItemLocations")));
        }
    }
    media_keys = {};

    // 3, 4. Analysed and user data, by key: read on the side (see above) meanwhile.

    // 5, 6. Artist names, and the artist of each media item. What they tell the report waits
    // until 3 and 4 are in.
    KeyMap<std::string> artist_map;
    KeyMap<std::string> item_artist;
    RunReport artists_report;
    std::exception_ptr artists_failure;
    try {
        ScanContext artists_context = context;
        artists_context.report = &artists_report;
        {
            Query q(db, "SELECT key, data FROM database2 WHERE collection='mediaArtists'");
            while (q.step()) {
                const auto key = q.text(0);
                decode(record, q.required_blob(1, "mediaArtists"), artists_context, "mediaArtists",
                       key);
                if (!key) continue;
                if (const auto name = artist_name(record))
                    artist_map.insert_or_assign(std::string(*key), decode_utf8_lossy(*name));
            }
        }
        Query q(db, "SELECT key, data FROM database2 WHERE collection='mediaItems'");
        while (q.step()) {
            const auto key = q.text(0);
            const std::string_view blob = q.required_blob(1, "mediaItems");
            if (!key || artist_map.empty()) continue;
            const std::string* found = nullptr;
            const auto find_artist = [&](std::string_view uuid) {
                found = lookup(artist_map, uuid);
                return found != nullptr;
            };
            decode(record, blob, artists_context, "mediaItems", key);
            if (const auto uuids = artist_uuids(record)) {
                for (std::string_view uuid : *uuids)
                    if (find_artist(uuid)) break;
            } else {
                for_each_hex_token(blob, find_artist);
            }
            if (found != nullptr) item_artist.insert_or_assign(std::string(*key), *found);
        }
    } catch (...) {
        artists_failure = std::current_exception();
    }
    extras.finish(db);  // a failure of 3 or 4 comes first, as they run first
    if (artists_failure) std::rethrow_exception(artists_failure);
    if (context.report != nullptr) {
        context.report->merge(extras.report());
        context.report->merge(artists_report);
    }
    const KeyMap<Extra>& analyzed = extras.analyzed;
    const KeyMap<Extra>& userdata = extras.userdata;

    // 7. Plays counted from the history, and its sessions.
    HistoryPass history = read_history(db, context);
    const KeyMap<std::int64_t>& plays_map = history.plays;
    KeyMap<std::string> played_paths;  // title id uuid -> local path, for the sessions

    // 8. Tracks.
    ResultBuilder out(kResultShape, context.anonymize);
    const auto total = static_cast<std::int64_t>(locations.size());
    std::unordered_set<std::string> seen_paths;
    IdMap id_map;
    for (std::int64_t i = 0; i < total; ++i) {
        auto& [key, blob] = locations[static_cast<std::size_t>(i)];
        decode(record, blob, context, "localMediaItemLocations", key);
        LocationFields f = location_fields(record);
        if (!f.path) continue;
        if (plays_map.contains(key)) played_paths.try_emplace(key, *f.path);
        if (!seen_paths.insert(*f.path).second) continue;

        ExtraFields extra;
        if (const Extra* a = lookup(analyzed, key)) extra = usable(*a, "mediaItemAnalyzedData");
        if (const Extra* u = lookup(userdata, key)) {
            const ExtraFields& user = usable(*u, "mediaItemUserData");
            if (!extra.plays) extra.plays = user.plays;
        }
        if (const auto* h = lookup(plays_map, key)) extra.plays = *h;

        JsonValue artist = json_text(f.artist);
        if (const std::string* a = lookup(item_artist, key)) artist = *a;

        TrackRecord track{
            .title = json_text(f.title),
            .artist = std::move(artist),
            .album = json_text(f.album),
            .genre = json_text(f.genre),
            .year = json_text(f.year),
            .bpm = extra.bpm ? JsonValue(*extra.bpm) : JsonValue(),
            .duration = f.duration ? JsonValue(*f.duration) : JsonValue(),
            .plays = extra.plays ? JsonValue(*extra.plays) : JsonValue(),
        };
        id_map.insert_or_assign(key, out.add_track(std::move(track), *f.path));
        blob = std::string();
        report_progress(context.progress, i, total, kProgressStride);
    }
    locations = {};

    // 9. Playlists, 10. sessions.
    read_playlists(db, id_map, context, out);
    read_sessions(db, history.sessions, played_paths, out);
    return out.finish();
}

}  // namespace

// --- Public -------------------------------------------------------------------------------------

std::filesystem::path library_path(const std::filesystem::path& home) {
    return home / locations::DJAY_DB;
}

sqlite::Database open_library(const std::filesystem::path& database,
                              std::chrono::milliseconds busy_wait) {
    sqlite::Problem problem = sqlite::Problem::None;
    auto db = sqlite::Database::open_file(database, busy_wait, &problem);
    if (db) return std::move(db).value();
    switch (problem) {
        case sqlite::Problem::UnfinishedWal:
            throw ScanFailure(
                "Bibliothèque djay : un journal d'écriture inachevé est à côté de la base. "
                "Ouvrez puis quittez djay Pro, puis réessayez.");
        case sqlite::Problem::NotAFile:
        case sqlite::Problem::Unreadable:
            throw ScanFailure("Bibliothèque djay inaccessible (" + database.string() +
                              ") : " + db.error().message);
        default:  // SQLite's own words ("database is locked", "file is not a database", …)
            throw ScanFailure(db.error().message);
    }
}

void read_playlists(const sqlite::Database& db, const IdMap& id_map, const ScanContext& context,
                    ResultBuilder& out) {
    struct Playlist {
        std::string key;
        std::string name;
    };
    std::vector<Playlist> lists;
    TsafRecord record;
    {
        Query q(db, "SELECT key, data FROM database2 WHERE collection='mediaItemPlaylists'");
        while (q.step()) {
            const auto key = q.text(0);
            if (!key) {
                throw ScanFailure("Bibliothèque djay illisible : une playlist n'a pas de clé.");
            }
            decode(record, q.required_blob(1, "mediaItemPlaylists"), context, "mediaItemPlaylists",
                   key);
            const auto name = playlist_name(record);
            lists.push_back(
                {std::string(*key), name ? decode_utf8_lossy(*name) : std::string(*key)});
        }
    }
    if (lists.empty()) return;

    // One pass over the items, grouped by playlist, in item-row order.
    KeyMap<JsonValue::Array> entries;
    for (const Playlist& p : lists)
        entries.try_emplace(p.key);
    {
        Query q(db, "SELECT data FROM database2 WHERE collection='mediaItemPlaylistItems'");
        while (q.step()) {
            decode(record, q.required_blob(0, "mediaItemPlaylistItems"), context,
                   "mediaItemPlaylistItems");
            const PlaylistItemFields item = playlist_item_fields(record);
            if (!item.playlist_uuid || !item.media_item_uuid) continue;
            const auto list = entries.find(*item.playlist_uuid);
            if (list == entries.end()) continue;
            if (const std::string* id = lookup(id_map, *item.media_item_uuid))
                list->second.emplace_back(*id);
        }
    }
    for (const Playlist& p : lists)
        out.add_playlist(p.name, entries.at(p.key));
}

HistoryPass read_history(const sqlite::Database& db, const ScanContext& context) {
    HistoryPass pass;
    TsafRecord record;
    Query q(db, "SELECT key, data FROM database2 WHERE collection='historySessionItems'");
    while (q.step()) {
        const auto key = q.text(0);
        decode(record, q.required_blob(1, "historySessionItems"), context, "historySessionItems",
               key);
        pass.sessions.add_item(key.value_or(""), record, context.report);
        if (const auto uuid = history_title_uuid(record)) {
            const auto it = pass.plays.find(*uuid);
            if (it != pass.plays.end()) {
                ++it->second;
            } else {
                pass.plays.emplace(std::string(*uuid), 1);
            }
        }
    }
    return pass;
}

void read_sessions(const sqlite::Database& db, HistorySessions& history,
                   const KeyMap<std::string>& played_paths, ResultBuilder& out) {
    if (history.empty()) return;
    TsafRecord record;
    {
        Query q(db, "SELECT key, data FROM database2 WHERE collection='historySessions'");
        while (q.step()) {
            if (const auto key = q.text(0); key && record.decode(q.blob(1).value_or("")))
                history.add_session(*key, record);
        }
    }
    KeyMap<std::string> uris;
    {
        Query q(db, "SELECT key, data FROM database2 WHERE collection='globalMediaItemLocations'");
        while (q.step()) {
            const auto key = q.text(0);
            if (!key || played_paths.contains(*key) || uris.contains(*key)) continue;
            if (!record.decode(q.blob(1).value_or(""))) continue;
            if (auto uri = first_source_uri(record)) uris.emplace(*key, std::move(*uri));
        }
    }
    history.add_to(out, [&](std::string_view title) -> std::optional<std::string> {
        if (const std::string* path = lookup(played_paths, title)) return *path;
        if (const std::string* uri = lookup(uris, title)) return *uri;
        return std::nullopt;
    });
}

ScanResult scan_library(const ScanContext& context, std::chrono::milliseconds busy_wait) {
    const std::filesystem::path database = library_path(context.home);
    struct stat st {};
    if (::stat(database.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR || err == ELOOP) return not_available_result();
        if (platform::access_refused(err)) return access_refused_result(context, kSource, database);
        throw ScanFailure("Bibliothèque djay inaccessible (" + database.string() +
                          ") : " + std::strerror(err));
    }
    // The folder may be shown and the file not opened (its own permissions).
    if (place_state(database) == PlaceState::Refused)
        return access_refused_result(context, kSource, database);
    const sqlite::Database db = open_library(database, busy_wait);
    return scan_connection(
        db, [&] { return open_library(database, busy_wait); }, context);
}

}  // namespace vorlo::djay
