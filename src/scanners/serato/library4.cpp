/*
 * Reads the Serato 4 SQLite databases of a home folder and its drives and adds their tracks,
 * crates and sessions to a ResultBuilder. A Reader first lists the databases in sources_, then
 * gathers asset and container rows from them into memory, and only afterwards builds output.
 * Tracks must be built before crates, because build_tracks fills the maps from asset id to track
 * id that build_crates looks members up in. Rows of several databases that name the same location
 * become one track. A database that throws while being read is reported and its rows dropped, and
 * the others are still read. Session history comes last, from master.sqlite alone.
 */
#include "scanners/serato/library4.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/locations.h"
#include "core/text.h"
#include "scanners/serato/crates.h"
#include "scanners/serato/cues.h"
#include "scanners/serato/serato4_database.h"
#include "scanners/serato/session4.h"
#include "scanners/serato/track.h"

namespace vorlo::serato {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kProgressStride = 100;

// Positions into the list asset_columns() returns, so both must keep the same order: kAssetBpm is
// 7 and the eighth entry there is {"bpm"}. kAssetFieldCount is one past the last field.
enum AssetField : std::size_t {
    kAssetId,
    kAssetLocationId,
    kAssetPortableId,
    kAssetTitle,
    kAssetArtist,
    kAssetAlbum,
    kAssetGenre,
    kAssetBpm,
    kAssetKey,
    kAssetLengthSec,
    kAssetLengthMs,
    kAssetBitRate,
    kAssetPlays,
    kAssetYear,
    kAssetLabel,
    kAssetFieldCount
};

// The columns that may hold each field, in the order they are tried.
std::vector<std::vector<std::string_view>> asset_columns() {
    // Where an entry has several names they are alternatives for one field, so adding a spelling
    // needs no new AssetField, while adding an entry does.
    return {{"id"},
            {"location_id"},
            {"portable_id"},
            {"name", "title"},
            {"artist"},
            {"album"},
            {"genre"},
            {"bpm"},
            {"key"},
            {"length_sec"},
            {"length_ms"},
            {"file_bit_rate", "bit_rate", "bitrate"},
            {"dj_play_count", "play_count"},
            {"year"},
            {"label"}};
}

// Fields whose absence is worth a word in the report (the id and location are required).
constexpr std::pair<AssetField, const char*> kOptionalAssetFields[] = {
    {kAssetTitle, "name"},
    {kAssetArtist, "artist"},
    {kAssetAlbum, "album"},
    {kAssetGenre, "genre"},
    {kAssetBpm, "bpm"},
    {kAssetKey, "key"},
    {kAssetLengthSec, "length_sec"},
    {kAssetBitRate, "file_bit_rate"},
    {kAssetPlays, "dj_play_count"},
    {kAssetYear, "year"},
    {kAssetLabel, "label"},
};

// Positions into the column lists of the "container" query in read_containers; the two must change
// together.
enum ContainerField : std::size_t {
    kContainerId,
    kContainerName,
    kContainerParent,
    kContainerOrder
};
// Positions into the column lists of the "container_asset" query. kMemberOrder is also handed to
// that query as its ordering, which is what puts members in crate order.
enum MemberField : std::size_t { kMemberContainer, kMemberAsset, kMemberOrder };

// One library database to look at.
struct Source {
    fs::path path;
    std::string root;                         // its drive's root; "/" for the home drive
    bool is_master = false;                   // rows carry location ids that master.sqlite maps
    // Set for databases found through the connection table. Rows without a location id of their
    // own fall back to it.
    std::optional<std::int64_t> location_id;  // its id in master.sqlite's connection table
};

// A track read from an asset row, before its cue count.
struct AssetRow {
    // First sort key in build_tracks, then id. An empty optional compares less than any value, so
    // rows lacking one come first.
    std::optional<std::int64_t> location_id;
    std::optional<std::int64_t> id;
    std::size_t source = 0;  // index into the sources
    SeratoTrack track;
    // The portable id has a scheme, so there is no audio file whose cues could be counted.
    bool streaming = false;
};

JsonValue float_value(const sqlite::Value& v) {
    const std::optional<double> d = sqlite::sql_float(v);
    return d ? JsonValue(*d) : JsonValue(nullptr);
}

// Whole kbps from a stored bit rate: kbps as Serato 4 stores it, bits per second above 10,000;
// legacy-style text ("320.0kbps") as the legacy reader reads it.
JsonValue bitrate_of(const sqlite::Value& v) {
    if (const std::optional<double> d = sqlite::sql_float(v)) {
        // 320000 becomes 320, while 320 and even exactly 10000 are kept as they are.
        double kbps = *d > 10000 ? *d / 1000 : *d;
        // Casting a double that int64 can't hold is undefined, and 9.2e18 lies just below the
        // int64 limit. The test is negated because comparisons with NaN are false, so NaN ends up
        // here too.
        if (!(kbps > -9.2e18 && kbps < 9.2e18)) return nullptr;  // NaN, infinities
        // The cast drops the fraction: 192.7 gives 192.
        return static_cast<std::int64_t>(kbps);
    }
    if (const auto* s = std::get_if<std::string>(&v)) return bitrate_value(*s);
    return nullptr;
}

// Seconds win when both columns hold a number; milliseconds are only the fallback, so 215500 ms
// gives 215.5.
JsonValue duration_of(const sqlite::Value& seconds, const sqlite::Value& milliseconds) {
    if (const std::optional<double> s = sqlite::sql_float(seconds)) return *s;
    if (const std::optional<double> ms = sqlite::sql_float(milliseconds)) return *ms / 1000;
    return nullptr;
}

// The plain comparison comes first so that two equal paths match even when the file doesn't exist,
// where equivalent() reports an error and gives false. Passing ec keeps that error from throwing.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return a == b || fs::equivalent(a, b, ec);
}

// {"House", "Deep"} gives "House / Deep"; an empty list gives an empty string.
std::string join_names(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += " / ";
        out += names[i];
    }
    return out;
}

// Holds the state of one library read. It keeps references to the context and the builder, which
// must outlive it, and read() appends to its members without clearing them, so an object serves
// for a single read.
class Reader {
  public:
    Reader(const ScanContext& context, ResultBuilder& out)
        : tell_(context), progress_(context.progress), out_(out) {}

    Serato4Library read(const fs::path& home, const std::vector<DriveLibrary>& drives);

  private:
    std::string shown(const fs::path& p) const { return tell_.shown_path(p.string()); }
    void not_opened(const fs::path& p, const std::string& why) const {
        tell_.skipped("serato", "Serato 4 databases not read", shown(p) + ": " + why);
    }

    LocationRoots read_connections(const Serato4Database& master, const fs::path& master_path,
                                   std::vector<Source>& connected);
    void read_assets(const Serato4Database& db, std::size_t source_index);
    void read_containers(const Serato4Database& db, std::size_t source_index);
    void build_tracks();
    std::vector<Crate> build_crates();

    const ScanContext& tell_;
    const ProgressCallback& progress_;
    ResultBuilder& out_;
    // Index 0 is master.sqlite, 1 is root.sqlite, then the connected databases, then the drives'
    // own. AssetRow::source, ContainerSet::source, ids_by_source_ and source_has_assets_ all use
    // these positions, so entries must not move once reading has started.
    std::vector<Source> sources_;
    // Location id to drive root, from master.sqlite's connection table; stays empty when that
    // table can't be read.
    LocationRoots roots_;
    // Rows of all databases together. build_tracks sorts them and moves their tracks out, so they
    // are spent after it.
    std::vector<AssetRow> assets_;
    // Per source: asset id -> its track's identifier (filled by build_tracks).
    std::vector<std::map<std::int64_t, std::string>> ids_by_source_;
    // True once a database's asset table proved usable, even if it has no rows. It decides whether
    // that database's crates look for tracks only in their own database or in all of them.
    std::vector<bool> source_has_assets_;

    struct Container {
        std::int64_t id;
        std::string name;
        std::optional<std::int64_t> parent;
        std::optional<std::int64_t> order;
        std::vector<std::int64_t> members;  // asset ids, in member order
    };
    // Containers stay grouped by database because parents and members are matched by ids within
    // the same database.
    struct ContainerSet {
        std::size_t source;
        std::vector<Container> containers;
    };
    std::vector<ContainerSet> container_sets_;
};

// Returns the root of each connected drive by location id and appends the matching databases to
// `connected`. A missing table is no error and gives an empty map; a table lacking either column
// is reported.
LocationRoots Reader::read_connections(const Serato4Database& master, const fs::path& master_path,
                                       std::vector<Source>& connected) {
    LocationRoots roots;
    const sqlite::TableQuery q(master.db(), "connection", {{"location_id"}, {"database_uri"}}, {0});
    if (!q.table_found()) return roots;
    if (!q.has(0) || !q.has(1)) {
        tell_.skipped("serato", "Serato 4 tables not recognised",
                      shown(master_path) + ": connection has no location_id or database_uri");
        return roots;
    }
    q.each([&](const sqlite::TableQuery::Row& r) {
        const std::optional<std::int64_t> id = sqlite::sql_integer(r.get(0));
        const std::optional<std::string> uri = sqlite::sql_text(r.get(1));
        // Both values are needed: the id links asset rows to the drive and the URI gives its path.
        if (!id || !uri || uri->empty()) return;
        const fs::path path = database_path_of_uri(*uri);
        std::string root = drive_root_of_database(path);
        // emplace keeps the first root when an id occurs twice, though both databases are still
        // listed. The root is copied here and moved on the next line, so these two must stay in
        // this order.
        roots.emplace(*id, root);
        connected.push_back({path, std::move(root), false, *id});
    });
    return roots;
}

// Appends one AssetRow per usable row to assets_. roots_ and sources_ must be complete by then. An
// exception leaves partial rows behind, which read() removes.
void Reader::read_assets(const Serato4Database& db, std::size_t source_index) {
    const Source& source = sources_[source_index];
    if (!db.has_table("asset")) return;
    const sqlite::TableQuery q(db.db(), "asset", asset_columns(), {kAssetLocationId, kAssetId});
    // Without this column no row could be given a location, so the table is left alone and its
    // source isn't marked as having assets.
    if (!q.has(kAssetPortableId)) {
        tell_.skipped("serato", "Serato 4 tables not recognised",
                      shown(source.path) + ": asset has no portable_id column");
        return;
    }
    std::string lacking;
    for (const auto& [field, name] : kOptionalAssetFields) {
        if (q.has(field)) continue;
        // duration_of can work from milliseconds, so the lack of seconds alone loses nothing.
        if (field == kAssetLengthSec && q.has(kAssetLengthMs)) continue;
        lacking += lacking.empty() ? "" : ", ";
        lacking += name;
    }
    if (!lacking.empty()) {
        tell_.note("serato",
                   shown(source.path) + ": asset has no column for " + lacking + " (left null)");
    }
    // Set before the rows are read, so an empty table counts as well; read() sets it back to false
    // if a row throws.
    source_has_assets_[source_index] = true;
    q.each([&](const sqlite::TableQuery::Row& r) {
        const std::string portable_id = sqlite::sql_text(r.get(kAssetPortableId)).value_or("");
        if (portable_id.empty()) {
            tell_.skipped(
                "serato", "Serato 4 tracks without a path",
                shown(source.path) + " asset " + sqlite::sql_text(r.get(kAssetId)).value_or("?"));
            return;
        }
        AssetRow a;
        a.id = sqlite::sql_integer(r.get(kAssetId));
        a.location_id = sqlite::sql_integer(r.get(kAssetLocationId));
        // Puts such rows beside the others of the same drive in build_tracks' sort.
        if (!a.location_id) a.location_id = source.location_id;
        a.source = source_index;
        std::string root = source.root;
        // Only master.sqlite mixes rows of several drives. If roots_ maps 3 to "/Volumes/USB", its
        // rows with location 3 get that root; an id not in the map keeps "/". Rows of the other
        // databases use their own database's root whatever their id.
        if (source.is_master && a.location_id) {
            if (const auto it = roots_.find(*a.location_id); it != roots_.end()) root = it->second;
        }
        a.streaming = has_scheme(portable_id);
        SeratoTrack& t = a.track;
        t.location = track_path(root, portable_id);
        t.title = text_or_null(sqlite::sql_text(r.get(kAssetTitle)));
        t.artist = text_or_null(sqlite::sql_text(r.get(kAssetArtist)));
        t.album = text_or_null(sqlite::sql_text(r.get(kAssetAlbum)));
        t.genre = text_or_null(sqlite::sql_text(r.get(kAssetGenre)));
        t.bpm = float_value(r.get(kAssetBpm));
        t.key = text_or_null(sqlite::sql_text(r.get(kAssetKey)));
        t.duration = duration_of(r.get(kAssetLengthSec), r.get(kAssetLengthMs));
        t.bitrate = bitrate_of(r.get(kAssetBitRate));
        const std::optional<std::int64_t> plays = sqlite::sql_integer(r.get(kAssetPlays));
        t.plays = plays ? JsonValue(*plays) : JsonValue(nullptr);
        t.year = text_or_null(sqlite::sql_text(r.get(kAssetYear)));
        t.label = text_or_null(sqlite::sql_text(r.get(kAssetLabel)));
        // A row without an id is kept: it still makes a track, but no crate can refer to it.
        assets_.push_back(std::move(a));
    });
}

// Collects one database's containers with their member asset ids. Nothing is resolved here,
// because parents may come later in the table and tracks have no ids until build_tracks has run.
void Reader::read_containers(const Serato4Database& db, std::size_t source_index) {
    const Source& source = sources_[source_index];
    if (!db.has_table("container")) return;
    const sqlite::TableQuery q(
        db.db(), "container", {{"id"}, {"name", "title"}, {"parent_id", "parent"}, {"list_order"}});
    if (!q.has(kContainerId) || !q.has(kContainerName)) {
        tell_.skipped("serato", "Serato 4 tables not recognised",
                      shown(source.path) + ": container has no id or name column");
        return;
    }
    ContainerSet set{source_index, {}};
    // Container id to position in set.containers. Positions stay valid while the vector grows,
    // which pointers would not.
    std::map<std::int64_t, std::size_t> index;
    q.each([&](const sqlite::TableQuery::Row& r) {
        const std::optional<std::int64_t> id = sqlite::sql_integer(r.get(kContainerId));
        // The first row with an id wins. Keeping ids unique is also what lets build_crates order
        // siblings without ties.
        if (!id || index.contains(*id)) return;
        index.emplace(*id, set.containers.size());
        set.containers.push_back({*id,
                                  sqlite::sql_text(r.get(kContainerName)).value_or(""),
                                  sqlite::sql_integer(r.get(kContainerParent)),
                                  sqlite::sql_integer(r.get(kContainerOrder)),
                                  {}});
    });
    const sqlite::TableQuery members(db.db(), "container_asset",
                                     {{"container_id"}, {"asset_id"}, {"list_order"}},
                                     {kMemberOrder});
    if (members.table_found() && members.has(kMemberContainer) && members.has(kMemberAsset)) {
        members.each([&](const sqlite::TableQuery::Row& r) {
            const std::optional<std::int64_t> c = sqlite::sql_integer(r.get(kMemberContainer));
            const std::optional<std::int64_t> a = sqlite::sql_integer(r.get(kMemberAsset));
            if (!c || !a) return;
            // Entries for a container that wasn't read are dropped without a report.
            if (const auto it = index.find(*c); it != index.end()) {
                set.containers[it->second].members.push_back(*a);
            }
        });
    } else {
        // The containers are still kept, so they become crates without tracks.
        tell_.skipped(
            "serato", "Serato 4 tables not recognised",
            shown(source.path) + ": no container_asset table with container_id and asset_id");
    }
    container_sets_.push_back(std::move(set));
}

// Turns assets_ into tracks, one per location, and records which track each asset id stands for.
// The first row in sort order supplies the track's data; later rows with the same location only
// point to it.
void Reader::build_tracks() {
    // The order of the databases' location ids, then the ids of the rows; equal keys keep the
    // order in which they were read.
    std::stable_sort(assets_.begin(), assets_.end(), [](const AssetRow& a, const AssetRow& b) {
        if (a.location_id != b.location_id) return a.location_id < b.location_id;
        return a.id < b.id;
    });
    std::map<std::string, std::string> id_of;  // location -> its track's id, once added
    const auto total = static_cast<std::int64_t>(assets_.size());
    // The rows of a batch are looked at first, then their audio files' cue counts taken at once;
    // then the batch's tracks and progress come in row order.
    constexpr std::size_t kBatch = 1024;
    // With 2500 rows the batches are 0-1023, 1024-2047 and 2048-2499; min() shortens the last.
    for (std::size_t from = 0; from < assets_.size(); from += kBatch) {
        const std::size_t to = std::min(assets_.size(), from + kBatch);
        std::vector<bool> first(to - from);  // the first row of its location
        // Views into the locations held by assets_, so they may only be used before the second
        // loop moves those tracks out.
        std::vector<std::string_view> to_count;
        for (std::size_t r = from; r < to; ++r) {
            const AssetRow& a = assets_[r];
            // try_emplace reports true only when the location is new. id_of outlives the batch, so
            // a repeat in a later batch is recognised too. The id stays empty until the second
            // loop fills it.
            first[r - from] = id_of.try_emplace(a.track.location).second;
            if (first[r - from] && !a.streaming) to_count.push_back(a.track.location);
        }
        const std::vector<CueCount> counts = count_cues_of(to_count);
        std::size_t counted = 0;
        for (std::size_t r = from; r < to; ++r) {
            AssetRow& a = assets_[r];
            // A reference, so that assigning the new track's id below stores it in id_of for later
            // rows with this location.
            std::string& id = id_of.at(a.track.location);
            if (first[r - from]) {
                if (!a.streaming) {
                    // counts runs parallel to to_count, so this condition must match the one that
                    // filled it; otherwise cue counts would land on the wrong tracks.
                    const CueCount& count = counts[counted++];
                    tell_unread(count, a.track.location, tell_);
                    a.track.n_cues = count.cues;
                }
                id = out_.add_track(std::move(a.track), a.track.location);
            }
            // Done for repeats too: if asset 7 of one database and asset 12 of another share a
            // location, both map to the same track and either database's crates find it.
            if (a.id) ids_by_source_[a.source].emplace(*a.id, id);
            report_progress(progress_, static_cast<std::int64_t>(r), total, kProgressStride);
        }
    }
}

// Crates: each database's container tree depth first, siblings by list_order then id.
std::vector<Crate> Reader::build_crates() {
    std::vector<Crate> crates;
    for (ContainerSet& set : container_sets_) {
        std::map<std::int64_t, std::size_t> index;
        for (std::size_t k = 0; k < set.containers.size(); ++k)
            index.emplace(set.containers[k].id, k);
        std::map<std::int64_t, std::vector<std::size_t>> children;
        std::vector<std::size_t> tops;
        for (std::size_t k = 0; k < set.containers.size(); ++k) {
            const Container& c = set.containers[k];
            // A container with no parent, with itself as parent, or with a parent not in this
            // database is treated as top level, so it isn't lost.
            if (c.parent && *c.parent != c.id && index.contains(*c.parent)) {
                children[*c.parent].push_back(k);
            } else {
                tops.push_back(k);
            }
        }
        // Containers with a list_order come before those without: orders 2, none, 1 sort as 1, 2,
        // none. Ids are unique within a set, so no two compare equal and std::sort gives a
        // repeatable result.
        const auto by_order = [&set](std::size_t x, std::size_t y) {
            const Container& a = set.containers[x];
            const Container& b = set.containers[y];
            if (a.order.has_value() != b.order.has_value()) return a.order.has_value();
            if (a.order != b.order) return a.order < b.order;
            return a.id < b.id;
        };
        std::sort(tops.begin(), tops.end(), by_order);
        for (auto& [parent, list] : children)
            std::sort(list.begin(), list.end(), by_order);

        // Asset ids may repeat between databases, so a database with its own asset table is
        // searched alone.
        const std::map<std::int64_t, std::string>* own =
            source_has_assets_[set.source] ? &ids_by_source_[set.source] : nullptr;
        const auto track_id_of = [&](std::int64_t asset) -> const std::string* {
            if (own != nullptr) {
                const auto it = own->find(asset);
                return it == own->end() ? nullptr : &it->second;
            }
            // Searched in the order of sources_; the first database that knows the asset id wins.
            for (const auto& ids : ids_by_source_) {  // crates kept apart from their tracks
                if (const auto it = ids.find(asset); it != ids.end()) return &it->second;
            }
            return nullptr;
        };

        // Ends the recursion when parents form a loop. If A's parent is B and B's is A, neither is
        // a top; the last pass starts at A, gives "A" and "A / B", and stops on coming back to A.
        std::vector<bool> visited(set.containers.size());
        // The names from the top container down to the current one: pushed on entry and popped on
        // leaving, so siblings don't inherit each other's names.
        std::vector<std::string> names;
        const auto visit = [&](const auto& self, std::size_t k) -> void {
            if (visited[k]) return;
            visited[k] = true;
            const Container& c = set.containers[k];
            names.push_back(c.name);
            JsonValue::Array ids;
            for (std::int64_t asset : c.members) {
                if (const std::string* id = track_id_of(asset)) {
                    ids.emplace_back(*id);
                } else {
                    tell_.skipped("serato", "Serato 4 crate entries naming no track",
                                  "asset " + std::to_string(asset));
                }
            }
            // Added before its children, so "House" precedes "House / Deep". A crate lists only
            // its own members, not those of its children.
            crates.push_back({join_names(names), std::move(ids), "crate"});
            if (const auto it = children.find(c.id); it != children.end()) {
                for (std::size_t child : it->second)
                    self(self, child);
            }
            names.pop_back();
        };
        for (std::size_t k : tops)
            visit(visit, k);
        // Containers left over sit in a loop of parents: each starts a tree of its own.
        for (std::size_t k = 0; k < set.containers.size(); ++k)
            visit(visit, k);
    }
    return crates;
}

Serato4Library Reader::read(const fs::path& home, const std::vector<DriveLibrary>& drives) {
    Serato4Library out;
    const fs::path master_path = home / locations::kSerato4Master;
    std::error_code ec;
    // symlink_status doesn't follow links, so a dangling link counts as present and its failure to
    // open is reported instead of passed over.
    if (fs::symlink_status(master_path, ec).type() == fs::file_type::not_found) return out;
    out.master_found = true;

    // Left empty when opening fails; root.sqlite and the drives' databases are still tried.
    std::optional<Serato4Database> master;
    try {
        master.emplace(master_path);
    } catch (const std::exception& e) {
        not_opened(master_path, e.what());
    }

    // The databases to look at: master.sqlite, root.sqlite, every connected database, every
    // drive's location.sqlite; each file once.
    std::vector<Source> connected;
    if (master) {
        try {
            roots_ = read_connections(*master, master_path, connected);
        } catch (const std::exception& e) {
            not_opened(master_path, e.what());
            // Emptying master also skips its assets and its sessions further down, and the
            // connections gathered so far are dropped as incomplete.
            master.reset();
            connected.clear();
        }
    }
    // Added even if it failed to open, because index 0 stands for master.sqlite from here on.
    sources_.push_back({master_path, "/", true, std::nullopt});
    const fs::path root_db = master_path.parent_path() / "root.sqlite";
    sources_.push_back({root_db, "/", false, std::nullopt});
    for (const Source& c : connected) {
        // root.sqlite may also be listed as a connection. Its entry at index 1 takes over the
        // location id, because the later one is skipped as a repeat.
        if (same_file(c.path, root_db)) sources_[1].location_id = c.location_id;
    }
    for (Source& c : connected)
        sources_.push_back(std::move(c));
    for (const DriveLibrary& d : drives) {
        sources_.push_back(
            {d.root / locations::kSerato4DriveDatabase, d.root.string(), false, std::nullopt});
    }
    // Must follow the last push to sources_, since the readers index these vectors by source
    // without checking.
    ids_by_source_.resize(sources_.size());
    source_has_assets_.resize(sources_.size());

    struct Used {
        fs::path path;
        std::size_t tracks, crates;
    };
    std::vector<Used> used;
    std::vector<fs::path> seen;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const fs::path path = sources_[i].path;
        // Index 1 is left out because root.sqlite may carry a location id without being a separate
        // drive; the drives' own entries have none.
        const bool is_connected = sources_[i].location_id.has_value() && i > 1;
        bool repeated = false;
        for (const fs::path& p : seen)
            repeated = repeated || same_file(p, path);
        if (repeated) continue;
        seen.push_back(path);
        const std::size_t assets_before = assets_.size();
        const std::size_t crates_before = container_sets_.size();
        // Comes after the path was put in `seen`, so a connection that points at a failed
        // master.sqlite isn't tried again.
        if (i == 0 && !master) continue;
        // A missing database is normal here and gets at most a note, and that only when
        // master.sqlite lists it.
        if (i > 0 && fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
            if (is_connected) {
                tell_.note("serato", "connected library " + shown(path) +
                                         " not found (drive not plugged in?)");
            }
            continue;
        }
        try {
            // Closed at the end of its turn, while master stays open for the sessions read at the
            // end.
            std::optional<Serato4Database> other;
            if (i > 0) other.emplace(path);
            const Serato4Database& db = i == 0 ? *master : *other;
            bool known = false;
            for (const char* table : {"asset", "container", "history_session", "connection"})
                known = known || db.has_table(table);
            if (!known) {
                tell_.skipped("serato", "Serato 4 tables not recognised",
                              shown(path) +
                                  ": none of asset, container, history_session, "
                                  "connection");
                continue;
            }
            read_assets(db, i);
            read_containers(db, i);
        } catch (const std::exception& e) {
            // A database that fails part way gives nothing, rather than part of its rows.
            assets_.resize(assets_before);
            container_sets_.resize(crates_before);
            source_has_assets_[i] = false;
            not_opened(path, e.what());
            continue;
        }
        std::size_t crates = 0;
        for (std::size_t k = crates_before; k < container_sets_.size(); ++k)
            crates += container_sets_[k].containers.size();
        // Counts rows read, before rows with the same location are merged, so the sum over
        // databases can exceed out.track_count.
        used.push_back({path, assets_.size() - assets_before, crates});
    }

    // The crates come with the tracks they list: without tracks, the library is not Serato 4's.
    const std::size_t before = out_.track_count();
    build_tracks();
    // The builder may already hold tracks from elsewhere, so only the difference belongs to this
    // library.
    out.track_count = out_.track_count() - before;
    std::vector<Crate> crates = build_crates();
    if (out.track_count > 0) {
        for (Crate& c : crates)
            out_.add_playlist(std::move(c.name), std::move(c.track_ids), c.type);
    }

    if (master) {
        // Sessions go into a builder of their own, with the same settings, and are handed over
        // only once all are read. A failure part way then leaves nothing half added to out_.
        ResultBuilder history(out_.shape(), out_.anonymize());
        try {
            out.session_count =
                add_serato4_sessions(*master, roots_, tell_, shown(master_path), history);
            out_.add_sessions_of(std::move(history));
        } catch (const std::exception& e) {
            tell_.skipped("serato", "Serato 4 history not read",
                          shown(master_path) + ": " + e.what());
            out.session_count = 0;
        }
    }
    for (const Used& u : used) {
        std::string what = "Serato 4 library " + shown(u.path) + " read: tracks " +
                           std::to_string(u.tracks) + ", crates " + std::to_string(u.crates);
        if (u.path == master_path) what += ", sessions " + std::to_string(out.session_count);
        tell_.note("serato", what);
    }
    return out;
}

}  // namespace

// "/Volumes/USB/_Serato_/Library/a.sqlite" gives "/Volumes/USB". With no such folder, or with one
// that has nothing above it, the result is "/". The loop stops at the filesystem root, which is
// its own parent, or at the empty path a relative one ends in.
std::string drive_root_of_database(const fs::path& database) {
    // The folder holding the nearest "_Serato_" above the database.
    for (fs::path p = database.parent_path(); !p.empty() && p != p.parent_path();
         p = p.parent_path()) {
        if (p.filename() == "_Serato_") {
            std::string root = p.parent_path().string();
            return root.empty() ? "/" : root;
        }
    }
    return "/";
}

fs::path database_path_of_uri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.size() < kScheme.size() || uri.substr(0, kScheme.size()) != kScheme) {
        return fs::path(std::string(uri));
    }
    std::string_view rest = uri.substr(kScheme.size());
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    // The cut is made before decoding, so an encoded "%3F" remains part of the file name. If
    // neither character occurs, npos makes substr take everything.
    const std::size_t query = rest.find_first_of("?#");
    return fs::path(percent_decode(rest.substr(0, query)));
}

Serato4Library read_serato4_library(const ScanContext& context,
                                    const std::vector<DriveLibrary>& drives, ResultBuilder& out) {
    return Reader(context, out).read(context.home, drives);
}

}  // namespace vorlo::serato
