// The rekordbox source: the database road, its track fields and playlists, and the fallback to
// the XML export.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../../tools/gen_rekordbox_cipher.h"
#include "core/track_id.h"
#include "rekordbox/rekordbox_test_support.h"
#include "scanners/rekordbox/database_scan.h"
#include "scanners/rekordbox/rekordbox.h"
#include "scanners/rekordbox/xml_export.h"

namespace vorlo::rekordbox {
namespace {

namespace rt = test::rekordbox;
using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Baseline row for the field cases: it sets only an ID and a path, so whatever a case adds is the
// one difference from a plain track. The path is moved in, since the parameter is already the
// function's own copy.
ContentRow row_with_path(std::string path = "/m/a.mp3") {
    ContentRow r;
    r.id = std::string("1");
    r.folder_path = std::move(path);
    return r;
}

// A field of the row's track record as the database road sends it.
JsonValue field_of(const ContentRow& row, const char* key, bool anonymize = false) {
    // Runs the conversion without a database: the row becomes a track record, goes into a
    // ResultBuilder together with its path, and is read back from the finished result. The
    // expected values are therefore those of the output, after the builder has dealt with id and
    // filename.
    ResultBuilder out(kResultShape, anonymize);
    out.add_track(track_from_content(row, 0), content_path(row));
    const JsonValue result = out.finish();
    // The value is returned by copy because result dies with this call. The lookup assumes that
    // the one row gave a track and that the key is there, so a nullptr expectation means a field
    // present with a null value, not a missing field.
    return *result.find("tracks")->as_array().at(0).find(key);
}

// Pins how each column is converted and which column wins when several could supply the same
// field. A new rule needs one more entry here, not a new test.
TEST(RekordboxDbFields, TableOfCases) {
    struct Case {
        const char* what;
        // Changes the baseline row in place; an empty lambda leaves the field absent.
        std::function<void(ContentRow&)> set;
        const char* key;
        JsonValue expected;
    };
    // The tempo cases fix the border between the two ways of storing it: values up to 400 are
    // taken as they are, larger ones are divided by 100. So 400 stays 400.0, 401 becomes 4.01 and
    // 12345 becomes 123.45, while 0 means no tempo and gives null. Text is accepted too, with
    // spaces around it: " 12000 " gives 120.0.
    const std::vector<Case> cases = {
        {"bpm in hundredths", [](ContentRow& r) { r.bpm = std::int64_t{12800}; }, "bpm", 128.0},
        {"bpm 12345", [](ContentRow& r) { r.bpm = std::int64_t{12345}; }, "bpm", 123.45},
        {"bpm plain", [](ContentRow& r) { r.bpm = std::int64_t{128}; }, "bpm", 128.0},
        {"bpm 400", [](ContentRow& r) { r.bpm = std::int64_t{400}; }, "bpm", 400.0},
        {"bpm 401", [](ContentRow& r) { r.bpm = std::int64_t{401}; }, "bpm", 4.01},
        {"bpm 0", [](ContentRow& r) { r.bpm = std::int64_t{0}; }, "bpm", nullptr},
        {"bpm text", [](ContentRow& r) { r.bpm = std::string(" 12000 "); }, "bpm", 120.0},
        {"bpm absent", [](ContentRow&) {}, "bpm", nullptr},
        {"year 0", [](ContentRow& r) { r.release_year = std::int64_t{0}; }, "year", nullptr},
        {"year 2019", [](ContentRow& r) { r.release_year = std::int64_t{2019}; }, "year", "2019"},
        {"year text", [](ContentRow& r) { r.release_year = std::string("1999"); }, "year", "1999"},
        {"plays 0 wins over PlayCount",
         [](ContentRow& r) {
             // A stored 0 is a real count, so the 7 must not replace it. A check for zero instead
             // of for absence would break this case.
             r.dj_play_count = std::int64_t{0};
             r.play_count = std::int64_t{7};
         },
         "plays", 0},
        {"plays falls back to PlayCount", [](ContentRow& r) { r.play_count = std::int64_t{7}; },
         "plays", 7},
        {"plays text", [](ContentRow& r) { r.dj_play_count = std::string("12"); }, "plays", 12},
        {"plays bad text does not fall back",
         [](ContentRow& r) {
             // The choice between the two columns is made on presence, before the text is
             // converted. "x" is present, so it is chosen, fails to convert and gives null
             // although PlayCount holds 7.
             r.dj_play_count = std::string("x");
             r.play_count = std::int64_t{7};
         },
         "plays", nullptr},
        {"key from Tonality when the key record has no name",
         [](ContentRow& r) {
             // For the key, a related record with an empty name counts as no answer and the search
             // goes on to Tonality. The genre cases below behave differently.
             r.key = RelatedRecord{std::string("")};
             r.tonality = std::string("Am");
         },
         "key", "Am"},
        {"key from the key record",
         [](ContentRow& r) {
             // With both filled in, the related record comes before Tonality. Together with the
             // next case the order is KeyName, key record, Tonality.
             r.key = RelatedRecord{std::string("Fm")};
             r.tonality = std::string("Am");
         },
         "key", "Fm"},
        {"KeyName first",
         [](ContentRow& r) {
             r.key_name = std::string("8A");
             r.key = RelatedRecord{std::string("Fm")};
         },
         "key", "8A"},
        {"no key", [](ContentRow& r) { r.key = RelatedRecord{}; }, "key", nullptr},
        {"artist record without a name", [](ContentRow& r) { r.artist = RelatedRecord{}; },
         "artist", nullptr},
        {"artist", [](ContentRow& r) { r.artist = RelatedRecord{std::string("X")}; }, "artist",
         "X"},
        {"genre record wins over a plain value",
         [](ContentRow& r) {
             // Unlike the key, a genre record that exists settles the matter even with an empty
             // name: the result is null and "Plain" is not used.
             r.genre = RelatedRecord{std::string("")};
             r.genre_value = std::string("Plain");
         },
         "genre", nullptr},
        {"plain genre", [](ContentRow& r) { r.genre_value = std::string("Plain"); }, "genre",
         "Plain"},
        {"title absent", [](ContentRow&) {}, "title", ""},
        {"title number", [](ContentRow& r) { r.title = std::int64_t{42}; }, "title", "42"},
        {"duration", [](ContentRow& r) { r.length = std::int64_t{245}; }, "duration", 245},
        {"duration float", [](ContentRow& r) { r.length = 245.9; }, "duration", 245},
        {"bitrate", [](ContentRow& r) { r.bit_rate = std::int64_t{320}; }, "bitrate", 320},
        {"rating", [](ContentRow& r) { r.rating = std::int64_t{0}; }, "rating", 0},
        {"path from FileNameL",
         [](ContentRow& r) {
             // An empty FolderPath is treated like an absent one. The id is then the hash of the
             // bare FileNameL, here "b.mp3", with no folder put before it.
             r.folder_path = std::string("");
             r.file_name_l = std::string("b.mp3");
         },
         "id", hash_path("b.mp3")},
        {"filename from FileNameL",
         [](ContentRow& r) {
             // The same fallback with the field absent instead of empty, seen this time through
             // the filename.
             r.folder_path = {};
             r.file_name_l = std::string("b.mp3");
         },
         "filename", "b.mp3"},
        {"filename past a trailing slash",
         [](ContentRow& r) { r.folder_path = std::string("/x/y/"); }, "filename", "y"},
    };
    for (const Case& c : cases) {
        // A fresh row for each case, so that no value set by one case leaks into the next.
        ContentRow row = row_with_path();
        c.set(row);
        EXPECT_EQ(field_of(row, c.key), c.expected) << c.what;
    }
    // With neither FolderPath nor FileNameL the path is an empty string, which is how the scan
    // below recognizes a row to leave out.
    EXPECT_EQ(content_path(ContentRow{}), "");
}

// The id is that of FolderPath as stored; the filename its last part, which an anonymous run
// cuts at "\" too (a library made on Windows).
TEST(RekordboxDbFields, IdAndFilenameOfThePath) {
    // Each path is checked in both modes. The backslash path shows the difference: a plain run
    // cuts at "/" alone and keeps the whole string as the name, an anonymous one gives "x.mp3". In
    // the last path the trailing slash is passed over for the name, so both modes give "y.mp3",
    // but it still takes part in the hashed id.
    const struct {
        std::string path;
        const char* named;
        const char* anonymous;
    } cases[] = {
        {"/Users/dj/Music/A B.mp3", "A B.mp3", "A B.mp3"},
        {"C:/Users/dj/Music/x.mp3", "x.mp3", "x.mp3"},
        {"C:\\Users\\dj\\Music\\x.mp3", "C:\\Users\\dj\\Music\\x.mp3", "x.mp3"},
        {"/Volumes/USB/Crates\\Old/y.mp3/", "y.mp3", "y.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ContentRow row = row_with_path(c.path);
        // The id must not depend on the anonymous flag, otherwise the same file would get two
        // identities in two runs.
        EXPECT_EQ(field_of(row, "id", false), JsonValue(hash_path(c.path)));
        EXPECT_EQ(field_of(row, "id", true), JsonValue(hash_path(c.path)));
        EXPECT_EQ(field_of(row, "filename", false), JsonValue(c.named));
        EXPECT_EQ(field_of(row, "filename", true), JsonValue(c.anonymous));
    }
}

// Rows handed over by a test, with failures on demand.
class FakeRows : public LibraryRows {
  public:
    // The order of this vector is the order of the tracks in the result; the assertions below
    // index tracks by it.
    std::vector<ContentRow> contents;
    // Keyed by the ID as text, as are the songs below, so an integer ID 6 finds the entry stored
    // under "6".
    std::map<std::string, std::vector<PositionMarkRow>> marks;
    std::vector<PlaylistRow> lists;
    std::map<std::string, std::vector<PlaylistSongRow>> songs;
    // When set, each request for marks throws, while tracks and playlists keep working.
    bool fail_marks = false;

    ContentRows content_rows() override { return {contents.begin(), contents.end()}; }
    std::vector<PositionMarkRow> position_marks(const FieldValue& id) override {
        if (fail_marks) throw std::runtime_error("marks");
        // An ID without an entry gets an empty list, because operator[] creates one. Tests need to
        // fill in only the tracks that have marks.
        return marks[text_of(id)];
    }
    std::vector<PlaylistRow> playlists() override { return lists; }
    std::vector<PlaylistSongRow> playlist_songs(const FieldValue& id) override {
        return songs[text_of(id)];
    }
    // Compares IDs as text and returns the first match. An unknown ID gives nullopt instead of an
    // error, which is how a playlist entry pointing to a vanished track is played out.
    std::optional<ContentRow> content_by_id(const FieldValue& id) override {
        for (const ContentRow& c : contents)
            if (text_of(c.id) == text_of(id)) return c;
        return std::nullopt;
    }
};

// A row with a chosen ID as well as a path, for the tests in which playlists and marks refer to
// tracks by ID.
ContentRow content(const std::string& id, const std::string& path) {
    ContentRow r;
    r.id = id;
    r.folder_path = path;
    return r;
}

// Drives the scan over FakeRows, so that odd rows, failing marks and progress calls can be
// arranged without building a database.
TEST(RekordboxDbRoad, PlaylistsCuesAndProgress) {
    FakeRows rows;
    // 250 rows are enough for progress to be due at 0, 100 and 200. Row 100 is the one given an
    // empty path, which shows that a row left out also leaves out its progress call.
    for (int i = 0; i < 250; ++i)
        rows.contents.push_back(
            content(std::to_string(i), i == 100 ? "" : "/m/" + std::to_string(i)));
    rows.contents[3].id = {};  // no ID: no marks asked, 0 cues
    // Four marks for the first track, of which two count as cues: n_cues is expected to be 2
    // below. The count thus depends on the value in each mark and not on the number of marks.
    rows.marks["0"] = {{std::int64_t{0}}, {std::int64_t{4}}, {std::int64_t{0}}, {FieldValue{}}};
    // Six playlists of which three survive: "Set", the unnamed p2 and the one with ID 6. The
    // others drop out for having no ID, only a track without a path, or no songs at all.
    rows.lists = {{std::string("p1"), std::string("Set")},
                  {std::string("p2"), FieldValue{}},
                  {FieldValue{}, std::string("No ID")},
                  {std::string("p4"), std::string("Only pathless")},
                  {std::string("p5"), std::string("Empty")},
                  {std::int64_t{6}, std::string("")}};
    // Entries without an ID or with an unknown one are dropped, while order and repeats are kept:
    // 2, none, missing, 1, 2 becomes the tracks 2, 1, 2.
    rows.songs["p1"] = {{std::string("2")},
                        {FieldValue{}},
                        {std::string("missing")},
                        {std::string("1")},
                        {std::string("2")}};
    rows.songs["p2"] = {{std::string("5")}};
    rows.songs["p4"] = {{std::string("100")}};
    rows.songs["6"] = {{std::string("7")}};
    Calls calls;
    // The home folder in the context does not matter here, since the rows come from the fake; the
    // context serves to pass the anonymous flag and the progress callback.
    const JsonValue r = scan_database_rows(
        rows, test::context_over("/nowhere", true, [&](std::int64_t d, std::int64_t t) {
            calls.emplace_back(d, t);
        }));

    EXPECT_EQ(*r.find("method"), JsonValue("db"));
    EXPECT_EQ(*r.find("track_count"), JsonValue(249));  // the row without a path gives nothing
    // Index 100 is skipped: no call there.
    EXPECT_EQ(calls, (Calls{{0, 250}, {200, 250}}));
    const auto& tracks = r.find("tracks")->as_array();
    EXPECT_EQ(*tracks[0].find("n_cues"), JsonValue(2));
    // Row 3 is still at index 3, because the first row left out is number 100; after that, row and
    // track indexes differ by one.
    EXPECT_EQ(*tracks[3].find("n_cues"), JsonValue(0));

    const auto& lists = r.find("playlists")->as_array();
    // An assertion that stops the test, since the lines after it index into the list.
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(*lists[0].find("name"), JsonValue("Set"));
    EXPECT_EQ(*lists[0].find("track_ids"),
              JsonValue(JsonValue::Array{hash_path("/m/2"), hash_path("/m/1"), hash_path("/m/2")}));
    EXPECT_EQ(*lists[1].find("name"), JsonValue("p2"));  // named by its ID
    EXPECT_EQ(*lists[2].find("name"), JsonValue(""));    // an empty Name stays
    EXPECT_EQ(*lists[2].find("track_ids"), JsonValue(JsonValue::Array{hash_path("/m/7")}));

    // A failure while asking for marks gives 0 cues and keeps the track; the report counts the
    // tracks whose marks were asked for (not the one without an ID), and the result is the one
    // of a run without a report.
    rows.fail_marks = true;
    RunReport report;
    const JsonValue no_marks =
        scan_database_rows(rows, test::context_over("/nowhere", true, {}, &report));
    EXPECT_EQ(*no_marks.find("track_count"), JsonValue(249));
    EXPECT_EQ(*no_marks.find("tracks")->as_array()[0].find("n_cues"), JsonValue(0));
    // 250 rows less the one without an ID and the one without a path leaves 248 failed requests,
    // summed up under a single message.
    EXPECT_EQ(report.count("rekordbox", "tracks whose cue points could not be read"), 248);
    EXPECT_EQ(no_marks, scan_database_rows(rows, {}));
}

// The tables of a library, without its playlist tables: reading one fails after its tracks.
constexpr const char* kTablesWithoutPlaylists = R"(
    CREATE TABLE djmdArtist (ID, Name, rb_local_deleted);
    CREATE TABLE djmdAlbum (ID, Name, rb_local_deleted);
    CREATE TABLE djmdGenre (ID, Name, rb_local_deleted);
    CREATE TABLE djmdKey (ID, ScaleName, rb_local_deleted);
    CREATE TABLE djmdContent (ID, FolderPath, FileNameL, Title, ArtistID, AlbumID, GenreID,
      KeyID, BPM, Length, BitRate, Rating, ReleaseYear, DJPlayCount, rb_local_deleted);
    CREATE TABLE djmdCue (ContentID, OutMsec, rb_local_deleted);
)";

// A failure half-way drops the database result; the export's result comes instead, its progress
// starts again from 0, and the report says why the database was not used.
TEST(RekordboxScan, FailureHalfWayFallsBackToTheExportAndSaysWhy) {
    // Uses a real encrypted file instead of the fake rows, so the error comes from the query
    // itself and passes through the whole scan.
    rt::TempHome home;
    rt::write_file(home.path() / "Music/rekordbox.xml",
                   "<DJ_PLAYLISTS><COLLECTION><TRACK Location=\"x.mp3\"/></COLLECTION>"
                   "</DJ_PLAYLISTS>");
    // Two tracks are inserted so that the database road has something to report before it reaches
    // the missing playlist table.
    const std::string plain = gen_rekordbox::plain_image(
        std::string(kTablesWithoutPlaylists) +
        "INSERT INTO djmdContent (ID, FolderPath, rb_local_deleted) VALUES ('1', '/a.mp3', 0);"
        "INSERT INTO djmdContent (ID, FolderPath, rb_local_deleted) VALUES ('2', '/b.mp3', 0);");
    // The same salt goes to derive_keys and to encrypt; with two different ones the file would not
    // match the keys it was written with.
    const std::string salt = "0123456789abcdef";
    rt::write_file(
        home.database(),
        gen_rekordbox::encrypt(plain, gen_rekordbox::derive_keys(rt::kPassphrase, salt), salt));
    Calls calls;
    RunReport report;
    const JsonValue r = scan(home.context(
        true, [&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); }, &report));
    EXPECT_EQ(*r.find("method"), JsonValue("xml"));
    EXPECT_EQ(*r.find("track_count"), JsonValue(1));
    // The first pair comes from the two database rows, the second from the single track of the
    // export. Progress already reported is not taken back, so a caller must accept a restart with
    // another total.
    EXPECT_EQ(calls, (Calls{{0, 2}, {0, 1}}));
    EXPECT_EQ(report.text(),
              "rekordbox: database not used (cannot prepare a query: no such table: "
              "djmdPlaylist); read the XML export instead\n");

    // A file that is no library database at all leads to the export as well.
    rt::write_file(home.database(), "not a database");
    // A new report, so that the single line expected below belongs to this scan alone. The 14
    // bytes in the message are the length of "not a database".
    RunReport garbage;
    EXPECT_EQ(*scan(home.context(true, {}, &garbage)).find("method"), JsonValue("xml"));
    EXPECT_EQ(garbage.lines_of("rekordbox").size(), 1u);
    EXPECT_NE(garbage.text().find("illisible comme « base master.db de rekordbox » : sa taille "
                                  "(14 octets) n'est pas un nombre entier de pages"),
              std::string::npos)
        << garbage.text();

    // Without an export either, the report says so.
    std::filesystem::remove(home.path() / "Music/rekordbox.xml");
    // The unreadable database is still in place and only the export is gone, so the result equals
    // that of an empty home while the report still holds the reason.
    RunReport neither;
    EXPECT_EQ(scan(home.context(true, {}, &neither)), not_available_result());
    EXPECT_NE(neither.text().find("); no readable XML export either\n"), std::string::npos)
        << neither.text();
}

// The committed library (WAL included) through the home folder.
TEST(RekordboxScan, ReadsTheLibraryDatabaseUnderHome) {
    rt::TempHome home;
    std::filesystem::create_directories(home.database().parent_path());
    std::filesystem::copy_file(rt::data_dir() / "library.db", home.database());
    std::filesystem::path wal = home.database();
    // Appending with += gives "master.db-wal" next to the database, the name under which SQLite
    // expects its log. The / operator would make it a file inside a folder called master.db.
    wal += "-wal";
    std::filesystem::copy_file(rt::data_dir() / "library.db-wal", wal);
    // A decoy: if the scan turned to the export, the method checked below would not be "db".
    rt::write_file(home.path() / "Music/rekordbox.xml", "<not read/>");

    const JsonValue r = scan(home.context());
    ASSERT_EQ(*r.find("method"), JsonValue("db"));
    EXPECT_EQ(*r.find("source"), JsonValue("rekordbox"));
    EXPECT_EQ(*r.find("track_count"), JsonValue(3));
    const auto& tracks = r.find("tracks")->as_array();
    // Whole records are compared, so a field that is added, dropped or renamed fails here as well
    // as a wrong value.
    const JsonValue expected_c1 = JsonValue::object({{"id", hash_path("/Music/One.mp3")},
                                                     {"filename", "One.mp3"},
                                                     {"title", "One (second edit)"},
                                                     {"artist", "Artist One"},
                                                     {"album", "Album One"},
                                                     {"genre", "House"},
                                                     {"year", "2019"},
                                                     {"bpm", 128.0},
                                                     {"key", "Am"},
                                                     {"duration", 245},
                                                     {"bitrate", 320},
                                                     {"plays", 4},
                                                     {"rating", 3},
                                                     {"n_cues", 2}});
    EXPECT_EQ(tracks[0], expected_c1);
    // The sparse counterpart: text fields without a value come out as null, while plays and rating
    // keep their stored 0. The id is the hash of the bare name "Two.mp3".
    const JsonValue expected_c2 = JsonValue::object({{"id", hash_path("Two.mp3")},
                                                     {"filename", "Two.mp3"},
                                                     {"title", "Two"},
                                                     {"artist", nullptr},
                                                     {"album", nullptr},
                                                     {"genre", nullptr},
                                                     {"year", nullptr},
                                                     {"bpm", 123.45},
                                                     {"key", nullptr},
                                                     {"duration", 300},
                                                     {"bitrate", 1411},
                                                     {"plays", 0},
                                                     {"rating", 0},
                                                     {"n_cues", 0}});
    EXPECT_EQ(tracks[1], expected_c2);
    EXPECT_EQ(*tracks[2].find("title"), JsonValue("Four"));
    // No play count gives null, in contrast to the 0 of the track before it.
    EXPECT_EQ(*tracks[2].find("plays"), JsonValue(nullptr));

    // "Folder" has no songs and "Only gone" only a deleted track: no records.
    const JsonValue expected_lists = JsonValue(JsonValue::Array{JsonValue::object(
        {{"name", "Set"},
         {"track_ids", JsonValue::Array{hash_path("/Music/One.mp3"), hash_path("Two.mp3"),
                                        hash_path("/Music/Four.mp3")}}})});
    EXPECT_EQ(*r.find("playlists"), expected_lists);
    EXPECT_EQ(scan(home.context(false)), r);  // the anonymous flag changes nothing
}

// The steps share one home folder and depend on their order: the export stays in place throughout
// while the database file is overwritten, so the method alone tells which road was taken.
TEST(RekordboxScan, DatabaseFailuresFallBackToTheExport) {
    rt::TempHome home;
    EXPECT_EQ(scan(home.context()), not_available_result());  // neither database nor export

    const std::string export_doc =
        "<DJ_PLAYLISTS><COLLECTION><TRACK Location=\"x.mp3\"/></COLLECTION></DJ_PLAYLISTS>";
    // The export lies under Documents here and under Music in the other tests; both places are
    // searched.
    rt::write_file(home.path() / "Documents/rekordbox.xml", export_doc);
    EXPECT_EQ(*scan(home.context()).find("method"), JsonValue("xml"));  // no database

    // A library missing its playlist table fails after its tracks were read.
    const std::string salt = "0123456789abcdef";
    const std::string plain = gen_rekordbox::plain_image(
        std::string(kTablesWithoutPlaylists) +
        "INSERT INTO djmdContent (ID, FolderPath, rb_local_deleted) VALUES ('1', '/a.mp3', 0);"
        "INSERT INTO djmdContent (ID, FolderPath, rb_local_deleted) VALUES ('2', '/b.mp3', 0);");
    // Kept for reuse: the incomplete, the complete and the damaged library are all written with
    // these keys and this salt, so they differ in content and not in encryption.
    const gen_rekordbox::Keys keys = gen_rekordbox::derive_keys(rt::kPassphrase, salt);
    rt::write_file(home.database(), gen_rekordbox::encrypt(plain, keys, salt));
    Calls calls;
    const JsonValue r =
        scan(home.context(true, [&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); }));
    EXPECT_EQ(*r.find("method"), JsonValue("xml"));
    EXPECT_EQ(*r.find("track_count"), JsonValue(1));
    EXPECT_EQ(calls, (Calls{{0, 2}, {0, 1}}));

    // The same library with its playlists reads from the database; the passphrase setting
    // replaces the built-in one.
    const std::string complete = gen_rekordbox::plain_image(
        std::string(kTablesWithoutPlaylists) +
        "CREATE TABLE djmdPlaylist (ID, Name, rb_local_deleted);"
        "CREATE TABLE djmdSongPlaylist (PlaylistID, ContentID, TrackNo, rb_local_deleted);"
        "INSERT INTO djmdContent (ID, FolderPath, rb_local_deleted) VALUES ('1', '/a.mp3', 0);");
    // Replaces the incomplete library. With the two playlist tables present, even empty, the
    // database road gets to its end.
    rt::write_file(home.database(), gen_rekordbox::encrypt(complete, keys, salt));
    EXPECT_EQ(*scan(home.context()).find("method"), JsonValue("db"));
    {
        // The file is readable with the built-in passphrase, so falling back to the export shows
        // that the setting takes its place and is not tried in addition to it. The block limits
        // the override to this one scan.
        rt::ScopedEnv key("VORLO_REKORDBOX_KEY", std::string("another passphrase"));
        EXPECT_EQ(*scan(home.context()).find("method"), JsonValue("xml"));
    }
    const std::string own_salt = "fedcba9876543210";
    // The reverse case: a library written with another passphrase cannot be opened with the
    // built-in one, and the same file is read once the variable supplies the right one.
    rt::write_file(home.database(), gen_rekordbox::encrypt(complete, "my own key", own_salt));
    EXPECT_EQ(*scan(home.context()).find("method"), JsonValue("xml"));
    {
        rt::ScopedEnv key("VORLO_REKORDBOX_KEY", std::string("my own key"));
        EXPECT_EQ(*scan(home.context()).find("method"), JsonValue("db"));
    }

    // A damaged library falls back too.
    std::string damaged = gen_rekordbox::encrypt(complete, keys, salt);
    // Offset 4106 lies in the second 4096-byte page. Flipping one bit there leaves the file size
    // and the first page intact, so the failure comes from the page's own check.
    damaged[4096 + 10] = static_cast<char>(damaged[4096 + 10] ^ 0x40);
    rt::write_file(home.database(), damaged);
    EXPECT_EQ(*scan(home.context()).find("method"), JsonValue("xml"));
}

// A library that is there but could not be read is told to the run report with the reason in the
// user's words; a library read, by either road, or absent, is not.
TEST(RekordboxScan, AnUnreadableLibraryIsToldWithItsReason) {
    const std::string library = rt::read_file(rt::data_dir() / "library.db");
    // Returns a fresh copy of the library with one bit changed. Pages are counted from 1 as in the
    // messages: page 12 means byte 11 * 4096 + 100 = 45156.
    const auto flipped = [&](std::size_t page) {
        std::string bytes = library;
        bytes[(page - 1) * 4096 + 100] = static_cast<char>(bytes[(page - 1) * 4096 + 100] ^ 1);
        return bytes;
    };
    const std::string good_export =
        "<DJ_PLAYLISTS><COLLECTION><TRACK Location=\"x.mp3\"/></COLLECTION></DJ_PLAYLISTS>";
    // The reasons are compared word for word, since users read them. The shortened file has 3 *
    // 4096 + 100 = 12388 bytes, the number in its message. A damaged database beside a good export
    // tells nothing, because the library was read after all.
    const struct {
        const char* name;
        std::string database;  // empty: none
        std::string xml;       // empty: none
        std::string reason;    // empty: nothing told
    } cases[] = {
        {"a flipped bit on page 12, no export", flipped(12), "",
         "base illisible (la page 12 ne passe pas le contrôle d'authenticité) et aucun export XML"},
        {"a flipped bit on page 1, no export", flipped(1), "",
         "base illisible (la page 1 ne passe pas le contrôle d'authenticité (ce n'est pas une base "
         "rekordbox, ou elle est abîmée)) et aucun export XML"},
        {"cut short, no export", library.substr(0, 4096 * 3 + 100), "",
         "base illisible (sa taille (12388 octets) n'est pas un nombre entier de pages de 4096 "
         "octets) et aucun export XML"},
        {"damaged, and a malformed export", flipped(3), "<DJ_PLAYLISTS><COLLECTION>",
         "base illisible (la page 3 ne passe pas le contrôle d'authenticité) et export XML "
         "illisible ("},
        {"no database, an export that is not XML", "", "DJ_PLAYLISTS",
         "export XML illisible (ne commence pas par « < » comme un document XML (octet 44 à la "
         "position 0))"},
        {"damaged, and a good export", flipped(3), good_export, ""},
        {"a good library", library, "", ""},
        {"nothing", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home folder per case, so no file from an earlier case can supply a database or an
        // export.
        rt::TempHome home;
        // An empty string means that the file is not created at all, which is different from a
        // file with no content.
        if (!c.database.empty()) rt::write_file(home.database(), c.database);
        if (!c.xml.empty()) rt::write_file(home.path() / "Music" / "rekordbox.xml", c.xml);
        RunReport report;
        (void)scan(home.context(true, {}, &report));
        const std::string told = report.unreadable_library_reason("rekordbox");
        if (c.reason.empty()) {
            EXPECT_EQ(told, "") << report.text();
        } else {
            // Only the beginning is compared, as long as the expected text. That lets the
            // malformed export case stop at the opening bracket and leave the parser's own wording
            // open.
            EXPECT_EQ(told.substr(0, c.reason.size()), c.reason) << told;
        }
    }
}

// The real rekordbox 6 library under a home folder.
TEST(RekordboxScan, RealLibrary) {
    // Skips the test when the shared fixture is not there, so a checkout without it still passes.
    VORLO_SKIP_WITHOUT_FIXTURES("rekordbox/rb6_master_locked.db");
    rt::TempHome home;
    std::filesystem::create_directories(home.database().parent_path());
    std::filesystem::copy_file(test::shared_fixtures() / "rekordbox" / "rb6_master_locked.db",
                               home.database());
    const JsonValue r = scan(home.context());
    ASSERT_EQ(*r.find("method"), JsonValue("db"));
    EXPECT_EQ(*r.find("track_count"), JsonValue(6));
    const JsonValue& demo = r.find("tracks")->as_array().at(4);
    // The path was stored on Windows but with forward slashes, and it is hashed exactly like that,
    // drive letter included.
    EXPECT_EQ(*demo.find("id"),
              JsonValue(hash_path("C:/Users/dylan/Music/PioneerDJ/Demo Tracks/Demo Track 1.mp3")));
    EXPECT_EQ(*demo.find("filename"), JsonValue("Demo Track 1.mp3"));
    EXPECT_EQ(*demo.find("artist"), JsonValue("Loopmasters"));
    EXPECT_EQ(*demo.find("bpm"), JsonValue(128.0));
    EXPECT_EQ(*demo.find("duration"), JsonValue(172));
    EXPECT_EQ(*demo.find("year"), JsonValue(nullptr));
    // The first track of this library has no usable tempo, the real-data counterpart of the null
    // cases in the table.
    EXPECT_EQ(*r.find("tracks")->as_array().at(0).find("bpm"), JsonValue(nullptr));
    // Both playlists are empty: no records.
    EXPECT_EQ(*r.find("playlists"), JsonValue(JsonValue::Array{}));
}

// The real rekordbox 6 library and an export made by rekordbox 6, both on Windows: the two roads
// name the same six files alike, and each id is that of the path as the database stores it.
TEST(RekordboxScan, RealLibraryAndExportNameFilesAlike) {
    // Both files are needed, since the test compares one with the other.
    VORLO_SKIP_WITHOUT_FIXTURES("rekordbox/rb6_master_unlocked.db");
    VORLO_SKIP_WITHOUT_FIXTURES("rekordbox/rb6_database.xml");
    const auto dir = test::shared_fixtures() / "rekordbox";
    const std::string plain = rt::read_file(dir / "rb6_master_unlocked.db");
    // The image is sized first and then filled with exactly that many bytes. It is moved into the
    // database object afterwards, so it must not be used again here. Nothing is decrypted on this
    // road.
    PlainImage image(plain.size());
    std::memcpy(image.data(), plain.data(), plain.size());
    const std::unique_ptr<LibraryDatabase> library =
        LibraryDatabase::from_plain_image(std::move(image));
    // The scan is called directly on the opened library, without a home folder, so a failure
    // surfaces here instead of turning into a fallback.
    const JsonValue db = scan_database_rows(*library, {});
    const JsonValue xml = read_xml_export(rt::read_file(dir / "rb6_database.xml"), {});
    ASSERT_EQ(*db.find("method"), JsonValue("db"));
    ASSERT_EQ(*xml.find("method"), JsonValue("xml"));

    // The file name a track's id stands for, on each road.
    const auto names_by_id = [](const JsonValue& result) {
        // emplace keeps the first entry for an id, so the size of 6 checked below also shows that
        // the six tracks have distinct ids.
        std::map<std::string, std::string> names;
        for (const JsonValue& t : result.find("tracks")->as_array())
            names.emplace(t.find("id")->as_text(), t.find("filename")->as_text());
        return names;
    };
    const auto sorted_names = [](const std::map<std::string, std::string>& by_id) {
        // The map is ordered by id, and the ids differ between the two roads, so the names are
        // sorted on their own. A multiset keeps a name that two files share, which a set would
        // merge.
        std::multiset<std::string> names;
        for (const auto& [id, name] : by_id)
            names.insert(name);
        return names;
    };
    const auto from_db = names_by_id(db), from_xml = names_by_id(xml);
    ASSERT_EQ(from_db.size(), 6u);
    EXPECT_EQ(sorted_names(from_db), sorted_names(from_xml));
    // The two libraries keep their music in different folders ("C:/Users/dylan/Music" and
    // "C:/Music"): the ids are those of each one's paths.
    for (const char* name : {"Demo Tracks/Demo Track 1.mp3", "Demo Tracks/Demo Track 2.mp3",
                             "Sampler/OSC_SAMPLER/PRESET ONESHOT/HORN.wav"}) {
        // The same relative path under each library's own root gives two different ids; they are
        // the keys for finding the same file on both roads.
        const std::string in_db = hash_path(std::string("C:/Users/dylan/Music/PioneerDJ/") + name);
        const std::string in_xml = hash_path(std::string("C:/Music/PioneerDJ/") + name);
        // Checked before at() is used, which would otherwise throw on a missing id without saying
        // which file it was.
        ASSERT_TRUE(from_db.count(in_db)) << name;
        ASSERT_TRUE(from_xml.count(in_xml)) << name;
        EXPECT_EQ(from_db.at(in_db), from_xml.at(in_xml)) << name;
    }
}

}  // namespace
}  // namespace vorlo::rekordbox
