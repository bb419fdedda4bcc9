#include "scanners/serato/session4.h"

#include <map>
#include <utility>
#include <vector>

#include "core/text.h"
#include "core/track_id.h"
#include "core/utc_time.h"
#include "scanners/serato/serato4_database.h"

namespace vorlo::serato {
namespace {

// Columns looked for, by field; the first that exists is read.
enum SessionField : std::size_t { kSessionId, kSessionStart, kSessionName };
enum EntryField : std::size_t {
    kEntryId,
    kEntrySession,
    kEntryLocationId,
    kEntryPortableId,
    kEntryTitle,
    kEntryArtist,
    kEntryStart,
    kEntryPlayed,
};

JsonValue text_or_null(const sqlite::Value& v) {
    std::optional<std::string> text = sqlite::sql_text(v);
    if (!text || text->empty()) return nullptr;
    return JsonValue(std::move(*text));
}

}  // namespace

JsonValue::Array read_serato4_sessions(const Serato4Database& master, const LocationRoots& roots,
                                       const ScanContext& tell, std::string_view shown_name) {
    JsonValue::Array out;
    if (!master.has_table("history_session") && !master.has_table("history_entry")) return out;

    const sqlite::TableQuery sessions(master.db(), "history_session",
                                      {{"id"}, {"start_time"}, {"name"}},
                                      {kSessionStart, kSessionId});
    const sqlite::TableQuery entries(master.db(), "history_entry",
                                     {{"id"},
                                      {"session_id"},
                                      {"location_id"},
                                      {"portable_id"},
                                      {"name", "title"},
                                      {"artist"},
                                      {"start_time"},
                                      {"played"}},
                                     {kEntryStart, kEntryId});
    std::string missing;
    if (!sessions.table_found() || !sessions.has(kSessionId)) missing = "history_session.id";
    if (!entries.table_found() || !entries.has(kEntrySession)) missing = "history_entry.session_id";
    if (!entries.has(kEntryPortableId)) missing = "history_entry.portable_id";
    if (!missing.empty()) {
        tell.skipped("serato", "Serato 4 history tables not recognised",
                     std::string(shown_name) + ": no " + missing);
        return out;
    }

    struct Session {
        std::int64_t id;
        std::string name;
        JsonValue::Array tracks;
        std::optional<std::int64_t> first_start;
    };
    std::vector<Session> list;
    std::map<std::int64_t, std::size_t> index;
    sessions.each([&](const sqlite::TableQuery::Row& r) {
        const std::optional<std::int64_t> id = sqlite::sql_integer(r.get(kSessionId));
        if (!id || index.contains(*id)) return;
        index.emplace(*id, list.size());
        list.push_back({*id, sqlite::sql_text(r.get(kSessionName)).value_or(""), {}, std::nullopt});
    });

    entries.each([&](const sqlite::TableQuery::Row& r) {
        const std::optional<std::int64_t> session_id = sqlite::sql_integer(r.get(kEntrySession));
        if (!session_id) return;
        const auto it = index.find(*session_id);
        if (it == index.end()) return;
        const std::optional<std::int64_t> played = sqlite::sql_integer(r.get(kEntryPlayed));
        if (played && *played == 0) return;  // loaded on a deck, not played
        const std::string portable_id = sqlite::sql_text(r.get(kEntryPortableId)).value_or("");
        if (portable_id.empty()) {
            tell.skipped("serato", "Serato 4 history entries without a path",
                         std::string(shown_name) + " history_entry " +
                             sqlite::sql_text(r.get(kEntryId)).value_or("?"));
            return;
        }
        std::string root = "/";
        if (const std::optional<std::int64_t> loc = sqlite::sql_integer(r.get(kEntryLocationId))) {
            if (const auto found = roots.find(*loc); found != roots.end()) root = found->second;
        }
        std::string location = serato4_location(root, portable_id);
        const std::int64_t start = sqlite::sql_integer(r.get(kEntryStart)).value_or(0);
        Session& s = list[it->second];
        if (!s.first_start) s.first_start = start;
        std::string id = hash_path(location);
        JsonValue filename = tell.anonymize
                                 ? JsonValue(base_name_skipping_dots(location, kAnyPathSeparator))
                                 : JsonValue(std::move(location));
        const auto position = static_cast<std::int64_t>(s.tracks.size());
        s.tracks.push_back(JsonValue::object({{"id", std::move(id)},
                                              {"filename", std::move(filename)},
                                              {"title", text_or_null(r.get(kEntryTitle))},
                                              {"artist", text_or_null(r.get(kEntryArtist))},
                                              {"played_at", start},
                                              {"position", position}}));
    });

    for (Session& s : list) {
        if (s.tracks.empty()) continue;
        const auto count = static_cast<std::int64_t>(s.tracks.size());
        std::string name = s.name.empty() ? "session " + std::to_string(s.id) : s.name;
        out.push_back(JsonValue::object({{"session_file", std::move(name)},
                                         {"date", utc_date_text(*s.first_start)},
                                         {"track_count", count},
                                         {"tracks", JsonValue(std::move(s.tracks))}}));
    }
    return out;
}

}  // namespace vorlo::serato
