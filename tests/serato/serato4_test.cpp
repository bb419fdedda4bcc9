// Serato DJ 4's databases: tracks, crates and sessions read while Serato writes them, tables and
// columns found by name, damaged files passed over for the older library files.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include "core/run_report.h"
#include "core/text.h"
#include "core/track_id.h"
#include "safety/safety_support.h"
#include "scanners/serato/library4.h"
#include "scanners/serato/serato.h"
#include "scanners/serato/session4.h"
#include "serato4_test_support.h"
#include "serato_test_support.h"

namespace vorlo::serato {
namespace {

namespace fs = std::filesystem;
namespace gen = serato_gen;
using namespace serato4_test;

// Goes at the top of each test that calls write_master, which dereferences the schema without
// checking that it was found.
#define SKIP_WITHOUT_HISTORY_SCHEMA() \
    VORLO_SKIP_WITHOUT_FIXTURES("serato4/master_history_schema.sql")

JsonValue track(const std::string& location, JsonValue title, JsonValue artist, JsonValue album,
                JsonValue genre, JsonValue bpm, JsonValue key, JsonValue duration,
                JsonValue bitrate, JsonValue plays, JsonValue year, JsonValue label,
                std::int64_t n_cues) {
    return JsonValue::object({{"id", hash_path(location)},
                              {"filename", std::string(base_name_skipping_dots(location))},
                              {"title", std::move(title)},
                              {"artist", std::move(artist)},
                              {"album", std::move(album)},
                              {"genre", std::move(genre)},
                              {"bpm", std::move(bpm)},
                              {"key", std::move(key)},
                              {"duration", std::move(duration)},
                              {"bitrate", std::move(bitrate)},
                              {"plays", std::move(plays)},
                              {"year", std::move(year)},
                              {"label", std::move(label)},
                              {"n_cues", n_cues}});
}

// One "name (type)" string per playlist in result order, so the tests check the order of the
// crates too.
std::vector<std::string> playlist_names(const JsonValue& result) {
    std::vector<std::string> out;
    for (const JsonValue& p : result.find("playlists")->as_array())
        out.push_back(p.find("name")->as_text() + " (" + p.find("type")->as_text() + ")");
    return out;
}

// Returns a reference into the result, which must outlive it; do not pass a temporary. An unknown
// name throws, so a missing crate cannot be mistaken for an empty one.
const JsonValue& playlist(const JsonValue& result, std::string_view name) {
    for (const JsonValue& p : result.find("playlists")->as_array())
        if (p.find("name")->as_text() == name) return *p.find("track_ids");
    throw std::runtime_error("no playlist " + std::string(name));
}

// Keeps the order and any repeats of the given locations, to match a crate's list of ids exactly.
JsonValue ids_of(const std::vector<std::string>& locations) {
    JsonValue::Array ids;
    for (const std::string& l : locations)
        ids.emplace_back(hash_path(l));
    return JsonValue(std::move(ids));
}

// The ids of the tracks in result order, not the locations themselves.
std::vector<std::string> track_locations_ids(const JsonValue& result) {
    std::vector<std::string> out;
    for (const JsonValue& t : result.find("tracks")->as_array())
        out.push_back(t.find("id")->as_text());
    return out;
}

// Encodes spaces alone, which is enough for paths whose only special character is the space: "MY
// MUSIC" becomes "MY%20MUSIC".
std::string percent_encoded(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ') {
            out += "%20";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A home and a volumes folder of their own; nothing else is read.
class Serato4Scan : public ::testing::Test {
  protected:
    // Must stay the first member: home and volumes are initialised from its path, and members are
    // initialised in the order of their declaration.
    safety::TempDir temp;
    const fs::path home = temp.path / "home";
    const fs::path volumes = temp.path / "Volumes";
    // Each scan of a test adds to the same report, so counts grow with the number of scans. Tests
    // that loop over cases replace it for each case.
    RunReport report;

    fs::path library() const { return home / "Library/Application Support/Serato/Library"; }
    fs::path master() const { return library() / "master.sqlite"; }
    fs::path root_db() const { return library() / "root.sqlite"; }
    // The space in the drive's name makes the file URI in master.sqlite need decoding before the
    // database can be found.
    fs::path drive() const { return volumes / "MY MUSIC"; }
    fs::path drive_db() const { return drive() / "_Serato_/Library/location.sqlite"; }
    fs::path home_serato() const { return home / "Music/_Serato_"; }

    // The path of the boot drive's test track, as Serato 4 stores and as the result gives it.
    std::string x_portable() const { return from_root(home / "Music/x.mp3"); }
    std::string x_location() const { return (home / "Music/x.mp3").string(); }
    std::string b_location() const { return (drive() / "DNB/b.mp3").string(); }
    std::string a_location() const { return (drive() / "DNB/a.mp3").string(); }

    // Hides the free function of the same name inside the fixture, hence the qualified call below.
    // It keeps the scan within the temporary home and volumes and collects what is said in the
    // shared report.
    JsonValue scan(bool anonymize = true) {
        ScanContext context = test::context_over(home, anonymize, {}, &report);
        context.volumes = volumes;
        return serato::scan(context);
    }

    // master.sqlite: the history tables of a real installation, the two drives it knows (the
    // boot drive's database by path, the external drive's by file URI), and three sessions.
    void write_master() {
        TestDb m(master());
        // Needs the schema fixture; a test has to skip before it gets here when that file is
        // absent.
        m.exec(*history_schema());
        m.exec("INSERT INTO location (id, path) VALUES (1, ''), (2, '')");
        m.run("INSERT INTO connection (location_id, database_uri) VALUES (?, ?)",
              {std::int64_t{1}, root_db().string()});
        // The second location is reached through a percent-encoded file URI, the first through a
        // plain path, so both forms must lead to a database.
        m.run("INSERT INTO connection (location_id, database_uri) VALUES (?, ?)",
              {std::int64_t{2}, "file://" + percent_encoded(drive_db().string())});
        // Session 1 has neither a name nor an end time, session 2 has both, and session 3 will
        // hold nothing that was played.
        add_session(m, 1, 1700000000, "");  // the session under way
        add_session(m, 2, 1600000000, "Friday", std::int64_t{1600009000});
        add_session(m, 3, 1650000000, "Only loaded", std::int64_t{1650009000});
        // The entries are not added in order of time: 1700000100 comes before 1700000050, so the
        // expected order shows that they are sorted by start time. A trailing 0 marks an entry
        // that was loaded but not played.
        add_entry(m, {10, 1, 2, "DNB/b.mp3", "B side", "Art", 1700000100});
        add_entry(m, {11, 1, 1, x_portable(), "", "", 1700000050});
        add_entry(m, {12, 1, 2, "DNB/a.mp3", "Loaded", "", 1700000060, 0});
        add_entry(m, {20, 2, 1, "streaming://tidal/123", "Stream", "Someone", 1600000100});
        // The one entry of session 3 is unplayed, which leaves the session with nothing to show.
        add_entry(m, {30, 3, 1, "Music/z.mp3", "Z", "", 1650000100, 0});
    }

    // The tables shared by root.sqlite and location.sqlite: tracks, crates and the link between
    // the two.
    void write_library_tables(TestDb& db) {
        db.exec(kAssetTable);
        db.exec(kContainerTable);
        db.exec(kContainerAssetTable);
    }

    // root.sqlite: two boot-drive tracks and a tree of crates; the drive's location.sqlite: two
    // tracks (one of them missing) and one crate; audio files with cues for two of them.
    void write_libraries() {
        // Real audio files for two tracks, with two and three cues. The other tracks have no file
        // on disk and are expected to have a cue count of 0.
        gen::write_file(home / "Music/x.mp3", gen::tagged_mp3(0, 100, 2));
        gen::write_file(drive() / "DNB/b.mp3", gen::tagged_mp3(1, 100, 3));
        {
            // Each database is written inside its own block, so its TestDb object is gone before
            // the next one is opened and before any scan.
            TestDb r(root_db());
            write_library_tables(r);
            // Track 5 is added before track 3, so a result in id order cannot come from the order
            // of insertion. Its length is given in seconds (300) and its bit rate as 320.0.
            add_asset(r, {5, 1, x_portable(), "X title", "X artist", 124.0, std::int64_t{300},
                          nullptr, 320.0, std::int64_t{7}, "8A", "2019", "Lbl", "House", ""});
            add_asset(r, {3, 1, "streaming://tidal/123", "Stream", "Someone"});
            // The sort numbers go against the ids: Bass (1) comes before House (2), and within
            // House, Acid (0) comes before Deep (1).
            add_container(r, 10, "House", nullptr, std::int64_t{2});
            add_container(r, 11, "Deep", std::int64_t{10}, std::int64_t{1});
            add_container(r, 12, "Acid", std::int64_t{10}, std::int64_t{0});
            add_container(r, 13, "Bass", nullptr, std::int64_t{1});
            // Track 5 is added to the crate before track 3. The crate is expected in this order,
            // although the track list has 3 first.
            add_member(r, 13, 5);
            add_member(r, 13, 3);
            add_member(r, 11, 5);
            add_member(r, 12, 99);  // no such track
        }
        {
            TestDb d(drive_db());
            write_library_tables(d);
            // This track gives its length in milliseconds and its bit rate in bits per second:
            // 215500 becomes 215.5 seconds and 320000 becomes 320. Its empty text columns become
            // null.
            add_asset(d, {1, 2, "DNB/b.mp3", "B side", "Art", nullptr, nullptr,
                          std::int64_t{215500}, 320000.0, nullptr, "", "", "", "", ""});
            // Marked missing and without a name or an artist. It must still be listed as a track,
            // with null for both.
            Asset missing{2, 2, "DNB/a.mp3", "", ""};
            missing.is_missing = 1;
            add_asset(d, missing);
            add_container(d, 1, "Drive crate", nullptr, nullptr);
            // Track 2 goes in first, so the drive's crate too is expected in an order that differs
            // from the ids.
            add_member(d, 1, 2);
            add_member(d, 1, 1);
        }
    }

    // Serato 3's home library: one track, one crate, one session file.
    void write_legacy_home() {
        // Tests that write this library next to the Serato 4 databases use its single track to
        // tell which of the two was read.
        gen::write_file(home_serato() / "database V2",
                        gen::version_chunk("2.0/Serato Scratch LIVE Database") +
                            gen::otrk({{"pfil", "Music/legacy.mp3"}, {"tsng", "Legacy"}}));
        gen::write_file(home_serato() / "Subcrates" / "Old.crate",
                        gen::crate_file({"Music/legacy.mp3"}));
        // Two plays, both earlier than any Serato 4 session of write_master.
        gen::write_file(home_serato() / "History" / "Sessions" / "1.session",
                        gen::session_entry(1, "/Music/legacy.mp3", 1500000000) +
                            gen::session_entry(2, "/Music/other.mp3", 1500000100));
    }
};

TEST_F(Serato4Scan, TracksCratesAndSessionsWhileSeratoWrites) {
    SKIP_WITHOUT_HISTORY_SCHEMA();
    write_master();
    write_libraries();
    // Serato running: committed rows still in the WAL of both databases, and a write transaction
    // open on each with rows that must not be seen.
    RunningSerato serato({
        {root_db(),
         "INSERT INTO asset (id, location_id, portable_id, name) VALUES "
         "(7, 1, 'Music/new.mp3', 'Committed')",
         "INSERT INTO asset (id, location_id, portable_id, name) VALUES "
         "(8, 1, 'Music/pending.mp3', 'Pending')"},
        {master(),
         "INSERT INTO history_entry (id, session_id, location_id, portable_id, start_time, "
         "played) VALUES (13, 1, 2, 'DNB/a.mp3', 1700000200, 1)",
         "INSERT INTO history_entry (id, session_id, location_id, portable_id, start_time, "
         "played) VALUES (14, 1, 2, 'DNB/pending.mp3', 1700000300, 1)"},
    });
    // Without the side files there would be no rows waiting in the WAL and the test would prove
    // nothing about reading them.
    ASSERT_TRUE(fs::exists(root_db().string() + "-wal"));
    ASSERT_TRUE(fs::exists(master().string() + "-shm"));
    // Taken while the writer holds its transactions open, and compared after both scans. Any file
    // that reading creates, changes or removes, the SQLite side files included, shows up as a
    // difference.
    const safety::Tree before = safety::snapshot(temp.path);

    const JsonValue r = scan();
    const JsonValue whole_paths = scan(false);
    EXPECT_EQ(safety::differences(before, safety::snapshot(temp.path)), "");
    // The report names each database read, with what it gave (short names: anonymous run).
    for (const char* line : {"Serato 4 library master.sqlite read: tracks 0, crates 0, sessions 2",
                             "Serato 4 library root.sqlite read: tracks 3, crates 4",
                             "Serato 4 library location.sqlite read: tracks 2, crates 1"})
        EXPECT_NE(report.text().find(line), std::string::npos) << report.text();

    // Tracks: by location id (boot drive 1, then drive 2), then id; the committed row of the WAL
    // is there, the pending one is not; a missing file and a streaming track are tracks too.
    ASSERT_EQ(*r.find("track_count"), JsonValue(5));
    // Refers into r, so r has to stay alive and unchanged while the tracks are checked.
    const JsonValue::Array& tracks = r.find("tracks")->as_array();
    // Id 3 sorts before id 5 within location 1. The streaming address is used as the location
    // unchanged, with no "/" put in front.
    EXPECT_EQ(tracks[0], track("streaming://tidal/123", "Stream", "Someone", nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(tracks[1], track(x_location(), "X title", "X artist", nullptr, "House", 124.0, "8A",
                               300.0, 320, 7, "2019", "Lbl", 2));
    // The row that was committed to the WAL. It has no audio file, so its cue count is 0, and the
    // columns that were never set are null.
    EXPECT_EQ(tracks[2], track("/Music/new.mp3", "Committed", nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    // Both units are converted: 215500 milliseconds to 215.5 seconds, and 320000 to 320.
    EXPECT_EQ(tracks[3], track(b_location(), "B side", "Art", nullptr, nullptr, nullptr, nullptr,
                               215.5, 320, nullptr, nullptr, nullptr, 3));
    EXPECT_EQ(tracks[4], track(a_location(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, 0));

    // Crates: depth first, siblings by list_order; each database's after the one before.
    EXPECT_EQ(playlist_names(r),
              (std::vector<std::string>{"Bass (crate)", "House (crate)", "House / Acid (crate)",
                                        "House / Deep (crate)", "Drive crate (crate)"}));
    // Members follow the order in which they were added, not the track ids.
    EXPECT_EQ(playlist(r, "Bass"), ids_of({x_location(), "streaming://tidal/123"}));
    // A parent crate lists its own members alone; the track in "House / Deep" does not appear
    // here.
    EXPECT_EQ(playlist(r, "House"), JsonValue::array());
    // Its one member names track 99, which does not exist. The entry is dropped and reported, and
    // the crate stays in the list, empty.
    EXPECT_EQ(playlist(r, "House / Acid"), JsonValue::array());
    EXPECT_EQ(playlist(r, "House / Deep"), ids_of({x_location()}));
    EXPECT_EQ(playlist(r, "Drive crate"), ids_of({a_location(), b_location()}));
    EXPECT_EQ(report.count("serato", "Serato 4 crate entries naming no track"), 2);  // 2 scans

    // Sessions: by start time; played entries only, by start time; a session with none is left
    // out; the open session counts with what it holds.
    ASSERT_EQ(*r.find("session_count"), JsonValue(2));
    // One play in Friday and three in session 1: two from write_master and the one committed to
    // the WAL. The unplayed entries and the pending one are not counted.
    EXPECT_EQ(*r.find("total_plays"), JsonValue(4));
    const JsonValue::Array& sessions = r.find("sessions")->as_array();
    // The date comes from the session's start: 1600000000 is 2020-09-13 in UTC. A streaming track
    // is named by the last part of its address, "123".
    EXPECT_EQ(sessions[0],
              JsonValue::object({{"session_file", "Friday"},
                                 {"date", "2020-09-13"},
                                 {"track_count", 1},
                                 {"tracks", JsonValue::Array{JsonValue::object(
                                                {{"id", hash_path("streaming://tidal/123")},
                                                 {"filename", "123"},
                                                 {"title", "Stream"},
                                                 {"artist", "Someone"},
                                                 {"played_at", 1600000100},
                                                 {"position", 0}})}}}));
    // A session with an empty name is called after its id.
    EXPECT_EQ(*sessions[1].find("session_file"), JsonValue("session 1"));
    EXPECT_EQ(*sessions[1].find("date"), JsonValue("2023-11-14"));
    const JsonValue::Array& entries = sessions[1].find("tracks")->as_array();
    // Three entries are indexed below, so the size is settled first.
    ASSERT_EQ(entries.size(), 3u);
    // The start time 1700000050 puts this entry first although it was added after the one at
    // 1700000100. Its empty title and artist become null.
    EXPECT_EQ(entries[0], JsonValue::object({{"id", hash_path(x_location())},
                                             {"filename", "x.mp3"},
                                             {"title", nullptr},
                                             {"artist", nullptr},
                                             {"played_at", 1700000050},
                                             {"position", 0}}));
    EXPECT_EQ(*entries[1].find("id"), JsonValue(hash_path(b_location())));
    EXPECT_EQ(*entries[1].find("title"), JsonValue("B side"));
    // This is the play committed at 1700000200. The unplayed entry for the same file, at
    // 1700000060, would have come second if it had been taken.
    EXPECT_EQ(*entries[2].find("id"), JsonValue(hash_path(a_location())));
    EXPECT_EQ(*entries[2].find("position"), JsonValue(2));

    // Not anonymous: the session entries carry the whole path; the tracks do not change.
    const JsonValue& whole = whole_paths.find("sessions")->as_array()[1];
    // In a named run the filename is the drive's folder joined with the path stored in the entry,
    // not the relative path alone.
    EXPECT_EQ(*whole.find("tracks")->as_array()[1].find("filename"), JsonValue(b_location()));
    EXPECT_EQ(*whole_paths.find("tracks"), *r.find("tracks"));
}

TEST_F(Serato4Scan, ClosedLibraryCreatesNothing) {
    SKIP_WITHOUT_HISTORY_SCHEMA();
    write_master();
    write_libraries();
    const safety::Tree before = safety::snapshot(temp.path);
    // Confirms that the library starts without side files, so one created by opening the database
    // would show in the comparison below.
    ASSERT_FALSE(
        before.contains("home/Library/Application Support/Serato/Library/master.sqlite-wal"));
    const JsonValue r = scan();
    EXPECT_EQ(safety::differences(before, safety::snapshot(temp.path)), "");
    // One fewer than in the test with Serato running, where a fifth track was committed to the
    // WAL.
    EXPECT_EQ(*r.find("track_count"), JsonValue(4));
    EXPECT_EQ(*r.find("session_count"), JsonValue(2));
}

TEST_F(Serato4Scan, SeratoFourTracksWinOverTheOlderFilesAndSessionsComeFromBoth) {
    SKIP_WITHOUT_HISTORY_SCHEMA();
    write_master();
    write_libraries();
    write_legacy_home();
    const JsonValue r = scan();
    // Two tracks from each Serato 4 database. The older library's track is not merged in, as the
    // id check below confirms.
    EXPECT_EQ(*r.find("track_count"), JsonValue(4));
    const std::vector<std::string> ids = track_locations_ids(r);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), hash_path("/Music/legacy.mp3")), 0);
    EXPECT_EQ(playlist_names(r).size(), 5u);  // Serato 4's crates only: "Old" is a stale copy
    std::vector<std::string> session_files;
    for (const JsonValue& s : r.find("sessions")->as_array())
        session_files.push_back(s.find("session_file")->as_text());
    // Serato 4's sessions come first and the session files after them, although the file's plays
    // are older: the two lists are joined, not sorted together.
    EXPECT_EQ(session_files, (std::vector<std::string>{"Friday", "session 1", "1.session"}));
    // Three plays from Serato 4, one in Friday and two in session 1, plus two from the session
    // file.
    EXPECT_EQ(*r.find("total_plays"), JsonValue(3 + 2));
    EXPECT_EQ(report.lines_of("serato").empty(), false);
    EXPECT_NE(report.text().find("Serato 4 library used"), std::string::npos) << report.text();
}

// The same library with Serato 4's tables shaped otherwise: each case gives nulls or, when no
// track can be read, the older library files, and never a failed source.
TEST_F(Serato4Scan, TablesAndColumnsFoundByName) {
    // One shape of root.sqlite and what is expected of it. The check receives the result and the
    // report's text, because some cases are told apart only by what the report says.
    struct Case {
        const char* name;
        std::vector<std::string> root_sql;  // root.sqlite's tables and rows
        bool serato4_tracks;                // false: the older home library is read instead
        std::function<void(const JsonValue& result, const std::string& said)> check;
    };
    const std::string x = "Music/x.mp3";
    const Case cases[] = {
        {"asset without bpm",
         {"CREATE TABLE asset (id INTEGER PRIMARY KEY, location_id INTEGER, portable_id TEXT, "
          "name TEXT, artist TEXT, length_sec INTEGER)",
          "INSERT INTO asset VALUES (1, 1, 'Music/x.mp3', 'X', 'Art', 200)"},
         true,
         [](const JsonValue& r, const std::string& said) {
             const JsonValue& t = r.find("tracks")->as_array()[0];
             EXPECT_EQ(*t.find("bpm"), JsonValue(nullptr));
             EXPECT_EQ(*t.find("title"), JsonValue("X"));
             EXPECT_EQ(*t.find("duration"), JsonValue(200.0));
             // A column that is not there gives null in the track, and the report names it so that
             // the gap can be explained.
             EXPECT_NE(said.find("asset has no column for"), std::string::npos);
             EXPECT_NE(said.find("bpm"), std::string::npos);
         }},
        {"renamed columns",
         {"CREATE TABLE asset (id INTEGER PRIMARY KEY, location_id INTEGER, portable_id TEXT, "
          "title TEXT, artist_name TEXT, length_ms INTEGER, bit_rate REAL, play_count INTEGER)",
          "INSERT INTO asset VALUES (1, 1, 'Music/x.mp3', 'X', 'Art', 61250, 1411200.0, 3)"},
         true,
         [](const JsonValue& r, const std::string&) {
             // Some other names are accepted: title, length_ms, bit_rate and play_count all give
             // values. artist_name is not among them, so the artist is null. The bit rate 1411200
             // comes out as the whole number 1411.
             const JsonValue& t = r.find("tracks")->as_array()[0];
             EXPECT_EQ(*t.find("title"), JsonValue("X"));
             EXPECT_EQ(*t.find("artist"), JsonValue(nullptr));
             EXPECT_EQ(*t.find("duration"), JsonValue(61.25));
             EXPECT_EQ(*t.find("bitrate"), JsonValue(1411));
             EXPECT_EQ(*t.find("plays"), JsonValue(3));
         }},
        {"numbers stored as text, text stored as numbers",
         {"CREATE TABLE asset (id, location_id, portable_id, name, bpm, dj_play_count, year, "
          "file_bit_rate)",
          "INSERT INTO asset VALUES (1, 1, 'Music/x.mp3', 'X', '128.5', '7', 2019, '320.0kbps')"},
         true,
         [](const JsonValue& r, const std::string&) {
             // The columns are declared without a type, so SQLite keeps each value as it was
             // inserted and the reader has to convert it. Of "320.0kbps" the leading number is
             // used, and the integer year 2019 becomes text.
             const JsonValue& t = r.find("tracks")->as_array()[0];
             EXPECT_EQ(*t.find("bpm"), JsonValue(128.5));
             EXPECT_EQ(*t.find("plays"), JsonValue(7));
             EXPECT_EQ(*t.find("year"), JsonValue("2019"));
             EXPECT_EQ(*t.find("bitrate"), JsonValue(320));
         }},
        {"tables without rowid, container without list_order, members with list_order",
         {"CREATE TABLE asset (id INTEGER PRIMARY KEY, location_id INTEGER, portable_id TEXT) "
          "WITHOUT ROWID",
          "INSERT INTO asset VALUES (2, 1, 'Music/b.mp3'), (1, 1, 'Music/a.mp3')",
          "CREATE TABLE container (id INTEGER PRIMARY KEY, name TEXT, parent_id INTEGER)",
          "INSERT INTO container VALUES (2, 'B', NULL), (1, 'A', NULL), (3, 'A1', 1)",
          "CREATE TABLE container_asset (container_id INTEGER, asset_id INTEGER, list_order "
          "INTEGER)",
          "INSERT INTO container_asset VALUES (1, 2, 1), (1, 1, 0), (2, 2, NULL)"},
         true,
         [](const JsonValue& r, const std::string&) {
             // The rows went in with id 2 first and are expected in id order; this table has no
             // rowid to fall back on.
             EXPECT_EQ(
                 track_locations_ids(r),
                 (std::vector<std::string>{hash_path("/Music/a.mp3"), hash_path("/Music/b.mp3")}));
             EXPECT_EQ(playlist_names(r),
                       (std::vector<std::string>{"A (crate)", "A / A1 (crate)", "B (crate)"}));
             // The list_order of the members decides here: track 1 has 0 and track 2 has 1, the
             // reverse of their insertion.
             EXPECT_EQ(playlist(r, "A"), ids_of({"/Music/a.mp3", "/Music/b.mp3"}));
         }},
        {"crates whose parents form a loop",
         {"CREATE TABLE asset (id INTEGER PRIMARY KEY, location_id INTEGER, portable_id TEXT)",
          "INSERT INTO asset VALUES (1, 1, 'Music/a.mp3')",
          "CREATE TABLE container (id INTEGER PRIMARY KEY, name TEXT, parent_id INTEGER, "
          "list_order INTEGER)",
          "INSERT INTO container VALUES (1, 'P', 2, 0), (2, 'Q', 1, 0), (3, 'Self', 3, 0)"},
         true,
         [](const JsonValue& r, const std::string& said) {
             // P and Q are each other's parent and Self is its own. Each is still listed once: the
             // loop is cut at P, with Q below it, so following parents has to end.
             EXPECT_EQ(playlist_names(r),
                       (std::vector<std::string>{"Self (crate)", "P (crate)", "P / Q (crate)"}));
             EXPECT_NE(said.find("no container_asset table"), std::string::npos);
         }},
        {"no asset table",
         {"CREATE TABLE container (id INTEGER PRIMARY KEY, name TEXT, parent_id INTEGER)",
          "INSERT INTO container VALUES (1, 'A', NULL)"},
         false,
         [](const JsonValue&, const std::string& said) {
             // Crates alone are not enough. Without tracks from any Serato 4 database the whole
             // older library is used instead.
             EXPECT_NE(said.find("Serato 4 databases gave no tracks"), std::string::npos);
         }},
        {"asset without portable_id",
         {"CREATE TABLE asset (id INTEGER PRIMARY KEY, location_id INTEGER, file_path TEXT)",
          "INSERT INTO asset VALUES (1, 1, 'Music/x.mp3')"},
         false,
         [](const JsonValue&, const std::string& said) {
             EXPECT_NE(said.find("asset has no portable_id column"), std::string::npos);
         }},
        {"rows without a path",
         {"CREATE TABLE asset (id INTEGER PRIMARY KEY, location_id INTEGER, portable_id TEXT)",
          "INSERT INTO asset VALUES (1, 1, ''), (2, 1, NULL)"},
         false,
         [](const JsonValue&, const std::string& said) {
             // An empty path and a NULL one are treated alike: both rows are left out and counted,
             // and with no track remaining the older library is read.
             EXPECT_NE(said.find("2 Serato 4 tracks without a path"), std::string::npos);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the databases and the older library of the previous case, so that each case
        // starts from its own tables.
        fs::remove_all(home);
        // The checks search the report's text, so a message left over from an earlier case could
        // make a later one pass.
        report = RunReport();
        write_legacy_home();
        {
            // master.sqlite holds just the connection to root.sqlite and no history tables, so the
            // sessions can come from the older files alone.
            TestDb m(master());
            m.exec("CREATE TABLE connection (location_id INTEGER PRIMARY KEY, database_uri TEXT)");
            m.run("INSERT INTO connection VALUES (1, ?)", {root_db().string()});
        }
        {
            TestDb r(root_db());
            for (const std::string& sql : c.root_sql)
                r.exec(sql);
        }
        JsonValue result;
        // The assignment happens inside the assertion so that the result can be used afterwards.
        // Whatever the tables look like, the scan must not throw.
        ASSERT_NO_THROW(result = scan());
        EXPECT_EQ(*result.find("available"), JsonValue(true));
        const std::vector<std::string> ids = track_locations_ids(result);
        // Exactly one track, the older library's, means that it was read instead of the Serato 4
        // databases. A mixture of the two would not match.
        const bool legacy = ids == std::vector<std::string>{hash_path("/Music/legacy.mp3")};
        EXPECT_EQ(legacy, !c.serato4_tracks) << report.text();
        EXPECT_EQ(*result.find("session_count"), JsonValue(1));  // the session file
        c.check(result, report.text());
    }
}

// Damaged Serato 4 databases fail the Serato 4 road cleanly: the older library files are read
// and the report says which database was passed over and why.
TEST_F(Serato4Scan, DamagedDatabasesFallBackToTheOlderFiles) {
    SKIP_WITHOUT_HISTORY_SCHEMA();
    // A way to damage one database file, and the report's message for it. SQLite takes a file of
    // zero bytes as a valid database without tables, so the empty case has a message of its own.
    struct Damage {
        const char* name;
        std::function<void(const fs::path&)> apply;
        const char* reported = "Serato 4 databases not read";  // once for each of the three
    };
    const auto bytes_of = [](const fs::path& p) { return safety::slurp(p); };
    const auto write = [](const fs::path& p, const std::string& b) { gen::write_file(p, b); };
    const Damage damages[] = {
        {"truncated",
         [&](const fs::path& p) {
             // Keeps the first 4096 bytes and 100 more, so the file still begins with a proper
             // SQLite header but ends far too early.
             const std::string b = bytes_of(p);
             write(p, b.substr(0, 4096 + 100));
         }},
        {"random pages",
         [&](const fs::path& p) {
             std::string b = bytes_of(p);
             // A fixed seed gives the same damage on each run. The overwriting starts at byte
             // 4096, so the header stays readable and the tables' contents do not.
             std::mt19937 random(7);
             for (std::size_t i = 4096; i < b.size(); ++i)
                 b[i] = static_cast<char>(random());
             write(p, b);
         }},
        {"not SQLite", [&](const fs::path& p) { write(p, "this is not a database\n"); }},
        {"empty", [&](const fs::path& p) { write(p, ""); }, "Serato 4 tables not recognised"},
        {"a folder",
         [&](const fs::path& p) {
             // The file has to go first, because a folder cannot be created where a file of that
             // name exists.
             fs::remove(p);
             fs::create_directories(p);
         }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        // Removes both trees, since one of the three databases lives on the drive.
        fs::remove_all(home);
        fs::remove_all(volumes);
        report = RunReport();
        write_master();
        write_libraries();
        {
            // Enough rows that the tables reach past the first pages.
            TestDb r(root_db());
            // Each row carries 400 bytes of text, about 120 kB in all. The ids run from 100 to 399
            // and so do not clash with the tracks already there.
            for (int i = 0; i < 300; ++i)
                add_asset(r, {100 + i, 1, "Music/filler" + std::to_string(i) + ".mp3",
                              std::string(200, 'n'), std::string(200, 'a')});
        }
        write_legacy_home();
        // All three databases are damaged, so no track or session can come from Serato 4 and each
        // of them must be reported.
        d.apply(master());
        d.apply(root_db());
        d.apply(drive_db());
        JsonValue r;
        ASSERT_NO_THROW(r = scan());
        // The track, the crate and the session of the older files, and nothing from the damaged
        // databases: no rows read before the damage was met may remain in the result.
        EXPECT_EQ(track_locations_ids(r), std::vector<std::string>{hash_path("/Music/legacy.mp3")});
        EXPECT_EQ(playlist_names(r), std::vector<std::string>{"Old (crate)"});
        EXPECT_EQ(*r.find("session_count"), JsonValue(1));
        EXPECT_EQ(report.count("serato", d.reported), 3) << report.text();
    }
}

TEST(Serato4Paths, DatabasesDriveRootsAndTrackLocations) {
    // Each row gives what master.sqlite may store, the file it leads to and the folder that track
    // paths start from. Percent signs are decoded, and the host "localhost" and the query
    // "?mode=ro" are dropped. A database inside a drive's _Serato_ folder has that drive as its
    // root; root.sqlite in the user's Library has "/".
    const struct {
        const char* uri;
        const char* database;
        const char* root;
    } databases[] = {
        {"/Volumes/MUSIC/_Serato_/Library/location.sqlite",
         "/Volumes/MUSIC/_Serato_/Library/location.sqlite", "/Volumes/MUSIC"},
        {"file:///Volumes/MY%20MUSIC/_Serato_/Library/location.sqlite",
         "/Volumes/MY MUSIC/_Serato_/Library/location.sqlite", "/Volumes/MY MUSIC"},
        {"file://localhost/Volumes/M/_Serato_/Library/location.sqlite?mode=ro",
         "/Volumes/M/_Serato_/Library/location.sqlite", "/Volumes/M"},
        {"/Users/dj/Library/Application Support/Serato/Library/root.sqlite",
         "/Users/dj/Library/Application Support/Serato/Library/root.sqlite", "/"},
        {"/_Serato_/Library/location.sqlite", "/_Serato_/Library/location.sqlite", "/"},
    };
    for (const auto& d : databases) {
        SCOPED_TRACE(d.uri);
        // The root is worked out from the decoded path, not from the URI, so both steps are
        // checked in the order they depend on each other.
        const fs::path path = database_path_of_uri(d.uri);
        EXPECT_EQ(path.string(), d.database);
        EXPECT_EQ(drive_root_of_database(path), d.root);
    }
    // A stored path is joined to the root with a single slash between them, also when the root is
    // "/" itself.
    EXPECT_EQ(track_path("/Volumes/M", "DNB/a.mp3"), "/Volumes/M/DNB/a.mp3");
    EXPECT_EQ(track_path("/", "Users/ben/Downloads/track.wav"), "/Users/ben/Downloads/track.wav");
    EXPECT_EQ(track_path("/Volumes/M", "streaming://tidal/123"), "streaming://tidal/123");
    // Any scheme at the start marks an address that is kept as it is, not just "streaming".
    EXPECT_EQ(track_path("/", "odd://name/x.mp3"), "odd://name/x.mp3");
    // Here "://" comes after a slash, so it belongs to a file name and the path is joined to the
    // root like any other.
    EXPECT_EQ(track_path("/", "Music/a://b.mp3"), "/Music/a://b.mp3");
}

}  // namespace
}  // namespace vorlo::serato
