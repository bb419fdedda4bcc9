// The Engine DJ reader over whole libraries: the real Engine Prime samples, a database made from
// the schema of every Engine DJ desktop version with the same rows, and homes with drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json_writer.h"
#include "core/track_id.h"
#include "engine/engine_test_support.h"
#include "scanners/engine/engine.h"

namespace vorlo::engine {
namespace {

using namespace engine_test;

// Used for failure messages and, in the schema test, to compare whole results as text.
std::string json(const JsonValue& v) {
    auto text = to_json_text(v);
    return text ? text.value() : "?";
}

// The result must hold "tracks", as find gives a null pointer for a missing field. The reference
// points into r, so r has to outlive it.
const JsonValue& tracks(const JsonValue& r) {
    return *r.find("tracks");
}

// The track whose id is that of `location`; fails the test when there is none.
const JsonValue* track_at(const JsonValue& result, const std::string& location) {
    // Records carry a hash of the location and not the location itself, so the expected path is
    // hashed the same way and the search does not depend on track order.
    const std::string id = hash_path(location);
    for (const JsonValue& t : tracks(result).as_array())
        if (field(t, "id") == JsonValue(id)) return &t;
    // ADD_FAILURE does not end the test, hence the null return: callers must ASSERT on the pointer
    // before using it.
    ADD_FAILURE() << "no track for " << location << " in " << json(result);
    return nullptr;
}

// Keeps the order of the list, since the playlist tests check order as well as content.
std::vector<std::string> ids_of(const JsonValue& list) {
    std::vector<std::string> out;
    for (const JsonValue& id : list.as_array())
        out.push_back(id.as_text());
    return out;
}

// --- The real Engine Prime libraries ------------------------------------------------------------

// A home whose Engine Library is a sample, read in place through a link.
struct SampleHome {
    // Must stay the first member: home and music are built from it in declaration order, and it is
    // destroyed after them.
    TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path music = home / "Music";
    explicit SampleHome(const fs::path& sample) {
        fs::create_directories(music);
        // Relative track paths are expected to resolve from the link's place, so "../x.wav" lands
        // in this home's Music and not beside the sample. The scan works on the sample's real
        // files, which is why the tests take snapshots of them.
        fs::create_directory_symlink(sample, music / "Engine Library");
    }
};

TEST(EngineScan, RealEnginePrimeLibraryWithItsJournals) {
    const fs::path el1 = fixtures() / "el1";
    if (!fs::exists(el1 / "m.db")) GTEST_SKIP() << "no " << el1;
    // Taken before the scan, so that a changed, added or removed file in the sample shows up in
    // the comparison at the end.
    const auto before = snapshot(el1);
    SampleHome h(el1);
    RunReport report;
    const JsonValue r = scan(context_for(h.home, h.dir.path() / "Volumes", &report));
    // An ASSERT, because the bitrate loop further down indexes seven tracks and would run past the
    // end of a shorter list.
    ASSERT_EQ(field(r, "track_count"), JsonValue(7)) << json(r);
    const std::string m = h.music.string();

    const JsonValue* untagged = track_at(r, m + "/01-track-wav-format.wav");
    ASSERT_NE(untagged, nullptr);
    EXPECT_EQ(field(*untagged, "filename"), JsonValue("01-track-wav-format.wav"));
    EXPECT_EQ(field(*untagged, "year"), JsonValue());
    EXPECT_EQ(field(*untagged, "key"), JsonValue("Em"));  // 3
    // The same single play that the history check below finds.
    EXPECT_EQ(field(*untagged, "plays"), JsonValue(1));

    const JsonValue* aiff = track_at(r, m + "/02-track-aiff-format.aiff");
    ASSERT_NE(aiff, nullptr);
    EXPECT_EQ(field(*aiff, "title"), JsonValue("Title"));
    EXPECT_EQ(field(*aiff, "artist"), JsonValue("Artist"));
    EXPECT_EQ(field(*aiff, "album"), JsonValue("Album"));
    EXPECT_EQ(field(*aiff, "genre"), JsonValue("Dance"));
    EXPECT_EQ(field(*aiff, "label"), JsonValue());
    EXPECT_EQ(field(*aiff, "year"), JsonValue("2017"));
    EXPECT_EQ(field(*aiff, "bpm"), JsonValue(96.0));
    EXPECT_EQ(field(*aiff, "key"), JsonValue("Abm"));  // 11
    EXPECT_EQ(field(*aiff, "duration"), JsonValue(115));
    EXPECT_EQ(field(*aiff, "bitrate"), JsonValue(1411));
    // An unset rating is null, while plays and cues are counts, for which 0 is a real answer.
    EXPECT_EQ(field(*aiff, "rating"), JsonValue());
    EXPECT_EQ(field(*aiff, "plays"), JsonValue(0));
    EXPECT_EQ(field(*aiff, "n_cues"), JsonValue(0));
    // Bitrates in the order of the records, so this loop also pins the order in which the tracks
    // come out.
    const std::vector<std::int64_t> bitrates = {1411, 1411, 210, 543, 196, 500, 1411};
    for (std::size_t i = 0; i < bitrates.size(); ++i)
        EXPECT_EQ(field(tracks(r).as_array()[i], "bitrate"), JsonValue(bitrates[i])) << i;

    // The one play of its history.
    ASSERT_EQ(field(r, "session_count"), JsonValue(1));
    EXPECT_EQ(field(r, "total_plays"), JsonValue(1));
    const JsonValue& session = r.find("sessions")->as_array()[0];
    EXPECT_EQ(field(session, "session_file"), JsonValue("History 1"));
    // The play at 1505513508 is 22:11:48 UTC on this day.
    EXPECT_EQ(field(session, "date"), JsonValue("2017-09-15"));
    const JsonValue& play = session.find("tracks")->as_array()[0];
    // A play carries the same id as the track's own record, which is what ties the two together.
    EXPECT_EQ(field(play, "id"), JsonValue(hash_path(m + "/01-track-wav-format.wav")));
    EXPECT_EQ(field(play, "played_at"), JsonValue(1505513508));
    // The file has no tags, so the play shows its file name as the title.
    EXPECT_EQ(field(play, "title"), JsonValue("01-track-wav-format.wav"));

    // The journals beside the databases neither stopped the read nor were rolled back.
    EXPECT_EQ(snapshot(el1), before);
    // The report has to mention the journals and the schema version, so a reader of it can tell
    // what state the library was in.
    EXPECT_NE(report.text().find("-journal"), std::string::npos) << report.text();
    EXPECT_NE(report.text().find("schema 1.6.0"), std::string::npos) << report.text();
}

TEST(EngineScan, RealEnginePrimeLibraryWithOneTaggedTrack) {
    const fs::path el2 = fixtures() / "el2";
    if (!fs::exists(el2 / "m.db")) GTEST_SKIP() << "no " << el2;
    const auto before = snapshot(el2);
    SampleHome h(el2);
    // Anonymize is on, yet the record is expected to keep the file name, title and artist, and its
    // id is still the hash of the full path. No volumes folder and no report are given here.
    const JsonValue r = scan(context_for(h.home, {}, nullptr, /*anonymize=*/true));
    ASSERT_EQ(field(r, "track_count"), JsonValue(1)) << json(r);
    const JsonValue& t = tracks(r).as_array()[0];
    EXPECT_EQ(field(t, "id"), JsonValue(hash_path(h.music.string() +
                                                  "/01 - Dennis Cruz - Mad (Original Mix).mp3")));
    EXPECT_EQ(field(t, "filename"), JsonValue("01 - Dennis Cruz - Mad (Original Mix).mp3"));
    EXPECT_EQ(field(t, "title"), JsonValue("Mad (Original Mix)"));
    EXPECT_EQ(field(t, "artist"), JsonValue("Dennis Cruz"));
    EXPECT_EQ(field(t, "album"), JsonValue("Mad EP"));
    EXPECT_EQ(field(t, "genre"), JsonValue("Tech House"));
    EXPECT_EQ(field(t, "year"), JsonValue("2017"));
    EXPECT_EQ(field(t, "bpm"), JsonValue(123.0));
    EXPECT_EQ(field(t, "key"), JsonValue("Am"));
    EXPECT_EQ(field(t, "duration"), JsonValue(396));
    EXPECT_EQ(field(t, "bitrate"), JsonValue(320));
    EXPECT_EQ(field(t, "plays"), JsonValue(0));
    EXPECT_EQ(field(r, "session_count"), JsonValue(0));  // an empty history list
    EXPECT_EQ(snapshot(el2), before);
}

// --- Every Engine DJ schema --------------------------------------------------------------------

// The same rows in a library made from any schema: three tracks (one with two hot cues, one with
// nothing but an absolute path, one streamed with damaged cue data), a folder holding a playlist,
// a second top-level playlist, and a history of two plays.
struct Rows {
    // Read from the database itself. Track origins, playlist entries and the history's track
    // copies must all carry it to be matched to this library.
    std::string uuid;
};

// Needs a database that already has its schema and a row in Information. The rows are chosen so
// that each schema must lead to identical records.
Rows fill_library(const fs::path& m_db) {
    Writer w(m_db);
    Rows rows{w.text("SELECT uuid FROM Information")};
    // Depending on the schema, cue data lives in a table of its own or in a column of Track; the
    // loop below writes to whichever applies.
    const bool own_table = w.is_table("PerformanceData");
    // Two slots are set, at 0.0 and 88200. A position of 0.0 is a cue at the very start; only -1
    // marks an empty slot, so the count is 2.
    const std::string cues2 = stored(quick_cue_data({0.0, -1, 88200, -1, -1, -1, -1, -1}));
    const std::string insert =
        "INSERT INTO Track (id, path, filename, uri, title, artist, album, genre, label, year, bpm,"
        " bpmAnalyzed, key, length, bitrate, rating, originDatabaseUuid, originTrackId)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";
    // The path is relative to the Engine Library folder, not to Database2 where the file lies, so
    // it means Music/a.mp3. The analysed 123.456 must win over the tagged 120, and a rating of 80
    // gives 4 stars.
    w.run(insert, {integer(1), text("../a.mp3"), text("a.mp3"), null(), text("Alpha"),
                   text("Artist A"), text("Album A"), text("House"), text("Label A"), integer(2019),
                   integer(120), real(123.456), integer(1), integer(300), integer(320), integer(80),
                   text(rows.uuid), integer(1)});
    // Mixes the ways a value can be absent: empty text, null and 0. The record must show null for
    // each of these fields.
    w.run(insert, {integer(2), text("/Elsewhere/b.mp3"), text("b.mp3"), null(), text(""), null(),
                   null(), null(), null(), integer(0), integer(0), null(), null(), integer(0),
                   null(), integer(0), text(rows.uuid), integer(2)});
    // Without a path the uri identifies the track. The analysed tempo is 0, so the tagged 124
    // counts; key 23 is the last one, Dm.
    w.run(insert,
          {integer(3), null(), null(), text("streaming://tidal/123"), text("Stream"),
           text("Artist C"), null(), null(), null(), null(), integer(124), real(0), integer(23),
           integer(200), integer(256), integer(20), text(rows.uuid), integer(3)});
    // The third value declares 16 bytes in its 4-byte length field, followed by two bytes that are
    // no zlib stream. The explicit size of 6 is needed because the leading zero byte would
    // otherwise end the string at once.
    const std::vector<std::pair<int, std::string>> cues = {
        {1, cues2}, {2, ""}, {3, std::string("\0\0\0\x10zz", 6)}};
    for (const auto& [id, data] : cues) {
        if (own_table) {
            w.run("INSERT INTO PerformanceData (trackId, quickCues) VALUES (?1, ?2)",
                  {integer(id), blob(data)});
        } else {
            w.run("UPDATE Track SET quickCues = ?2 WHERE id = ?1", {integer(id), blob(data)});
        }
    }
    // Folder (10) then Second (12) at the top; Child (11) in Folder.
    w.exec(
        "INSERT INTO Playlist (id, title, parentListId, isPersisted, nextListId) VALUES"
        " (12, 'Second', 0, 1, 0), (10, 'Folder', 0, 1, 12), (11, 'Child', 10, 1, 0)");
    // The last but one column links to the next entry, 0 ending the chain. In list 11 entry 2
    // points to entry 1, so the order is track 2 then track 1, the reverse of the ids.
    w.run(
        "INSERT INTO PlaylistEntity (id, listId, trackId, databaseUuid, nextEntityId,"
        " membershipReference) VALUES (1, 11, 1, ?1, 0, 0), (2, 11, 2, ?1, 1, 0),"
        " (3, 12, 3, ?1, 0, 0)",
        {text(rows.uuid)});
    return rows;
}

// Engine's history database: its lists, their plays and its own copies of the tracks played.
void write_history(const fs::path& hm_db, const std::string& uuid) {
    Writer w(hm_db);
    w.exec(
        "CREATE TABLE Information (id INTEGER PRIMARY KEY, uuid TEXT, schemaVersionMajor INTEGER,"
        " schemaVersionMinor INTEGER, schemaVersionPatch INTEGER);"
        "INSERT INTO Information VALUES (1, 'history-uuid', 3, 0, 2);"
        "CREATE TABLE Historylist (id INTEGER PRIMARY KEY AUTOINCREMENT, sessionId TEXT,"
        " title TEXT, startTime INTEGER, timezone TEXT, originDriveName TEXT,"
        " originDatabaseUuid TEXT, originListId INTEGER, isDeleted BOOLEAN, editTime INTEGER);"
        "CREATE TABLE HistorylistEntity (id INTEGER PRIMARY KEY AUTOINCREMENT, listId INTEGER,"
        " trackId INTEGER, startTime INTEGER);"
        "CREATE TABLE Track (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, title TEXT,"
        " artist TEXT, length INTEGER, originDatabaseUuid TEXT, originTrackId INTEGER);");
    // The history numbers its tracks on its own: its track 2 is the library's track 3. Matching
    // has to go through the origin uuid and origin id; using the plain id would credit the play to
    // b.mp3.
    w.run(
        "INSERT INTO Track VALUES (1, '../a.mp3', 'Alpha', 'Artist A', 300, ?1, 1),"
        " (2, NULL, 'Stream', 'Artist C', 200, ?1, 3)",
        {text(uuid)});
    // List 1 has no title, so its name must come from its start time and zone. Entry 2 starts 50
    // seconds before entry 1, so id order is wrong. Entry 4 has no start time and entry 3 belongs
    // to a deleted list; neither may count as a play.
    w.exec(
        "INSERT INTO Historylist (id, title, startTime, timezone, isDeleted) VALUES"
        " (1, '', 1700000000, 'UTC', 0), (2, 'Gone', 1600000000, 'UTC', 1);"
        "INSERT INTO HistorylistEntity (id, listId, trackId, startTime) VALUES"
        " (1, 1, 1, 1700000100), (2, 1, 2, 1700000050), (3, 2, 1, 1600000010),"
        " (4, 1, 1, NULL)");
}

TEST(EngineScan, EverySchemaGivesTheSameRecords) {
    const fs::path schemas = fixtures() / "schemas";
    if (!fs::exists(schemas)) GTEST_SKIP() << "no " << schemas;
    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(schemas))
        dumps.push_back(e.path());
    // Directory order is unspecified; sorting makes the same dump the baseline on each run.
    std::sort(dumps.begin(), dumps.end());
    // Keeps a half-empty folder from passing with only a few schemas tried.
    ASSERT_GE(dumps.size(), 26u);

    // Every version at the same place, so that the records can be compared whole.
    TempDir dir;
    // Ids are hashes of full paths, so a different folder for each version would change the text
    // compared at the end.
    const fs::path home = dir.path() / "home";
    std::optional<std::string> first;
    for (const fs::path& dump : dumps) {
        SCOPED_TRACE(dump.filename().string());
        // Clears the databases of the round before, so nothing from another schema is left beside
        // the new ones.
        fs::remove_all(home);
        const fs::path library = home / "Music" / "Engine Library";
        // The order matters: schema first, then the rows, whose uuid the history needs.
        database_from_dump(library / "Database2" / "m.db", read_text(dump));
        const Rows rows = fill_library(library / "Database2" / "m.db");
        write_history(library / "Database2" / "hm.db", rows.uuid);
        RunReport report;
        const JsonValue r = scan(context_for(home, {}, &report));
        const std::string music = (home / "Music").string();
        ASSERT_EQ(field(r, "track_count"), JsonValue(3)) << json(r);
        // Zero here means that the columns the reader asks for were found in this schema; a
        // renamed one would otherwise show up only as a null.
        EXPECT_EQ(report.count("engine", "columns not found (read as null)"), 0) << report.text();
        // Only track 3 counts as damaged. The empty value of track 2 is valid and means no cues.
        EXPECT_EQ(report.count("engine", "quick-cue data that did not decode (0 cues given)"), 1);
        EXPECT_EQ(report.count("engine", "deleted history lists left out"), 1);

        const auto& t = tracks(r).as_array();
        // The object is compared whole, so an extra or missing field fails too. Plays is 1
        // although the history has three entries for this track, since one is in the deleted list
        // and one has no start time.
        const JsonValue expected_a = JsonValue::object({
            {"id", hash_path(music + "/a.mp3")},
            {"filename", "a.mp3"},
            {"title", "Alpha"},
            {"artist", "Artist A"},
            {"album", "Album A"},
            {"genre", "House"},
            {"year", "2019"},
            {"bpm", 123.46},
            {"key", "Am"},
            {"duration", 300},
            {"bitrate", 320},
            {"plays", 1},
            {"rating", 4},
            {"label", "Label A"},
            {"n_cues", 2},
        });
        EXPECT_EQ(t[0], expected_a) << json(t[0]);
        const JsonValue expected_b = JsonValue::object({
            {"id", hash_path("/Elsewhere/b.mp3")},
            {"filename", "b.mp3"},
            {"title", nullptr},
            {"artist", nullptr},
            {"album", nullptr},
            {"genre", nullptr},
            {"year", nullptr},
            {"bpm", nullptr},
            {"key", nullptr},
            {"duration", nullptr},
            {"bitrate", nullptr},
            {"plays", 0},
            {"rating", nullptr},
            {"label", nullptr},
            {"n_cues", 0},
        });
        EXPECT_EQ(t[1], expected_b) << json(t[1]);
        // For a streamed track the id is the hash of its uri.
        EXPECT_EQ(field(t[2], "id"), JsonValue(hash_path("streaming://tidal/123")));
        EXPECT_EQ(field(t[2], "bpm"), JsonValue(124.0));
        EXPECT_EQ(field(t[2], "key"), JsonValue("Dm"));
        EXPECT_EQ(field(t[2], "rating"), JsonValue(1));
        EXPECT_EQ(field(t[2], "plays"), JsonValue(1));
        // Damaged cue data costs only the cue count; the rest of the record still comes through.
        EXPECT_EQ(field(t[2], "n_cues"), JsonValue(0));

        // The tree in sibling order, each folder before its lists.
        const auto& lists = r.find("playlists")->as_array();
        ASSERT_EQ(lists.size(), 3u) << json(r);
        EXPECT_EQ(field(lists[0], "name"), JsonValue("Folder"));
        EXPECT_EQ(field(lists[1], "name"), JsonValue("Child"));
        // Entry 2 leads to entry 1, so b.mp3 comes before a.mp3.
        EXPECT_EQ(
            ids_of(*lists[1].find("track_ids")),
            (std::vector<std::string>{hash_path("/Elsewhere/b.mp3"), hash_path(music + "/a.mp3")}));
        EXPECT_EQ(field(lists[2], "name"), JsonValue("Second"));

        // One session (the deleted list left out), its plays by start time.
        ASSERT_EQ(field(r, "session_count"), JsonValue(1)) << json(r);
        // List 1 holds three entries, but the one without a start time is left out.
        EXPECT_EQ(field(r, "total_plays"), JsonValue(2));
        const JsonValue& s = r.find("sessions")->as_array()[0];
        // The untitled list is named after its start: 1700000000 is 22:13:20 UTC on that day,
        // shown to the minute.
        EXPECT_EQ(field(s, "session_file"), JsonValue("2023-11-14 22:13"));
        EXPECT_EQ(field(s, "date"), JsonValue("2023-11-14"));
        const auto& plays = s.find("tracks")->as_array();
        ASSERT_EQ(plays.size(), 2u);
        EXPECT_EQ(field(plays[0], "id"), JsonValue(hash_path("streaming://tidal/123")));
        EXPECT_EQ(field(plays[0], "played_at"), JsonValue(1700000050));
        // Within a session the filename is the full path, unlike the bare name in a track record.
        EXPECT_EQ(field(plays[1], "filename"), JsonValue(music + "/a.mp3"));
        EXPECT_EQ(field(plays[1], "title"), JsonValue("Alpha"));

        const std::string text = json(r);
        // The first dump's text is the baseline, which also covers fields that the checks above do
        // not name.
        if (!first) first = text;
        EXPECT_EQ(text, *first) << "differs from " << dumps.front().filename();
    }
}

TEST(EngineScan, MissingColumnsGiveNullsNotAFailedSource) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    {
        // Lives in its own block so that the connection is closed before the scan starts.
        Writer w(home / "Music" / "Engine Library" / "Database2" / "m.db");
        // The title sits in a column of another name, and there are no version columns, playlist
        // tables or cue data. The one track must still be given.
        w.exec(
            "CREATE TABLE Information (id INTEGER PRIMARY KEY, uuid TEXT);"
            "INSERT INTO Information VALUES (1, 'u');"
            "CREATE TABLE Track (id INTEGER PRIMARY KEY, path TEXT, songTitle TEXT);"
            "INSERT INTO Track VALUES (1, '../Music/x.mp3', 'renamed');");
    }
    RunReport report;
    const JsonValue r = scan(context_for(home, {}, &report));
    ASSERT_EQ(field(r, "track_count"), JsonValue(1)) << json(r);
    EXPECT_EQ(field(tracks(r).as_array()[0], "title"), JsonValue());
    // Null and not 0: without a history the number of plays is unknown.
    EXPECT_EQ(field(tracks(r).as_array()[0], "plays"), JsonValue());  // no hm.db
    // A lower bound, so that reading one more or one less column does not break the test.
    EXPECT_GT(report.count("engine", "columns not found (read as null)"), 5) << report.text();
    EXPECT_EQ(field(r, "playlists"), JsonValue::array());
}

// --- Homes and drives --------------------------------------------------------------------------

// A library with the given tracks (id, path, uri) and nothing else, in the 2.x layout.
void write_library(const fs::path& m_db, const std::string& uuid,
                   const std::vector<std::tuple<int, const char*, const char*>>& rows,
                   const char* journal_mode = "DELETE") {
    Writer w(m_db);
    // The journal mode must be set outside a transaction. The checkpoint setting holds for this
    // connection only, so a later writer has to set it again.
    w.exec(std::string("PRAGMA journal_mode=") + journal_mode + "; PRAGMA wal_autocheckpoint=0;");
    w.exec(
        "CREATE TABLE Information (id INTEGER PRIMARY KEY, uuid TEXT, schemaVersionMajor INTEGER,"
        " schemaVersionMinor INTEGER, schemaVersionPatch INTEGER);"
        "CREATE TABLE Track (id INTEGER PRIMARY KEY, path TEXT, uri TEXT, title TEXT,"
        " originDatabaseUuid TEXT, originTrackId INTEGER, quickCues BLOB);"
        "CREATE TABLE Playlist (id INTEGER PRIMARY KEY, title TEXT, parentListId INTEGER,"
        " nextListId INTEGER);"
        "CREATE TABLE PlaylistEntity (id INTEGER PRIMARY KEY, listId INTEGER, trackId INTEGER,"
        " databaseUuid TEXT, nextEntityId INTEGER);");
    w.run("INSERT INTO Information VALUES (1, ?1, 2, 21, 2)", {text(uuid)});
    for (const auto& [id, path, uri] : rows) {
        // Parameter 1 is used twice, making each track its own origin. A null pointer in the row
        // becomes an SQL null.
        w.run(
            "INSERT INTO Track (id, path, uri, title, originDatabaseUuid, originTrackId)"
            " VALUES (?1, ?2, ?3, 'T', ?4, ?1)",
            {integer(id), path ? text(path) : null(), uri ? text(uri) : null(), text(uuid)});
    }
}

TEST(EngineScan, HomeAndDrivesWithPlaylistsAcrossThem) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path volumes = dir.path() / "Volumes";
    const fs::path usb = volumes / "USB";
    const fs::path home_db = home / "Music" / "Engine Library" / "Database2" / "m.db";
    // One track by relative path, one by uri alone, and one with neither, which must be left out
    // and counted in the report.
    write_library(
        home_db, "home-uuid",
        {{1, "../h.mp3", nullptr}, {2, nullptr, "streaming://beatport/9"}, {3, nullptr, nullptr}});
    // A named string because the row below keeps only its c_str pointer.
    const std::string drive_h = (home / "Music" / "h.mp3").string();
    // Track 8 on the drive names the home's h.mp3 by absolute path, so both libraries lead to one
    // id. Track 7 resolves from the drive's own Engine Library to USB/Music/d.mp3.
    write_library(usb / "Engine Library" / "Database2" / "m.db", "usb-uuid",
                  {{7, "../Music/d.mp3", nullptr}, {8, drive_h.c_str(), nullptr}});
    // The start-up disk among the volumes is a link: not followed.
    fs::create_directory_symlink(usb, volumes / "Macintosh HD");
    {
        Writer w(home_db);
        // List 1 crosses libraries: entry 2 names track 7 by the drive's uuid, and entry 3 names a
        // track 99 that the drive does not have. List 2 never reaches a 0, as entry 6 points back
        // to entry 5.
        w.exec(
            "INSERT INTO Playlist VALUES (1, 'Mixed', 0, 2), (2, 'Loop', 0, 0);"
            "INSERT INTO PlaylistEntity VALUES (1, 1, 1, 'home-uuid', 2), (2, 1, 7, 'usb-uuid', 3),"
            " (3, 1, 99, 'usb-uuid', 0),"
            " (4, 2, 1, 'home-uuid', 5), (5, 2, 2, 'home-uuid', 6), (6, 2, 7, 'usb-uuid', 5);");
    }
    // Taken after the last write, so any difference later comes from the scan.
    const auto home_before = snapshot(home);
    const auto volumes_before = snapshot(volumes);
    RunReport report;
    const JsonValue r = scan(context_for(home, volumes, &report));

    const std::string h = hash_path(drive_h);
    const std::string d = hash_path((usb / "Music" / "d.mp3").string());
    const std::string stream = hash_path("streaming://beatport/9");
    // The home's library first, then the drive's; the drive's copy of h.mp3 once.
    std::vector<std::string> ids;
    for (const JsonValue& t : tracks(r).as_array())
        ids.push_back(field(t, "id").as_text());
    EXPECT_EQ(ids, (std::vector<std::string>{h, stream, d})) << json(r);
    EXPECT_EQ(report.count("engine", "tracks without a path or uri"), 1);

    const auto& lists = r.find("playlists")->as_array();
    ASSERT_EQ(lists.size(), 2u) << json(r);
    // The entry for track 99 is dropped and counted, and the others keep their order.
    EXPECT_EQ(ids_of(*lists[0].find("track_ids")), (std::vector<std::string>{h, d}));
    EXPECT_EQ(report.count("engine", "playlist entries naming no track"), 1);
    // 4 -> 5 -> 6 -> 5 loops: cut where it comes back.
    EXPECT_EQ(field(lists[1], "name"), JsonValue("Loop"));
    // Each entry on the loop is given once, in chain order, before the cut.
    EXPECT_EQ(ids_of(*lists[1].find("track_ids")), (std::vector<std::string>{h, stream, d}));
    EXPECT_EQ(report.count("engine",
                           "playlist entry chains that loop or break (cut, the rest in id order)"),
              1);
    EXPECT_EQ(snapshot(home), home_before);
    EXPECT_EQ(snapshot(volumes), volumes_before);
}

TEST(EngineScan, CommittedWalRowsWhileEngineHoldsAWriteTransaction) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path m_db = home / "Music" / "Engine Library" / "Database2" / "m.db";
    write_library(m_db, "u", {{1, "../a.mp3", nullptr}}, "WAL");
    // Stays open through the scan, as a running Engine would. Closing the last connection would
    // move the log's rows into the main file and end the case under test.
    Writer engine(m_db);
    // Runs outside a transaction, so track 2 is committed at once, and with checkpoints off it
    // stays in the write-ahead log.
    engine.exec("PRAGMA wal_autocheckpoint=0; INSERT INTO Track (id, path) VALUES (2, '../b.mp3')");
    // Takes the write lock and holds it. Track 3 is not committed, so no other connection may see
    // it.
    engine.exec("BEGIN IMMEDIATE; INSERT INTO Track (id, path) VALUES (3, '../c.mp3')");
    const auto before = snapshot(home);
    const JsonValue r = scan(context_for(home, {}, nullptr));
    // Tracks 1 and 2: a reader that ignored the log would miss the second, and one that saw
    // uncommitted data would give three.
    ASSERT_EQ(field(r, "track_count"), JsonValue(2)) << json(r);
    EXPECT_EQ(field(tracks(r).as_array()[1], "id"),
              JsonValue(hash_path((home / "Music" / "b.mp3").string())));
    EXPECT_EQ(snapshot(home), before);
    // Only now does the writer finish; its transaction was open during the whole scan.
    engine.exec("COMMIT");
}

// Engine Prime stopped in the middle of a write: a journal SQLite takes for hot, beside a main file
// holding part of the write. The library is read as the main file stands; nothing is rolled back.
TEST(EngineScan, HotJournalIsNeitherRolledBackNorInTheWay) {
    TempDir dir;
    // Outside the home, so the scan meets only the copies made below.
    const fs::path writing = dir.path() / "writing" / "m.db";
    const fs::path home = dir.path() / "home";
    const fs::path folder = home / "Music" / "Engine Library";
    fs::create_directories(folder);
    {
        Writer w(writing);
        // A cache of one page makes SQLite write changed pages out early. The two tracks are
        // committed here, before the transaction that is cut short.
        w.exec(
            "PRAGMA journal_mode=DELETE; PRAGMA cache_size=1;"
            "CREATE TABLE Information (id INTEGER PRIMARY KEY, uuid TEXT);"
            "INSERT INTO Information VALUES (1, 'u');"
            "CREATE TABLE Track (id INTEGER PRIMARY KEY, path TEXT);"
            "INSERT INTO Track VALUES (1, '../a.mp3'), (2, '../b.mp3');"
            "CREATE TABLE Filler (x TEXT);");
        // Pages spill to the main file before the commit: the journal is hot from then on.
        w.exec(
            "BEGIN; INSERT INTO Filler SELECT hex(randomblob(200)) FROM"
            " (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
            " SELECT i FROM n);");
        // Both copies are taken while the transaction is open, which freezes the state a crash
        // would leave. The main file and its journal must be from the same moment, with nothing
        // written between them.
        fs::copy_file(writing, folder / "m.db");
        fs::copy_file(fs::path(writing.string() + "-journal"), folder / "m.db-journal");
        // Ends the transaction in the original only; the copies in the home keep their unfinished
        // write and journal.
        w.exec("ROLLBACK");
    }
    // Guards the setup: SQLite does not take a journal with a zeroed header for hot, and the test
    // would then show nothing.
    ASSERT_NE(read_text(folder / "m.db-journal").substr(0, 8), std::string(8, '\0'));
    const auto before = snapshot(folder);
    RunReport report;
    const JsonValue r = scan(context_for(home, {}, &report));
    // The unfinished write touched only Filler, so both tracks can be read from the main file as
    // it stands.
    EXPECT_EQ(field(r, "track_count"), JsonValue(2)) << json(r) << report.text();
    EXPECT_NE(report.text().find("not rolled back"), std::string::npos) << report.text();
    // A rollback would have rewritten the main file and removed the journal.
    EXPECT_EQ(snapshot(folder), before);
}

TEST(EngineScan, NoLibraryAndUnreadableLibrary) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / "Music" / "Engine Library");
    // An empty library folder and a volumes folder that does not exist both count as no library,
    // not as an error.
    EXPECT_EQ(scan(context_for(home, dir.path() / "none", nullptr)), not_available_result());

    // Directly in the library folder, without Database2, as in the Engine Prime samples.
    const fs::path m_db = home / "Music" / "Engine Library" / "m.db";
    {
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement.
        std::ofstream(m_db) << "not a database at all, but long enough to hold a header" +
                                   std::string(100, '.');
    }
    RunReport report;
    const JsonValue r = scan(context_for(home, {}, &report));
    // A library that is there but cannot be read must give an error, to be told apart from having
    // none. The ASSERT guards the pointer used on the next line.
    ASSERT_TRUE(r.find("error") != nullptr) << json(r);
    EXPECT_NE(r.find("error")->as_text().find("m.db"), std::string::npos);
    EXPECT_FALSE(report.empty());
}

}  // namespace
}  // namespace vorlo::engine
