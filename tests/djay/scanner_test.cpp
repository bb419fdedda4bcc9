/*
 * Builds small djay libraries in a temporary home folder, runs the scanner over them and compares
 * the JSON result, the report, the progress calls or the failure text with expected values. Rows
 * go in through LibraryBuilder, usually inside a block of its own, so that the builder is
 * destroyed before the scan opens the database. The locking and write-ahead-log tests keep the
 * builder alive on purpose, to play a running djay. Row order matters throughout: tracks come out
 * in the order in which their locations were added, and many checks index the result by it.
 * Snapshots of the library's folder before and after a scan show that reading leaves nothing
 * behind.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/paths.h"
#include "core/track_id.h"
#include "djay/djay_library_builder.h"
#include "scanners/djay/djay.h"
#include "scanners/djay/library.h"
#include "test_support.h"

namespace vorlo::djay {
namespace {

using djay_test::LibraryBuilder;
using djay_test::Location;

// A temporary home folder that the scans look at.
class DjayScan : public ::testing::Test {
  protected:
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal. A failed assertion leaves before home_ is set, and gtest then
    // skips the test body.
    void SetUp() override {
        char templ[] = "/tmp/vorlo-djay-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        home_ = templ;
    }
    // The error_code overload reports trouble through its argument instead of throwing, so a
    // failed cleanup doesn't turn a passed test into a failed one.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // The scanner over the test's home folder.
    JsonValue scan(bool anonymize, const ProgressCallback& progress,
                   RunReport* report = nullptr) const {
        // The qualification is needed: inside the class, plain scan would find this member
        // function and not the scanner's function in the namespace.
        return djay::scan(test::context_over(home_, anonymize, progress, report));
    }

    // The tests take the place from the scanner's own library_path, so builder and scan agree on
    // it without the relative path being repeated here.
    std::filesystem::path db_path() const { return library_path(home_); }
    std::filesystem::path folder() const { return db_path().parent_path(); }

    // Names and contents of the files in the library's folder.
    std::map<std::string, std::string> folder_state() const {
        // Comparing two of these maps compares file names and bytes at once, whatever order the
        // directory is listed in. A file that can't be read appears as "?" and so still counts.
        // The folder must exist, because directory_iterator throws otherwise.
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder()))
            out[e.path().filename().string()] = read_whole_file(e.path()).value_or("?");
        return out;
    }

    std::filesystem::path home_;
};

// The tests give tracks low numbers and artists separate ones (21 to 23, 101 to 103), so that a
// key found in the wrong collection can't match by chance.
std::string key(int n) {
    return djay_test::hex_key(static_cast<std::uint64_t>(n));
}

// A location record for `k` with one source URL, title-id texts and a duration.
std::string location(const std::string& k, const std::string& url, const std::string& title = "T",
                     const std::string& artist = "", double duration = 200.0) {
    Location l;
    l.uuid = k;
    // The title-id repeats the uuid of the location itself, so both parts of the record point to
    // the same media item.
    l.title_id = {k, title, artist, duration, true};
    l.urls = {url};
    return djay_test::location_blob(l);
}

// Expected JSON for a track, given the decoded path and not the URL. The id is the hash of the
// whole path, while the filename starts after the last slash: "/music/a a.mp3" gives "a a.mp3".
// Without a slash, npos + 1 wraps to 0 and the whole string is kept. Passing nullptr for a value
// expects an explicit JSON null, not an absent field.
JsonValue track(const std::string& path, JsonValue title, JsonValue artist, JsonValue bpm,
                JsonValue duration, JsonValue plays) {
    return JsonValue::object({
        {"id", hash_path(path)},
        {"filename", path.substr(path.rfind('/') + 1)},
        {"title", std::move(title)},
        {"artist", std::move(artist)},
        {"album", nullptr},
        {"genre", nullptr},
        {"year", nullptr},
        {"bpm", std::move(bpm)},
        {"duration", std::move(duration)},
        {"plays", std::move(plays)},
        {"n_cues", 0},
    });
}

TEST_F(DjayScan, MissingLibraryIsNotAvailable) {
    // At this point the home folder is empty, so not even the parent folders exist.
    EXPECT_EQ(scan(true, {}), JsonValue::object({{"available", false}}));
    std::filesystem::create_directories(folder().parent_path());  // Music/djay without library
    EXPECT_EQ(scan(true, {}), JsonValue::object({{"available", false}}));
}

// A library without rows is still available and carries the full set of fields with zeros and
// empty arrays, unlike a missing one, whose result is the single field "available".
TEST_F(DjayScan, EmptyLibrary) {
    { LibraryBuilder b(db_path()); }
    EXPECT_EQ(scan(true, {}), JsonValue::object({{"available", true},
                                                 {"source", "djay"},
                                                 {"track_count", 0},
                                                 {"tracks", JsonValue::array()},
                                                 {"playlists", JsonValue::array()},
                                                 {"session_count", 0},
                                                 {"total_plays", 0},
                                                 {"sessions", JsonValue::array()}}));
}

// The connection keeps SQLite's temporary results in memory, so that a large sort never spills
// into a temporary file.
TEST_F(DjayScan, ConnectionKeepsTemporaryDataInMemory) {
    { LibraryBuilder b(db_path()); }
    const sqlite::Database connection = open_library(db_path(), std::chrono::milliseconds(0));
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(connection.handle(), "PRAGMA temp_store", -1, &q, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 2);  // 2 = MEMORY
    sqlite3_finalize(q);
}

// Track order follows the rows; a second location with a taken path, a location that is no
// media item and one without a local file make no track; playlists list their resolved items in
// item-row order, keep duplicates and stay listed when nothing resolves.
TEST_F(DjayScan, TracksAndPlaylists) {
    {
        LibraryBuilder b(db_path());
        // Key 5 gets no media item, which is why its location below makes no track although its
        // URL is a good local file.
        for (int i = 1; i <= 4; ++i)
            b.add("mediaItems", key(i), djay_test::media_item_blob(key(i), {}));
        // Key 2 goes in before key 1, so the expected order (b.mp3, then "a a.mp3") can come from
        // the rows but not from sorting by key.
        b.add("localMediaItemLocations", key(2),
              location(key(2), "file:///music/b.mp3", "B", "Bee", 61.5));
        // The escaped space must be decoded before hashing and naming: the expected path is
        // "/music/a a.mp3".
        b.add("localMediaItemLocations", key(1), location(key(1), "file:///music/a%20a.mp3", "A"));
        b.add("localMediaItemLocations", key(5), location(key(5), "file:///music/e.mp3"));
        // Same path as key 2, which came first and keeps its title "B". This key doesn't become a
        // second name for that track either: a playlist item that points to it resolves to
        // nothing.
        b.add("localMediaItemLocations", key(3), location(key(3), "file:///music/b.mp3", "dup"));
        // No file URL, so key 4 has a media item but no track.
        b.add("localMediaItemLocations", key(4), location(key(4), "com.apple.iTunes:77"));
        b.add("mediaItemPlaylists", "P1", djay_test::playlist_blob("P1", "Set 1"));
        // With an empty name, the playlist is expected to show its key, "P2", as its name.
        b.add("mediaItemPlaylists", "P2", djay_test::playlist_blob("P2", ""));
        b.add("mediaItemPlaylists", "P3", djay_test::playlist_blob("P3", "Vide"));
        // P1 holds keys 1, 3, 2, 1 and 9 in row order. Key 3 is the duplicate path and key 9
        // doesn't exist, which leaves a, bee, a. Both items of P2 (keys 4 and 5) lack a track, so
        // its list is empty. PX is no playlist, and its item must not surface anywhere.
        const std::pair<const char*, std::string> items[] = {
            {"P1", key(1)}, {"P2", key(4)}, {"P1", key(3)}, {"P1", key(2)},
            {"PX", key(1)}, {"P1", key(1)}, {"P1", key(9)}, {"P2", key(5)},
        };
        int n = 0;
        for (const auto& [list, item] : items) {
            const std::string k = "I" + std::to_string(n++);
            b.add("mediaItemPlaylistItems", k, djay_test::playlist_item_blob(k, list, item));
        }
        // A row that names the playlist key in another field belongs to no playlist.
        b.add("mediaItemPlaylistItems", "IZ", djay_test::playlist_item_blob("P3", "PY", key(1)));
    }
    const std::string a = "/music/a a.mp3";
    const std::string bee = "/music/b.mp3";
    const JsonValue expected = JsonValue::object({
        {"available", true},
        {"source", "djay"},
        {"track_count", 2},
        {"tracks", JsonValue::Array{track(bee, "B", "Bee", nullptr, 61.5, nullptr),
                                    track(a, "A", nullptr, nullptr, 200.0, nullptr)}},
        {"playlists",
         JsonValue::Array{
             JsonValue::object(
                 {{"name", "Set 1"},
                  {"track_ids", JsonValue::Array{hash_path(a), hash_path(bee), hash_path(a)}}}),
             JsonValue::object({{"name", "P2"}, {"track_ids", JsonValue::array()}}),
             JsonValue::object({{"name", "Vide"}, {"track_ids", JsonValue::array()}}),
         }},
        {"session_count", 0},
        {"total_plays", 0},
        {"sessions", JsonValue::array()},
    });
    // These paths contain no backslash, so an anonymous and an ordinary run must agree completely.
    EXPECT_EQ(scan(true, {}), expected);
    EXPECT_EQ(scan(false, {}), expected);
}

// Analysed and user data are read on a second connection while the artists are read on the
// first: what both tell the report comes in the order of the queries, and the tracks are those
// of a scan on one connection.
TEST_F(DjayScan, RecordsThatDoNotDecodeAreToldInQueryOrder) {
    {
        LibraryBuilder b(db_path());
        for (int i = 1; i <= 3; ++i) {
            // Item i names artist 20 + i, so a mix-up between rows would show as a wrong artist
            // name below.
            b.add("mediaItems", key(i), djay_test::media_item_blob(key(i), {key(20 + i)}));
            b.add("localMediaItemLocations", key(i),
                  location(key(i), "file:///music/" + std::to_string(i) + ".mp3"));
            b.add("mediaArtists", key(20 + i),
                  djay_test::artist_blob(key(20 + i), "Artist " + std::to_string(i)));
        }
        // Not records: the bytes of no record.
        b.add("mediaItems", key(4), "not a record 4");
        b.add("mediaArtists", key(30), "not a record 30");
        // The broken records go in as item, artist, user data, analysed data, nearly the reverse
        // of the expected report order, so insertion order can't make the check pass.
        b.add("mediaItemUserData", key(2), "not a record 2");
        b.add("mediaItemAnalyzedData", key(1), "not a record 1");
    }
    RunReport report;
    const JsonValue result = scan(true, {}, &report);
    // Keys 1 and 2 keep their tracks although their analysed or user data is broken: such a record
    // costs its own values, not the track. Key 4 has no location and wouldn't make a track anyway.
    ASSERT_EQ(result.find("track_count")->as_integer(), 3);
    const JsonValue& tracks = *result.find("tracks");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(*tracks.as_array()[static_cast<std::size_t>(i - 1)].find("artist"),
                  JsonValue("Artist " + std::to_string(i)));
    }
    ASSERT_EQ(report.lines().size(), 1u) << report.text();
    const RunReport::Line& line = report.lines().front();
    EXPECT_EQ(line.what, "records that did not decode");
    // All four broken records are counted, but the examples hold three. The media item is the one
    // left out, as it comes after the others.
    EXPECT_EQ(line.count, 4);
    EXPECT_EQ(line.examples,
              (std::vector<std::string>{"mediaItemAnalyzedData " + key(1),
                                        "mediaItemUserData " + key(2), "mediaArtists " + key(30)}));
}

TEST_F(DjayScan, PlayCountPrecedence) {
    // The table encodes this order: a history count above zero wins, then the analysed count, then
    // the user count, and null if none exists. So {9, -2, 1} gives 1 although the analysed record
    // says 9, and {0, 5, 0} gives 0, because a recorded zero is a value and must not fall through
    // to the user's 5.
    const struct {
        int analyzed;  // -2: no record, -1: record without a play count
        int user;
        int history;
        JsonValue plays;
    } cases[] = {
        {0, 5, 0, 0},  {-2, 5, 3, 3},        {-2, -2, 0, nullptr}, {7, 5, 0, 7},  {-1, 5, 0, 5},
        {-2, 5, 0, 5}, {-1, -1, 0, nullptr}, {-1, -1, 2, 2},       {9, -2, 1, 1}, {-2, 0, 0, 0},
    };
    {
        LibraryBuilder b(db_path());
        int n = 0;
        for (const auto& c : cases) {
            const std::string k = key(n);
            b.add("mediaItems", k, djay_test::media_item_blob(k, {}));
            b.add("localMediaItemLocations", k,
                  location(k, "file:///p/" + std::to_string(n) + ".mp3"));
            // Here -1 still writes a record, one that has a tempo but no play count. That differs
            // from -2, where no row exists at all.
            if (c.analyzed != -2)
                b.add("mediaItemAnalyzedData", k, djay_test::analyzed_blob(k, 128.0, c.analyzed));
            if (c.user != -2) b.add("mediaItemUserData", k, djay_test::userdata_blob(k, c.user));
            // History has no counter field: a play is a row, so a count of 3 takes three rows with
            // distinct keys that name the same track.
            for (int h = 0; h < c.history; ++h) {
                const std::string hk = "h" + std::to_string(n) + "-" + std::to_string(h);
                b.add("historySessionItems", hk, djay_test::history_blob(hk, k));
            }
            ++n;
        }
    }
    const JsonValue result = scan(true, {});
    const auto& tracks = result.find("tracks")->as_array();
    // This must hold before the loop, which pairs tracks[i] with cases[i] by position.
    ASSERT_EQ(tracks.size(), std::size(cases));
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(*tracks[i].find("plays"), cases[i].plays);
        // The tempo depends on the analysed record alone, so the -1 cases still expect 128.0 even
        // though their plays come from elsewhere.
        EXPECT_EQ(*tracks[i].find("bpm"), cases[i].analyzed == -2 ? JsonValue() : JsonValue(128.0));
    }
}

TEST_F(DjayScan, ArtistResolution) {
    const std::string a1 = key(101), a2 = key(102), a3 = key(103);
    const std::string unknown = key(199);
    {
        LibraryBuilder b(db_path());
        b.add("mediaArtists", a1, djay_test::artist_blob(a1, "Four Tet"));
        b.add("mediaArtists", a2, djay_test::artist_blob(a2, "Bicep"));
        b.add("mediaArtists", a3, djay_test::artist_blob(a3, ""));  // no name: no artist
        // 0: the first artistUUIDs entry that is an artist.
        b.add("mediaItems", key(0), djay_test::media_item_blob(key(0), {unknown, a3, a2, a1}));
        // 1: artistUUIDs present but naming no artist: the location's artist stays.
        b.add("mediaItems", key(1), djay_test::media_item_blob(key(1), {unknown}));
        // 2: no artistUUIDs field: the first 32-digit token that names an artist (the third).
        djay_test::TsafWriter w;
        w.begin_object("ADCMediaItem");
        w.text(key(2));
        w.key("uuid");
        // One string carries two tokens, so the search has to look inside texts. In order it meets
        // key(2), then the unknown key, then a1, which is the first to name an artist and gives
        // "Four Tet".
        w.text(unknown + "," + a1);
        w.key("note");
        w.end_object();
        b.add("mediaItems", key(2), w.finish());
        // 3: a record that does not decode: its tokens are searched too.
        b.add("mediaItems", key(3), "garbage " + a2);
        // 4: nothing at all.
        b.add("mediaItems", key(4), djay_test::media_item_blob(key(4), {}));
        // Items 0 to 3 carry the fallback artist "Loc", so a result other than "Loc" proves that
        // an artist record took precedence. Item 4 has neither source and must give null.
        for (int i = 0; i <= 4; ++i)
            b.add("localMediaItemLocations", key(i),
                  location(key(i), "file:///m/" + std::to_string(i), "T", i == 4 ? "" : "Loc"));
    }
    const JsonValue result = scan(true, {});
    const auto& tracks = result.find("tracks")->as_array();
    ASSERT_EQ(tracks.size(), 5u);
    // For item 0 the unknown key is no artist and a3 has no name, so a2 ("Bicep") wins and a1 is
    // never needed.
    const JsonValue expected[] = {"Bicep", "Loc", "Four Tet", "Bicep", nullptr};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(*tracks[i].find("artist"), expected[i]) << i;
}

TEST_F(DjayScan, ProgressEveryHundredLocations) {
    for (const bool skip_100 : {false, true}) {
        SCOPED_TRACE(skip_100);
        // The second round needs a fresh database; the rows of the first would otherwise still be
        // there under the same keys.
        std::filesystem::remove_all(folder());
        {
            LibraryBuilder b(db_path());
            // One transaction for all 500 rows avoids a separate commit for each insert, which
            // would be slow on disk.
            b.begin();
            for (int i = 0; i < 250; ++i) {
                b.add("mediaItems", key(i), djay_test::media_item_blob(key(i), {}));
                const std::string url =
                    skip_100 && i == 100 ? "beatport:track:1" : "file:///t/" + std::to_string(i);
                b.add("localMediaItemLocations", key(i), location(key(i), url));
            }
            b.commit();
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        const JsonValue result = scan(
            true, [&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); });
        using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;
        // Calls fall on zero-based rows 0, 100 and 200, with the number of location rows as the
        // total. If row 100 has no local file its call is dropped and not moved to row 101, while
        // the total stays 250 and the tracks fall to 249. No closing call with 250 of 250 is
        // expected.
        const Calls expected =
            skip_100 ? Calls{{0, 250}, {200, 250}} : Calls{{0, 250}, {100, 250}, {200, 250}};
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(result.find("track_count")->as_integer(), skip_100 ? 249 : 250);
    }
}

// The macOS and Windows records of the sample libraries, in one database.
TEST_F(DjayScan, RealRecords) {
    VORLO_SKIP_WITHOUT_FIXTURES("djay/tsaf-parser_macos");
    const auto mac = test::shared_fixtures() / "djay" / "tsaf-parser_macos";
    const auto win = test::shared_fixtures() / "djay" / "djay-connect_win-5.6.4";
    const std::vector<std::string> keys = {
        "0a0ee380dae0f2a51f9f292e7f95cadd", "0a4bdf9bf523f79294da4ca00538d0d9",
        "0a6aab47b8177cd0e3cad01b0c992ed6", "d8a452ad23698cb4076d1baed024844b",
        "dc11bf9b77216b8c5f295030613d72f1", "df6376b59fbc6e4fd56d55f3e64b5d2e",
        "f6fa142fbda6a56deb6dfa71dbef389e"};
    const std::string win_key = "307b767ff2463cce064180664e6b4c89";
    {
        LibraryBuilder b(db_path());
        for (const auto& k : keys) {
            b.add("mediaItems", k, djay_test::media_item_blob(k, {}));
            for (const char* c :
                 {"localMediaItemLocations", "mediaItemAnalyzedData", "mediaItemUserData"}) {
                const auto file = mac / (k + "-" + c + ".bin");
                // Not every key has a file for every collection. A missing one adds no row, and
                // the track then lacks those values.
                if (std::filesystem::exists(file)) b.add(c, k, *read_whole_file(file));
            }
        }
        b.add("mediaItems", win_key, djay_test::media_item_blob(win_key, {}));
        b.add("localMediaItemLocations", win_key,
              *read_whole_file(win / ("localMediaItemLocations-" + win_key + ".bin")));
        for (const auto& e : std::filesystem::directory_iterator(win)) {
            const std::string name = e.path().filename().string();
            // The prefix "historySessionItems-" is 20 characters long, so the next 36 are the
            // record's key, and the ".bin" ending is cut off.
            if (name.starts_with("historySessionItems-"))
                b.add("historySessionItems", name.substr(20, 36), *read_whole_file(e.path()));
        }
    }
    const JsonValue result = scan(false, {});
    const auto& tracks = result.find("tracks")->as_array();
    ASSERT_EQ(tracks.size(), 8u);
    const std::string four_tet =
        "/Users/aokeeffe/Music/Music/Media/Music/Four Tet/Dialogue/01 The Space Of Two Weeks.mp3";
    // The duration can be compared exactly because 350.6669921875 has a finite binary form; no
    // tolerance is needed.
    EXPECT_EQ(tracks[0], track(four_tet, "The Space Of Two Weeks", "Four Tet", 122.0,
                               350.6669921875, nullptr));
    std::set<std::string> ids;
    const std::map<std::string, JsonValue> plays = {{"Confusion", 43},
                                                    {"Arquipelago (Original Mix)", 41},
                                                    {"Just (Original Mix)", 2},
                                                    {"Luvmaschine Original Mix", 24},
                                                    {"The Happy Song", nullptr},
                                                    {"Upside Down", nullptr},
                                                    {"The Space Of Two Weeks", nullptr},
                                                    {"Voodoo People (Pendulum Mix)", 1}};
    for (const JsonValue& t : tracks) {
        ids.insert(t.find("id")->as_text());
        const std::string& title = t.find("title")->as_text();
        // at() throws for a title that isn't in the table, so an unexpected track fails the test
        // instead of slipping through.
        EXPECT_EQ(*t.find("plays"), plays.at(title)) << title;
        EXPECT_TRUE(t.find("bpm")->is_float() || title.starts_with("Voodoo")) << title;
    }
    EXPECT_EQ(ids.size(), 8u);  // one track per file, not one per library
    // The Windows record: its path is cut at "\\" too in an anonymous run, at "/" alone
    // otherwise.
    const std::string voodoo = "/D:\\NP3-TEST-MP3\\14187302_Voodoo_People_(Pendulum_Mix).mp3";
    // The only forward slash in this path is the leading one, so track() yields a filename that
    // starts at "D:" and still contains the folder.
    JsonValue expected_voodoo = track(voodoo, "Voodoo People (Pendulum Mix)", "The Prodigy",
                                      nullptr, 307.879150390625, 1);
    EXPECT_EQ(tracks[7], expected_voodoo);
    // Nothing but the filename differs between the two runs; the id stays the hash of the full
    // path.
    expected_voodoo.set("filename", "14187302_Voodoo_People_(Pendulum_Mix).mp3");
    EXPECT_EQ(scan(true, {}).find("tracks")->as_array().at(7), expected_voodoo);
}

// --- Failures ----------------------------------------------------------------------------------

TEST_F(DjayScan, UnreadableLibrariesFail) {
    // Each build function spoils the library in one way, and message is a fragment that the
    // failure text must contain, not the whole text.
    const struct {
        const char* name;
        std::function<void(LibraryBuilder&)> build;
        std::string message;
    } cases[] = {
        {"no database2", [](LibraryBuilder& b) { b.exec("DROP TABLE database2"); },
         "no such table: database2"},
        {"no data column",
         [](LibraryBuilder& b) {
             b.exec("DROP TABLE database2");
             b.exec("CREATE TABLE database2 (rowid INTEGER PRIMARY KEY, collection, key)");
         },
         "no such column: data"},
        {"location without data",
         [](LibraryBuilder& b) {
             b.add("mediaItems", "k", djay_test::media_item_blob("k", {}));
             b.add("localMediaItemLocations", "k", std::nullopt);
         },
         "n'a pas de données binaires"},
        {"user data without data for a track",
         [](LibraryBuilder& b) {
             b.add("mediaItems", "k", djay_test::media_item_blob("k", {}));
             // The location is needed for this case: it makes "k" a track, and user data without a
             // blob fails the scan only then. The end of this test checks the opposite.
             b.add("localMediaItemLocations", "k", location("k", "file:///x"));
             b.add("mediaItemUserData", "k", std::nullopt);
         },
         "n'a pas de données binaires"},
        {"playlist without key",
         [](LibraryBuilder& b) {
             b.add("mediaItemPlaylists", std::nullopt, djay_test::playlist_blob("p", "x"));
         },
         "playlist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        {
            LibraryBuilder b(db_path());
            c.build(b);
        }
        // ADD_FAILURE records the problem without throwing, so the remaining cases still run. An
        // exception of another type isn't caught here and fails the test.
        try {
            scan(true, {});
            ADD_FAILURE() << "no failure";
        } catch (const ScanFailure& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Not a database at all.
    std::filesystem::remove_all(folder());
    // No builder runs for this case, and ofstream doesn't create missing folders.
    std::filesystem::create_directories(folder());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the scan starts.
    std::ofstream(db_path()) << "this is no database, only text long enough to have a header";
    EXPECT_THROW(scan(true, {}), ScanFailure);
    // User data without a blob is only read for tracks.
    std::filesystem::remove_all(folder());
    {
        LibraryBuilder b(db_path());
        b.add("mediaItemUserData", "other", std::nullopt);
    }
    EXPECT_NO_THROW(scan(true, {}));
}

// --- Read-only and concurrent use --------------------------------------------------------------

void add_one_track(LibraryBuilder& b, int n) {
    // A track needs both records. Different values of n give different keys and paths, so each
    // call with a new n raises the track count by one.
    b.add("mediaItems", key(n), djay_test::media_item_blob(key(n), {}));
    b.add("localMediaItemLocations", key(n), location(key(n), "file:///t/" + std::to_string(n)));
}

// Use it on results of an available library; the result for a missing one has no track_count to
// read.
std::int64_t track_count(const JsonValue& result) {
    return result.find("track_count")->as_integer();
}

TEST_F(DjayScan, LockedLibraryWaitsThenFails) {
    LibraryBuilder writer(db_path());
    add_one_track(writer, 0);
    // The exclusive lock keeps readers out, unlike the BEGIN IMMEDIATE of the write-ahead-log test
    // below. Row 1 stays uncommitted until the thread further down commits it.
    writer.exec("BEGIN EXCLUSIVE");
    add_one_track(writer, 1);

    const auto start = std::chrono::steady_clock::now();
    try {
        scan_library(test::context_over(home_), std::chrono::milliseconds(300));
        ADD_FAILURE() << "no failure";
    } catch (const ScanFailure& e) {
        EXPECT_STREQ(e.what(), "database is locked");
    }
    // The bound lies 50 ms below the requested wait to allow for timer slack. It proves that the
    // scan waited at all and did not fail at the first refusal.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));

    // A lock that ends within the busy wait only delays the scan.
    std::thread release([&] {
        // The writer is used by this thread alone until the join, so the two threads never share
        // the builder's connection at the same time.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        writer.exec("COMMIT");
    });
    JsonValue result;
    // The default wait has to outlast the 300 ms for which the lock is held. Catching exceptions
    // here also lets the join below run: destroying a thread that is still joinable would end the
    // whole test program.
    EXPECT_NO_THROW(result = scan_library(test::context_over(home_)));
    release.join();
    EXPECT_EQ(track_count(result), 2);
}

// djay running: its connection has committed rows in the WAL and an open write transaction. The
// scan sees what is committed, creates and changes nothing, and does not block the writer.
TEST_F(DjayScan, LibraryOpenForWritingInWalMode) {
    LibraryBuilder writer(db_path(), /*wal=*/true);
    // Without automatic checkpoints the committed rows stay in the "-wal" file, so a scan that
    // read the main file alone would miss them.
    writer.exec("PRAGMA wal_autocheckpoint=0");
    add_one_track(writer, 0);
    add_one_track(writer, 1);
    // This takes the write lock but lets readers in. Row 2 is written and not committed, hence the
    // count of 2 below.
    writer.exec("BEGIN IMMEDIATE");
    add_one_track(writer, 2);
    const auto before = folder_state();
    ASSERT_TRUE(before.contains("MediaLibrary.db-wal"));
    ASSERT_TRUE(before.contains("MediaLibrary.db-shm"));

    EXPECT_EQ(track_count(scan(true, {})), 2);
    const auto after = folder_state();
    // The "-shm" contents are left out of the comparison, because SQLite readers may update their
    // marks in that shared index. The equal file count below covers files added or removed.
    EXPECT_EQ(before.at("MediaLibrary.db"), after.at("MediaLibrary.db"));
    EXPECT_EQ(before.at("MediaLibrary.db-wal"), after.at("MediaLibrary.db-wal"));
    EXPECT_EQ(after.size(), before.size());

    // The commit would fail if the scan had left something that blocks the writer. Afterwards rows
    // 0 to 3 are all visible.
    EXPECT_NO_THROW(writer.exec("COMMIT"));
    add_one_track(writer, 3);
    EXPECT_EQ(track_count(scan(true, {})), 4);
}

// djay not running: a WAL-mode library alone in its folder is read without creating the "-wal"
// and "-shm" files that an ordinary read-only connection would add.
TEST_F(DjayScan, ClosedWalLibraryCreatesNothing) {
    {
        LibraryBuilder b(db_path(), /*wal=*/true);
        add_one_track(b, 0);
    }
    const auto before = folder_state();
    // Closing the last connection makes SQLite fold the log into the database and delete both side
    // files, so one file remains.
    ASSERT_EQ(before.size(), 1u);
    // This header byte guards the premise: if the library weren't in WAL mode, the checks below
    // would pass without testing anything.
    ASSERT_EQ(before.at("MediaLibrary.db")[18], 2);  // WAL mode
    EXPECT_EQ(track_count(scan(true, {})), 1);
    EXPECT_EQ(folder_state(), before);

    // The same with an empty leftover "-wal" file.
    std::ofstream(db_path().string() + "-wal").close();
    const auto with_empty_wal = folder_state();
    EXPECT_EQ(track_count(scan(true, {})), 1);
    EXPECT_EQ(folder_state(), with_empty_wal);

    // A rollback-journal library: nothing created either.
    std::filesystem::remove_all(folder());
    {
        LibraryBuilder b(db_path(), /*wal=*/false);
        add_one_track(b, 0);
    }
    const auto plain = folder_state();
    EXPECT_EQ(track_count(scan(true, {})), 1);
    EXPECT_EQ(folder_state(), plain);
}

// Something at the library's place that is not a file (a named pipe nobody writes to) fails the
// scan at once with a reason; it must not block the run.
TEST_F(DjayScan, NamedPipeAtTheLibraryFailsWithoutBlocking) {
    std::filesystem::create_directories(folder());
    ASSERT_EQ(::mkfifo(db_path().c_str(), 0600), 0);
    try {
        // With no busy wait, a delay could not be blamed on lock handling. Opening a pipe for
        // reading normally blocks until a writer appears, so the file type has to be checked
        // first.
        scan_library(test::context_over(home_), std::chrono::milliseconds(0));
        ADD_FAILURE() << "no failure";
    } catch (const ScanFailure& e) {
        EXPECT_NE(std::string(e.what()).find("pas un fichier ordinaire (tube nommé)"),
                  std::string::npos)
            << e.what();
    }
}

// A "-wal" file with committed changes but no "-shm" (djay stopped abruptly) can't be read without
// creating a file: the scan fails and leaves the folder as it was.
TEST_F(DjayScan, LeftoverWalWithoutShmFails) {
    // The source lies outside the library's folder, so its own side files don't show up in the
    // snapshots.
    const auto source = home_ / "source.db";
    LibraryBuilder writer(source, /*wal=*/true);
    writer.exec("PRAGMA wal_autocheckpoint=0");
    add_one_track(writer, 0);
    std::filesystem::create_directories(folder());
    std::filesystem::copy_file(source, db_path());
    // The copy is made while the writer is still open, since closing it would empty and remove the
    // log. The "-shm" file is left behind on purpose.
    std::filesystem::copy_file(source.string() + "-wal", db_path().string() + "-wal");
    const auto before = folder_state();
    // An empty log would be the harmless leftover of the previous WAL test, which scans normally,
    // so this has to hold for the expected failure to mean something.
    ASSERT_FALSE(before.at("MediaLibrary.db-wal").empty());
    EXPECT_THROW(scan(true, {}), ScanFailure);
    EXPECT_EQ(folder_state(), before);
}

}  // namespace
}  // namespace vorlo::djay
