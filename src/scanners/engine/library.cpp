// The Engine DJ reader. Every library (places.h) is read by table and column name: Engine's schema
// changed with nearly every release, and a column that is missing or renamed gives null fields,
// never a failed source. Every database goes through the shared read-only opener.
//
// Tracks of every library are read first, then their playlists and histories, which may name a
// track of another library (a home playlist holding a track of a drive) by its origin pair: the
// uuid of the database the track was first added to and its id there.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/input_limits.h"
#include "core/paths.h"
#include "core/source_result.h"
#include "core/track_id.h"
#include "core/track_index.h"
#include "core/utc_time.h"
#include "scanners/engine/engine.h"
#include "scanners/engine/fields.h"
#include "scanners/engine/places.h"
#include "scanners/engine/quick_cues.h"
#include "scanners/engine/time_zone.h"
#include "sqlite/database.h"
#include "sqlite/table_query.h"

namespace vorlo::engine {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "engine";
constexpr std::int64_t kProgressStride = 100;

// An Engine Prime database read into memory when a journal beside it stops SQLite: 50,000 tracks
// take about 100 MB.
constexpr InputLimit kJournalledDatabase{"base Engine Prime", 2 * input_limits::kGiB};

using sqlite::TableQuery;
using sqlite::Value;

// (database uuid, track id): where a track was first added.
using OriginPair = std::pair<std::string, std::int64_t>;

// The same pair with its uuid as a number (uuids are few, tracks many).
struct OriginKey {
    std::size_t uuid;
    std::int64_t id;
    bool operator==(const OriginKey&) const = default;
};
struct OriginKeyHash {
    std::size_t operator()(const OriginKey& k) const {
        return std::hash<std::int64_t>()(k.id) * 31 + k.uuid;
    }
};

std::optional<std::int64_t> integer_of(const Value& v) {
    return sqlite::sql_integer(v);
}

std::string text_of(const Value& v) {
    return sqlite::sql_text(v).value_or("");
}

// A time as Unix seconds: a number, or a "YYYY-MM-DD HH:MM:SS" text (UTC) as other tools write.
std::optional<std::int64_t> seconds_of(const Value& v) {
    if (const auto n = integer_of(v)) return n;
    const auto* s = std::get_if<std::string>(&v);
    if (s == nullptr || s->size() < 19) return std::nullopt;
    CivilTime t;
    auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int out = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if ((*s)[i] < '0' || (*s)[i] > '9') return std::nullopt;
            out = out * 10 + ((*s)[i] - '0');
        }
        return out;
    };
    const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2),
               mi = number(14, 2), se = number(17, 2);
    if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
    t.year = *y;
    t.month = *mo;
    t.day = *d;
    t.hour = *h;
    t.minute = *mi;
    t.second = *se;
    return utc_seconds(t);
}

// `relative` joined to `folder` with "." and ".." taken away ("/h/Music/Engine Library" and
// "../a.mp3" give "/h/Music/a.mp3"); ".." never climbs above the root.
std::string joined(const std::string& folder, std::string_view relative) {
    std::string out = folder;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view part = relative.substr(start, end - start);
        if (part == "..") {
            const std::size_t cut = out.rfind('/');
            if (cut != std::string::npos) out.resize(cut == 0 ? 1 : cut);
        } else if (!part.empty() && part != ".") {
            if (out.empty() || out.back() != '/') out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

// A track's place: a path relative to the Engine Library folder joined to it ("../a.mp3" beside
// the folder), an absolute path as stored, else the streaming uri. Nothing when it has none.
std::optional<std::string> location_of(const std::string& folder, const Value& path,
                                       const Value& uri) {
    const std::string p = text_of(path);
    if (!p.empty()) {
        const bool absolute = p.front() == '/' || p.front() == '\\' ||
                              (p.size() > 1 && p[1] == ':');  // a Windows drive letter
        if (absolute) return p;
        return joined(folder, p);
    }
    std::string u = text_of(uri);
    if (!u.empty()) return u;
    return std::nullopt;
}

// The order of a linked list (each item names the next, 0 the end), given its items in id order:
// from the head no item points to, along the links; where the chain loops, breaks or two heads
// stand, it is cut there and the items not reached follow in id order. `broken` says whether
// anything was cut.
struct Link {
    std::int64_t id;
    std::int64_t next;
};

std::vector<std::size_t> chain_order(const std::vector<Link>& items, bool& broken) {
    broken = false;
    std::unordered_map<std::int64_t, std::size_t> at;
    std::set<std::int64_t> pointed;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!at.emplace(items[i].id, i).second) broken = true;  // the same id twice
        if (items[i].next != 0) pointed.insert(items[i].next);
    }
    std::vector<std::size_t> order;
    std::vector<bool> taken(items.size(), false);
    std::optional<std::size_t> head;
    std::size_t heads = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (pointed.count(items[i].id) != 0) continue;
        ++heads;
        if (!head) head = i;
    }
    if (heads != 1 && !items.empty()) broken = true;
    if (!head && !items.empty()) head = 0;
    for (std::optional<std::size_t> cur = head; cur;) {
        taken[*cur] = true;
        order.push_back(*cur);
        const std::int64_t next = items[*cur].next;
        if (next == 0) break;
        const auto it = at.find(next);
        if (it == at.end() || taken[it->second]) {
            broken = true;
            break;
        }
        cur = it->second;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (taken[i]) continue;
        broken = true;
        order.push_back(i);
    }
    return order;
}

// "YYYY-MM-DD HH:MM" of a time at an offset from UTC.
std::string local_minute_text(std::int64_t seconds, std::int64_t offset) {
    const CivilTime t = utc_civil(seconds + offset);
    char buf[32];
    std::snprintf(buf, sizeof buf, " %02d:%02d", t.hour, t.minute);
    return utc_date_text(seconds + offset) + buf;
}

// --- What is read ------------------------------------------------------------------------------

struct PendingTrack {
    TrackRecord record;
    std::string location;
    TrackId id;
    std::size_t library = 0;
};

// A playlist or crate before its members are known as tracks.
struct RawMember {
    OriginPair pair;       // 2.x: the member's origin pair
    std::int64_t local{};  // 1.x: a track id of the same library
};
struct RawList {
    std::string name;
    std::vector<RawMember> members;
};

struct RawEntry {
    std::optional<std::string> location;  // from the history's own copy of the track
    std::optional<OriginPair> pair;
    std::optional<std::int64_t> local;  // 1.x: a track id of the same library
    JsonValue title, artist;
    std::int64_t played_at = 0;
};
struct RawSession {
    std::string session_file;
    std::int64_t start = 0;
    std::int64_t id = 0;
    std::vector<RawEntry> entries;
};

struct Library {
    LibraryFiles files;
    std::string shown;   // the folder as the report may show it
    std::string uuid;    // Information.uuid
    std::string folder;  // files.folder as text, the base of relative paths
    std::unordered_map<std::int64_t, std::size_t> tracks;  // Track.id -> pending track
    bool has_history = false;
    std::vector<RawList> lists;
    std::vector<RawSession> sessions;
};

class Reader {
  public:
    explicit Reader(const ScanContext& context) : context_(context) {}
    ScanResult run();

  private:
    std::optional<sqlite::Database> open(const fs::path& file);
    // A library place the system refused: the failure the result gives when no library is read,
    // if it came first; told to the report otherwise.
    void refused(const fs::path& place);
    // False when its main database cannot be opened.
    bool read_library(Library& lib);
    void read_information(const sqlite::Database& db, Library& lib, std::string& facts);
    void read_tracks_v2(const sqlite::Database& db, Library& lib);
    void read_tracks_v1(const sqlite::Database& db, const sqlite::Database* performance,
                        Library& lib);
    void read_playlists_v2(const sqlite::Database& db, Library& lib);
    void read_lists_v1(const sqlite::Database& db, Library& lib);
    void read_history_v2(const sqlite::Database& db, Library& lib);
    void read_history_v1(const sqlite::Database& db, Library& lib);
    std::unordered_map<std::int64_t, std::int64_t> cue_counts(const sqlite::Database& db,
                                                              std::string_view table,
                                                              std::string_view id_column,
                                                              const Library& lib);
    std::int64_t cue_count(const Value& stored, const Library& lib, std::int64_t track);
    void add_track(Library& lib, std::size_t library_index, std::int64_t id,
                   std::optional<std::string> location, TrackRecord&& record,
                   std::string_view origin_uuid, std::optional<std::int64_t> origin_id);
    std::size_t uuid_number(std::string_view uuid);
    std::optional<std::size_t> find_origin(const OriginPair& pair) const;
    void missing_columns(const Library& lib, const TableQuery& q, std::string_view table,
                         std::initializer_list<std::size_t> wanted,
                         const std::vector<std::vector<std::string_view>>& fields);
    std::optional<std::size_t> find(const Library& lib, const RawMember& m) const;
    std::optional<std::size_t> find_entry(const Library& lib, const RawEntry& e) const;

    const ScanContext& context_;
    std::vector<Library> libraries_;
    // Not a vector: a record is not moved again once read.
    std::deque<PendingTrack> pending_;
    std::unordered_map<std::string, std::size_t> uuids_;
    std::unordered_map<OriginKey, std::size_t, OriginKeyHash> by_origin_;
    TrackIndex by_id_;  // the pending tracks by id: a location seen twice appears once
    // The uuid last numbered: nearly every track of a library names its own.
    std::string last_uuid_;
    std::size_t last_uuid_number_ = 0;
    std::string first_failure_;
    std::optional<fs::path> first_refused_;  // the place of the first failure, a refusal
    std::vector<fs::path> refused_;          // the places refused, in the order met
    // Databases read into memory (see open), kept while their connections are open.
    std::deque<std::string> images_;
};

void Reader::refused(const fs::path& place) {
    refused_.push_back(place);
    if (first_failure_.empty()) {
        first_failure_ = access_refused_message(context_.shown_text(place.string()));
        first_refused_ = place;
    }
}

std::optional<sqlite::Database> Reader::open(const fs::path& file) {
    auto db = sqlite::Database::open_file(file);
    if (db) return std::move(db).value();
    if (place_state(file) == PlaceState::Refused) {
        refused(file);
        return std::nullopt;
    }
    // A journal SQLite takes for hot (Engine stopped in the middle of a write) asks for a rollback
    // that a read-only connection cannot make, and the open fails. Engine rolls it back at its
    // next start; here the database is read as it stands, from a copy in memory that SQLite
    // reads without looking at the journal, and the report says so.
    fs::path journal = file;
    journal += "-journal";
    std::error_code ec;
    if (fs::is_regular_file(journal, ec) && fs::file_size(journal, ec) > 0 && !ec) {
        if (std::optional<std::string> bytes = read_library_file(file, kJournalledDatabase)) {
            images_.push_back(std::move(*bytes));
            std::string& image = images_.back();
            auto in_memory = sqlite::Database::open_image(
                reinterpret_cast<unsigned char*>(image.data()), image.size());
            if (in_memory) {
                context_.note(kSource, context_.shown_path(file.string()) +
                                           ": an unfinished write (-journal) not rolled back; "
                                           "the database read as it stands");
                return std::move(in_memory).value();
            }
        }
    }
    context_.unreadable_file(kSource, file, db.error().message);
    if (first_failure_.empty()) {
        first_failure_ = "Bibliothèque Engine DJ illisible (" + context_.shown_path(file.string()) +
                         ") : " + db.error().message;
    }
    return std::nullopt;
}

void Reader::missing_columns(const Library& lib, const TableQuery& q, std::string_view table,
                             std::initializer_list<std::size_t> wanted,
                             const std::vector<std::vector<std::string_view>>& fields) {
    if (!q.table_found()) {
        context_.skipped(kSource, "tables not found (read as empty)",
                         lib.shown + ": " + std::string(table));
        return;
    }
    for (const std::size_t f : wanted) {
        if (q.has(f) || fields[f].empty()) continue;
        context_.skipped(
            kSource, "columns not found (read as null)",
            lib.shown + ": " + std::string(table) + "." + std::string(fields[f].front()));
    }
}

void Reader::read_information(const sqlite::Database& db, Library& lib, std::string& facts) {
    const TableQuery q(
        db, "Information",
        {{"uuid"}, {"schemaVersionMajor"}, {"schemaVersionMinor"}, {"schemaVersionPatch"}}, {});
    std::string version;
    bool first = true;
    q.each([&](const TableQuery::Row& r) {
        if (!first) return;
        first = false;
        lib.uuid = text_of(r.get(0));
        version = text_of(r.get(1)) + "." + text_of(r.get(2)) + "." + text_of(r.get(3));
    });
    facts += first ? " (no Information row)" : " (schema " + version + ")";
}

std::int64_t Reader::cue_count(const Value& stored, const Library& lib, std::int64_t track) {
    const auto* bytes = std::get_if<std::string>(&stored);
    if (bytes == nullptr) return 0;
    const Result<std::int64_t> n = hot_cue_count(*bytes);
    if (n) return n.value();
    context_.skipped(kSource, "quick-cue data that did not decode (0 cues given)",
                     lib.shown + " track " + std::to_string(track) + ": " + n.error().message);
    return 0;
}

std::unordered_map<std::int64_t, std::int64_t> Reader::cue_counts(const sqlite::Database& db,
                                                                  std::string_view table,
                                                                  std::string_view id_column,
                                                                  const Library& lib) {
    std::unordered_map<std::int64_t, std::int64_t> out;
    const TableQuery q(db, table, {{id_column}, {"quickCues"}});
    if (!q.has(0) || !q.has(1)) return out;
    q.each([&](const TableQuery::Row& r) {
        const auto id = integer_of(r.get(0));
        if (!id) return;
        out[*id] = cue_count(r.get(1), lib, *id);
    });
    return out;
}

void Reader::add_track(Library& lib, std::size_t library_index, std::int64_t id,
                       std::optional<std::string> location, TrackRecord&& record,
                       std::string_view origin_uuid, std::optional<std::int64_t> origin_id) {
    if (!location) {
        context_.skipped(kSource, "tracks without a path or uri",
                         lib.shown + " track " + std::to_string(id));
        return;
    }
    const TrackId track_id = track_id_of(*location);
    const auto [index, added] = by_id_.try_emplace(track_id, pending_.size());
    if (added)
        pending_.push_back({std::move(record), std::move(*location), track_id, library_index});
    lib.tracks.emplace(id, index);
    if (!lib.uuid.empty()) by_origin_.emplace(OriginKey{uuid_number(lib.uuid), id}, index);
    if (origin_id) {
        const std::string_view uuid = origin_uuid.empty() ? lib.uuid : origin_uuid;
        if (!uuid.empty()) by_origin_.emplace(OriginKey{uuid_number(uuid), *origin_id}, index);
    }
}

std::size_t Reader::uuid_number(std::string_view uuid) {
    if (!uuids_.empty() && uuid == last_uuid_) return last_uuid_number_;
    std::string key(uuid);
    auto it = uuids_.find(key);
    if (it == uuids_.end()) it = uuids_.emplace(key, uuids_.size()).first;
    last_uuid_ = std::move(key);
    last_uuid_number_ = it->second;
    return it->second;
}

std::optional<std::size_t> Reader::find_origin(const OriginPair& pair) const {
    const auto uuid = uuids_.find(pair.first);
    if (uuid == uuids_.end()) return std::nullopt;
    const auto it = by_origin_.find(OriginKey{uuid->second, pair.second});
    if (it == by_origin_.end()) return std::nullopt;
    return it->second;
}

// --- Engine DJ 2 and later ---------------------------------------------------------------------

enum TrackField : std::size_t {
    kId,
    kPath,
    kUri,
    kTitle,
    kArtist,
    kAlbum,
    kGenre,
    kLabel,
    kYear,
    kBpmAnalyzed,
    kBpm,
    kKey,
    kLength,
    kBitrate,
    kRating,
    kOriginUuid,
    kOriginId,
    kQuickCues,
};

void Reader::read_tracks_v2(const sqlite::Database& db, Library& lib) {
    // The cue data: in PerformanceData (a view over Track in the first schemas, a table of its own
    // from schema 3), else in Track itself.
    const bool performance_data = sqlite::value_or_throw(db.table_exists("PerformanceData"));
    std::unordered_map<std::int64_t, std::int64_t> cues;
    if (performance_data) cues = cue_counts(db, "PerformanceData", "trackId", lib);
    const std::vector<std::vector<std::string_view>> fields = {
        {"id"},
        {"path"},
        {"uri"},
        {"title"},
        {"artist"},
        {"album"},
        {"genre"},
        {"label"},
        {"year"},
        {"bpmAnalyzed"},
        {"bpm"},
        {"key"},
        {"length"},
        {"bitrate"},
        {"rating"},
        {"originDatabaseUuid"},
        {"originTrackId"},
        performance_data ? std::vector<std::string_view>{}
                         : std::vector<std::string_view>{"quickCues"},
    };
    const TableQuery q(db, "Track", fields, {kId});
    missing_columns(lib, q, "Track",
                    {kId, kPath, kTitle, kArtist, kAlbum, kGenre, kLabel, kYear, kBpmAnalyzed, kBpm,
                     kKey, kLength, kBitrate, kRating},
                    fields);
    const std::size_t library_index = static_cast<std::size_t>(&lib - libraries_.data());
    q.each([&](const TableQuery::Row& r) {
        const auto id = integer_of(r.get(kId));
        if (!id) return;
        std::int64_t n_cues = 0;
        if (performance_data) {
            if (const auto c = cues.find(*id); c != cues.end()) n_cues = c->second;
        } else {
            n_cues = cue_count(r.get(kQuickCues), lib, *id);
        }
        TrackRecord t{
            .title = text_field(r.get(kTitle)),
            .artist = text_field(r.get(kArtist)),
            .album = text_field(r.get(kAlbum)),
            .genre = text_field(r.get(kGenre)),
            .year = year_field(r.get(kYear)),
            .bpm = bpm_field(r.get(kBpmAnalyzed), r.get(kBpm)),
            .key = key_field(r.get(kKey)),
            .duration = positive_number_field(r.get(kLength)),
            .bitrate = positive_number_field(r.get(kBitrate)),
            .rating = rating_field(r.get(kRating)),
            .label = text_field(r.get(kLabel)),
            .n_cues = n_cues,
        };
        const auto* origin_uuid = std::get_if<std::string>(&r.get(kOriginUuid));
        add_track(lib, library_index, *id, location_of(lib.folder, r.get(kPath), r.get(kUri)),
                  std::move(t), origin_uuid != nullptr ? *origin_uuid : std::string_view(),
                  integer_of(r.get(kOriginId)));
    });
}

void Reader::read_playlists_v2(const sqlite::Database& db, Library& lib) {
    enum { kListId, kListTitle, kListParent, kListNext };
    const TableQuery lists(db, "Playlist", {{"id"}, {"title"}, {"parentListId"}, {"nextListId"}},
                           {kListId});
    struct List {
        std::int64_t id, parent, next;
        std::string title;
    };
    std::vector<List> all;
    lists.each([&](const TableQuery::Row& r) {
        const auto id = integer_of(r.get(kListId));
        if (!id) return;
        all.push_back({*id, integer_of(r.get(kListParent)).value_or(0),
                       integer_of(r.get(kListNext)).value_or(0), text_of(r.get(kListTitle))});
    });

    // Members, by list, in their chain.
    enum { kEntityId, kEntityList, kEntityTrack, kEntityUuid, kEntityNext };
    const TableQuery entities(db, "PlaylistEntity",
                              {{"id"}, {"listId"}, {"trackId"}, {"databaseUuid"}, {"nextEntityId"}},
                              {kEntityId});
    struct Entity {
        std::int64_t id, next;
        RawMember member;
    };
    std::unordered_map<std::int64_t, std::vector<Entity>> by_list;
    if (!all.empty()) {
        entities.each([&](const TableQuery::Row& r) {
            const auto id = integer_of(r.get(kEntityId));
            const auto list = integer_of(r.get(kEntityList));
            const auto track = integer_of(r.get(kEntityTrack));
            if (!id || !list || !track) return;
            std::string uuid = text_of(r.get(kEntityUuid));
            by_list[*list].push_back({*id,
                                      integer_of(r.get(kEntityNext)).value_or(0),
                                      {{uuid.empty() ? lib.uuid : std::move(uuid), *track}, 0}});
        });
    }

    // The tree: siblings in their chain, each list followed by its children.
    std::unordered_map<std::int64_t, std::size_t> at;
    for (std::size_t i = 0; i < all.size(); ++i)
        at.emplace(all[i].id, i);
    std::map<std::int64_t, std::vector<std::size_t>> children;  // parent -> lists, id order
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bool known_parent = all[i].parent != 0 && at.count(all[i].parent) != 0;
        if (all[i].parent != 0 && !known_parent) {
            context_.skipped(kSource, "playlists whose folder is missing (listed at the top)",
                             lib.shown + ": " + all[i].title);
        }
        children[known_parent ? all[i].parent : 0].push_back(i);
    }
    auto ordered = [&](const std::vector<std::size_t>& group, std::string_view what) {
        std::vector<Link> links;
        for (const std::size_t i : group)
            links.push_back({all[i].id, all[i].next});
        bool broken = false;
        const std::vector<std::size_t> order = chain_order(links, broken);
        if (broken) {
            context_.skipped(kSource, "list chains that loop or break (cut, the rest in id order)",
                             lib.shown + ": " + std::string(what));
        }
        std::vector<std::size_t> out;
        for (const std::size_t k : order)
            out.push_back(group[k]);
        return out;
    };
    std::vector<bool> listed(all.size(), false);
    std::vector<std::size_t> stack;
    const auto push_children = [&](std::int64_t parent, std::string_view what) {
        const auto it = children.find(parent);
        if (it == children.end()) return;
        const std::vector<std::size_t> order = ordered(it->second, what);
        for (auto k = order.rbegin(); k != order.rend(); ++k)
            stack.push_back(*k);
    };
    push_children(0, "top-level playlists");
    std::vector<std::size_t> tree;
    // Lists in a loop of folders are never reached from the top: they follow in id order.
    for (std::size_t next_unlisted = 0;;) {
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            if (listed[i]) continue;
            listed[i] = true;
            tree.push_back(i);
            push_children(all[i].id, all[i].title);
        }
        while (next_unlisted < all.size() && listed[next_unlisted])
            ++next_unlisted;
        if (next_unlisted == all.size()) break;
        context_.skipped(kSource, "playlists in a loop of folders (listed at the top)",
                         lib.shown + ": " + all[next_unlisted].title);
        stack.push_back(next_unlisted);
    }

    for (const std::size_t i : tree) {
        RawList out{all[i].title, {}};
        if (auto members = by_list.find(all[i].id); members != by_list.end()) {
            std::vector<Link> links;
            for (const Entity& e : members->second)
                links.push_back({e.id, e.next});
            bool broken = false;
            const std::vector<std::size_t> order = chain_order(links, broken);
            if (broken) {
                context_.skipped(kSource,
                                 "playlist entry chains that loop or break (cut, the rest in id "
                                 "order)",
                                 lib.shown + ": " + all[i].title);
            }
            for (const std::size_t k : order)
                out.members.push_back(std::move(members->second[k].member));
        }
        lib.lists.push_back(std::move(out));
    }

    // Smart lists keep their rules only: Engine works out their members itself.
    if (sqlite::value_or_throw(db.table_exists("Smartlist"))) {
        const TableQuery smart(db, "Smartlist", {{"title"}});
        smart.each([&](const TableQuery::Row& r) {
            context_.skipped(kSource, "smart lists left out (rules only)",
                             lib.shown + ": " + text_of(r.get(0)));
        });
    }
}

void Reader::read_history_v2(const sqlite::Database& db, Library& lib) {
    enum { kListId, kListTitle, kListStart, kListZone, kListDeleted };
    const TableQuery lists(db, "Historylist",
                           {{"id"}, {"title"}, {"startTime"}, {"timezone"}, {"isDeleted"}},
                           {kListId});
    enum { kCopyId, kCopyPath, kCopyUri, kCopyTitle, kCopyArtist, kCopyUuid, kCopyOrigin };
    const TableQuery copies(db, "Track",
                            {{"id"},
                             {"path"},
                             {"uri"},
                             {"title"},
                             {"artist"},
                             {"originDatabaseUuid"},
                             {"originTrackId"}},
                            {kCopyId});
    enum { kEntryId, kEntryList, kEntryTrack, kEntryStart };
    const TableQuery entries(db, "HistorylistEntity",
                             {{"id"}, {"listId"}, {"trackId"}, {"startTime"}},
                             {kEntryStart, kEntryId});
    if (!lists.table_found() || !entries.table_found()) {
        context_.note(kSource, lib.shown + ": hm.db holds no history lists");
        return;
    }
    lib.has_history = true;

    struct Copy {
        std::optional<std::string> location;
        std::optional<OriginPair> pair;
        JsonValue title, artist;
    };
    std::unordered_map<std::int64_t, Copy> copy_of;
    copies.each([&](const TableQuery::Row& r) {
        const auto id = integer_of(r.get(kCopyId));
        if (!id) return;
        Copy c{location_of(lib.folder, r.get(kCopyPath), r.get(kCopyUri)), std::nullopt,
               text_field(r.get(kCopyTitle)), text_field(r.get(kCopyArtist))};
        if (const auto origin = integer_of(r.get(kCopyOrigin))) {
            std::string uuid = text_of(r.get(kCopyUuid));
            c.pair = OriginPair{uuid.empty() ? lib.uuid : std::move(uuid), *origin};
        }
        copy_of.emplace(*id, std::move(c));
    });

    std::unordered_map<std::int64_t, std::size_t> session_at;
    std::vector<std::string> zones;
    lists.each([&](const TableQuery::Row& r) {
        const auto id = integer_of(r.get(kListId));
        if (!id) return;
        if (integer_of(r.get(kListDeleted)).value_or(0) == 1) {
            context_.skipped(kSource, "deleted history lists left out",
                             lib.shown + ": " + text_of(r.get(kListTitle)));
            return;
        }
        session_at.emplace(*id, lib.sessions.size());
        lib.sessions.push_back(
            {text_of(r.get(kListTitle)), seconds_of(r.get(kListStart)).value_or(0), *id, {}});
        zones.push_back(text_of(r.get(kListZone)));
        if (!seconds_of(r.get(kListStart))) lib.sessions.back().start = INT64_MIN;
    });
    entries.each([&](const TableQuery::Row& r) {
        const auto list = integer_of(r.get(kEntryList));
        const auto start = seconds_of(r.get(kEntryStart));
        if (!list || !start) return;
        const auto session = session_at.find(*list);
        if (session == session_at.end()) return;
        const auto track = integer_of(r.get(kEntryTrack));
        const auto copy = track ? copy_of.find(*track) : copy_of.end();
        if (copy == copy_of.end()) {
            context_.skipped(kSource, "history entries naming no track",
                             lib.shown + " entry " + text_of(r.get(kEntryId)));
            return;
        }
        lib.sessions[session->second].entries.push_back({copy->second.location, copy->second.pair,
                                                         std::nullopt, copy->second.title,
                                                         copy->second.artist, *start});
    });
    for (std::size_t i = 0; i < lib.sessions.size(); ++i) {
        RawSession& s = lib.sessions[i];
        if (s.entries.empty()) continue;
        if (s.start == INT64_MIN) s.start = s.entries.front().played_at;
        if (s.session_file.empty()) {
            std::optional<std::int64_t> offset = zone_offset_of(zones[i], s.start);
            if (!offset && !zones[i].empty()) {
                context_.skipped(kSource, "history time zones not known (UTC used)",
                                 lib.shown + ": " + zones[i]);
            }
            s.session_file = local_minute_text(s.start, offset.value_or(0));
        }
    }
}

// --- Engine Prime 1.x --------------------------------------------------------------------------

void Reader::read_tracks_v1(const sqlite::Database& db, const sqlite::Database* performance,
                            Library& lib) {
    std::unordered_map<std::int64_t, std::int64_t> cues;
    if (performance != nullptr) cues = cue_counts(*performance, "PerformanceData", "id", lib);

    // Texts and numbers stand in rows of their own: MetaData (1 title, 2 artist, 3 album, 4 genre,
    // 6 label) and MetaDataInteger (4 key, 5 rating).
    struct Meta {
        Value title, artist, album, genre, label, key, rating;
    };
    std::unordered_map<std::int64_t, Meta> meta;
    const TableQuery texts(db, "MetaData", {{"id"}, {"type"}, {"text"}});
    texts.each([&](const TableQuery::Row& r) {
        const auto id = integer_of(r.get(0));
        const auto type = integer_of(r.get(1));
        if (!id || !type) return;
        Meta& m = meta[*id];
        Value* slot = *type == 1   ? &m.title
                      : *type == 2 ? &m.artist
                      : *type == 3 ? &m.album
                      : *type == 4 ? &m.genre
                      : *type == 6 ? &m.label
                                   : nullptr;
        if (slot != nullptr) *slot = r.get(2);
    });
    const TableQuery numbers(db, "MetaDataInteger", {{"id"}, {"type"}, {"value"}});
    numbers.each([&](const TableQuery::Row& r) {
        const auto id = integer_of(r.get(0));
        const auto type = integer_of(r.get(1));
        if (!id || !type) return;
        if (*type == 4) meta[*id].key = r.get(2);
        if (*type == 5) meta[*id].rating = r.get(2);
    });

    enum { kTId, kTPath, kTYear, kTBpmAnalyzed, kTBpm, kTLength, kTBitrate };
    const std::vector<std::vector<std::string_view>> fields = {
        {"id"}, {"path"}, {"year"}, {"bpmAnalyzed"}, {"bpm"}, {"length"}, {"bitrate"}};
    const TableQuery q(db, "Track", fields, {kTId});
    missing_columns(lib, q, "Track",
                    {kTId, kTPath, kTYear, kTBpmAnalyzed, kTBpm, kTLength, kTBitrate}, fields);
    const std::size_t library_index = static_cast<std::size_t>(&lib - libraries_.data());
    const Value none;
    q.each([&](const TableQuery::Row& r) {
        const auto id = integer_of(r.get(kTId));
        if (!id) return;
        const auto m = meta.find(*id);
        const Meta& f = m != meta.end() ? m->second : Meta{};
        const auto c = cues.find(*id);
        TrackRecord t{
            .title = text_field(f.title),
            .artist = text_field(f.artist),
            .album = text_field(f.album),
            .genre = text_field(f.genre),
            .year = year_field(r.get(kTYear)),
            .bpm = bpm_field(r.get(kTBpmAnalyzed), r.get(kTBpm)),
            .key = key_field(f.key),
            .duration = positive_number_field(r.get(kTLength)),
            .bitrate = positive_number_field(r.get(kTBitrate)),
            .rating = rating_field(f.rating),
            .label = text_field(f.label),
            .n_cues = c != cues.end() ? c->second : 0,
        };
        add_track(lib, library_index, *id, location_of(lib.folder, r.get(kTPath), none),
                  std::move(t), {}, std::nullopt);
    });
}

void Reader::read_lists_v1(const sqlite::Database& db, Library& lib) {
    // Members of each list, in order, read from one table of (list, track, order) rows.
    const auto members = [&](std::string_view table, std::vector<std::string_view> list_column,
                             bool ordered) {
        std::map<std::int64_t, std::vector<RawMember>> out;
        const TableQuery q(db, table, {list_column, {"trackId"}, {"trackNumber"}},
                           ordered ? std::vector<std::size_t>{0, 2} : std::vector<std::size_t>{0});
        q.each([&](const TableQuery::Row& r) {
            const auto list = integer_of(r.get(0));
            const auto track = integer_of(r.get(1));
            if (list && track) out[*list].push_back({{}, *track});
        });
        return out;
    };
    const auto titled = [&](std::string_view table,
                            std::map<std::int64_t, std::vector<RawMember>> content) {
        const TableQuery q(db, table, {{"id"}, {"title"}}, {0});
        q.each([&](const TableQuery::Row& r) {
            const auto id = integer_of(r.get(0));
            if (!id) return;
            RawList list{text_of(r.get(1)), {}};
            if (auto it = content.find(*id); it != content.end())
                list.members = std::move(it->second);
            lib.lists.push_back(std::move(list));
        });
    };
    if (sqlite::value_or_throw(db.table_exists("List")) &&
        sqlite::value_or_throw(db.table_exists("ListTrackList"))) {
        // One table of lists: 1 playlists, 2 history, 3 the prepare list, 4 crates. Ids may repeat
        // across types: members are matched on both where the member table has the type.
        std::map<std::pair<std::int64_t, std::int64_t>, std::vector<RawMember>> content;
        const TableQuery q(db, "ListTrackList",
                           {{"listId"}, {"listType"}, {"trackId"}, {"trackNumber"}}, {0, 3});
        q.each([&](const TableQuery::Row& r) {
            const auto list = integer_of(r.get(0));
            const auto track = integer_of(r.get(2));
            if (!list || !track) return;
            content[{*list, integer_of(r.get(1)).value_or(-1)}].push_back({{}, *track});
        });
        const TableQuery lists(db, "List", {{"id"}, {"type"}, {"title"}}, {0});
        lists.each([&](const TableQuery::Row& r) {
            const auto id = integer_of(r.get(0));
            const auto type = integer_of(r.get(1));
            if (!id || !type || (*type != 1 && *type != 4)) return;
            RawList list{text_of(r.get(2)), {}};
            auto it = content.find({*id, q.has(1) ? *type : -1});
            if (it != content.end()) list.members = it->second;
            lib.lists.push_back(std::move(list));
        });
        return;
    }
    titled("Playlist", members("PlaylistTrackList", {"playlistId"}, true));
    titled("Crate", members("CrateTrackList", {"crateId"}, false));
}

void Reader::read_history_v1(const sqlite::Database& db, Library& lib) {
    // Engine Prime's history names tracks of the library: their title and artist are the track's.
    const auto add_entry = [&](std::size_t session, std::int64_t track, const Value& date) {
        RawEntry e{std::nullopt, std::nullopt, track,
                   nullptr,      nullptr,      seconds_of(date).value_or(0)};
        if (const auto it = lib.tracks.find(track); it != lib.tracks.end()) {
            e.title = pending_[it->second].record.title;
            e.artist = pending_[it->second].record.artist;
        }
        lib.sessions[session].entries.push_back(std::move(e));
    };
    std::unordered_map<std::int64_t, std::size_t> session_at;
    if (sqlite::value_or_throw(db.table_exists("List")) &&
        sqlite::value_or_throw(db.table_exists("ListTrackList"))) {
        lib.has_history = true;
        const TableQuery lists(db, "List", {{"id"}, {"type"}, {"title"}}, {0});
        lists.each([&](const TableQuery::Row& r) {
            const auto id = integer_of(r.get(0));
            if (!id || integer_of(r.get(1)) != 2) return;
            session_at.emplace(*id, lib.sessions.size());
            lib.sessions.push_back({text_of(r.get(2)), 0, *id, {}});
        });
        const TableQuery q(db, "ListTrackList",
                           {{"listId"}, {"listType"}, {"trackId"}, {"trackNumber"}, {"date"}},
                           {0, 3});
        // Only the history's rows, where the member table says which list type a row is of.
        q.each([&](const TableQuery::Row& r) {
            const auto list = integer_of(r.get(0));
            const auto track = integer_of(r.get(2));
            if (!list || !track) return;
            if (q.has(1) && integer_of(r.get(1)) != 2) return;
            const auto s = session_at.find(*list);
            if (s == session_at.end()) return;
            add_entry(s->second, *track, r.get(4));
        });
    } else if (sqlite::value_or_throw(db.table_exists("Historylist"))) {
        lib.has_history = true;
        const TableQuery lists(db, "Historylist", {{"id"}, {"title"}}, {0});
        lists.each([&](const TableQuery::Row& r) {
            const auto id = integer_of(r.get(0));
            if (!id) return;
            session_at.emplace(*id, lib.sessions.size());
            lib.sessions.push_back({text_of(r.get(1)), 0, *id, {}});
        });
        const TableQuery q(db, "HistorylistTrackList", {{"historylistId"}, {"trackId"}, {"date"}});
        q.each([&](const TableQuery::Row& r) {
            const auto list = integer_of(r.get(0));
            const auto track = integer_of(r.get(1));
            if (!list || !track) return;
            const auto s = session_at.find(*list);
            if (s != session_at.end()) add_entry(s->second, *track, r.get(2));
        });
    }
    for (RawSession& s : lib.sessions)
        if (!s.entries.empty()) s.start = s.entries.front().played_at;
}

// --- The run -----------------------------------------------------------------------------------

bool Reader::read_library(Library& lib) {
    const LibraryFiles& f = lib.files;
    std::optional<sqlite::Database> main = open(f.main);
    if (!main) return false;
    std::string facts = lib.shown + ": " + (f.engine_dj ? "Database2/m.db" : "m.db");
    read_information(*main, lib, facts);
    std::error_code ec;
    const bool second_there =
        fs::symlink_status(f.second, ec).type() != fs::file_type::not_found && !ec;
    std::optional<sqlite::Database> second;
    if (second_there) second = open(f.second);
    for (const fs::path& db : {f.main, f.second}) {
        fs::path journal = db;
        journal += "-journal";
        if (fs::symlink_status(journal, ec).type() == fs::file_type::regular) {
            context_.note(kSource, lib.shown + ": a -journal beside " + db.filename().string() +
                                       " left as it is; the database read as it stands");
        }
    }
    if (f.engine_dj) {
        read_tracks_v2(*main, lib);
        read_playlists_v2(*main, lib);
        if (second) {
            facts += ", hm.db";
            read_history_v2(*second, lib);
        } else {
            facts += ", no history (hm.db)";
        }
    } else {
        if (second) facts += ", p.db";
        read_tracks_v1(*main, second ? &*second : nullptr, lib);
        read_lists_v1(*main, lib);
        read_history_v1(*main, lib);
    }
    facts += " read";
    context_.note(kSource, facts);
    return true;
}

std::optional<std::size_t> Reader::find(const Library& lib, const RawMember& m) const {
    if (m.pair.first.empty()) {
        const auto it = lib.tracks.find(m.local);
        if (it != lib.tracks.end()) return it->second;
        return std::nullopt;
    }
    return find_origin(m.pair);
}

std::optional<std::size_t> Reader::find_entry(const Library& lib, const RawEntry& e) const {
    if (e.local) return find(lib, {{}, *e.local});
    if (e.location) {
        if (const std::size_t* at = by_id_.find(track_id_of(*e.location))) return *at;
    }
    if (e.pair) return find_origin(*e.pair);
    return std::nullopt;
}

ScanResult Reader::run() {
    for (const fs::path& folder : library_folders(context_)) {
        std::optional<fs::path> refused_place;
        std::optional<LibraryFiles> files = library_files(folder, &refused_place);
        if (refused_place) refused(*refused_place);
        if (!files) continue;
        libraries_.push_back({std::move(*files),
                              context_.shown_path(folder.string()),
                              {},
                              folder.string(),
                              {},
                              false,
                              {},
                              {}});
    }
    if (libraries_.empty() && refused_.empty()) return not_available_result();
    bool any_read = false;
    for (Library& lib : libraries_) {
        try {
            any_read = read_library(lib) || any_read;
        } catch (const std::exception& e) {
            // A database that fails part way (damaged, locked) gives what was read before.
            context_.unreadable_file(kSource, lib.files.main, e.what());
            if (first_failure_.empty()) {
                first_failure_ =
                    "Bibliothèque Engine DJ illisible (" + lib.shown + ") : " + e.what();
            }
        }
        images_.clear();  // the library's connections are closed
    }
    // A refused place is told for itself; the result is its refusal only when it came first and
    // no library could be read.
    for (const fs::path& place : refused_) {
        if (any_read || place != first_refused_) tell_refused_library(context_, kSource, place);
    }
    if (!any_read && first_refused_)
        return access_refused_result(context_, kSource, *first_refused_);
    if (!any_read) return error_result(first_failure_);

    // Plays: the history entries naming each track in its library's history.
    std::vector<std::int64_t> plays(pending_.size(), 0);
    for (const Library& lib : libraries_) {
        for (const RawSession& s : lib.sessions) {
            for (const RawEntry& e : s.entries)
                if (const auto i = find_entry(lib, e)) ++plays[*i];
        }
    }

    ResultBuilder out(kResultShape, context_.anonymize);
    out.reserve_tracks(pending_.size());
    const auto total = static_cast<std::int64_t>(pending_.size());
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        PendingTrack& t = pending_[i];
        if (libraries_[t.library].has_history) t.record.plays = plays[i];
        out.add_track(std::move(t.record), t.id, t.location);
        report_progress(context_.progress, static_cast<std::int64_t>(i), total, kProgressStride);
    }

    for (const Library& lib : libraries_) {
        for (const RawList& list : lib.lists) {
            JsonValue::Array members;
            for (const RawMember& m : list.members) {
                if (const auto i = find(lib, m)) {
                    members.emplace_back(pending_[*i].id.text());
                } else {
                    context_.skipped(kSource, "playlist entries naming no track",
                                     lib.shown + ": " + list.name);
                }
            }
            out.add_playlist(list.name, std::move(members));
        }
    }

    struct Ordered {
        const Library* lib;
        const RawSession* session;
    };
    std::vector<Ordered> sessions;
    for (const Library& lib : libraries_)
        for (const RawSession& s : lib.sessions)
            if (!s.entries.empty()) sessions.push_back({&lib, &s});
    std::stable_sort(sessions.begin(), sessions.end(), [](const Ordered& a, const Ordered& b) {
        return a.session->start < b.session->start;
    });
    for (const Ordered& o : sessions) {
        JsonValue::Array entries;
        for (const RawEntry& e : o.session->entries) {
            const std::optional<std::size_t> track = find_entry(*o.lib, e);
            const PendingTrack* t = track ? &pending_[*track] : nullptr;
            const std::string* location = e.location ? &*e.location : t ? &t->location : nullptr;
            if (location == nullptr) {
                context_.skipped(kSource, "history entries naming no track",
                                 o.lib->shown + ": " + o.session->session_file);
                continue;
            }
            entries.push_back(out.session_entry(*location, std::nullopt, e.title, e.artist,
                                                e.played_at,
                                                static_cast<std::int64_t>(entries.size())));
        }
        if (entries.empty()) continue;
        const std::int64_t first = o.session->entries.front().played_at;
        out.add_session(o.session->session_file, utc_date_text(first), std::move(entries));
    }
    return out.finish();
}

}  // namespace

ScanResult scan(const ScanContext& context) {
    return Reader(context).run();
}

}  // namespace vorlo::engine
