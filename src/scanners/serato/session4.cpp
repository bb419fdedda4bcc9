#include "scanners/serato/session4.h"

#include <map>
#include <utility>
#include <vector>

#include "core/utc_time.h"
#include "scanners/serato/drives.h"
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

}  // namespace

std::size_t add_serato4_sessions(const Serato4Database& master, const LocationRoots& roots,
                                 const ScanContext& tell, std::string_view shown_name,
                                 ResultBuilder& out) {
    if (!master.has_table("history_session") && !master.has_table("history_entry")) return 0;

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
        return 0;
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
        const std::int64_t start = sqlite::sql_integer(r.get(kEntryStart)).value_or(0);
        Session& s = list[it->second];
        if (!s.first_start) s.first_start = start;
        const auto position = static_cast<std::int64_t>(s.tracks.size());
        s.tracks.push_back(out.session_entry(
            track_path(root, portable_id), std::nullopt, text_or_null(sqlite::sql_text(r.get(kEntryTitle))),
            text_or_null(sqlite::sql_text(r.get(kEntryArtist))), start, position));
    });

    std::size_t added = 0;
    for (Session& s : list) {
        if (s.tracks.empty()) continue;
        std::string name = s.name.empty() ? "session " + std::to_string(s.id) : s.name;
        out.add_session(std::move(name), utc_date_text(*s.first_start), std::move(s.tracks));
        ++added;
    }
    return added;
}

}  // namespace vorlo::serato
