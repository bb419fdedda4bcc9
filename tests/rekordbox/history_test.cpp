// rekordbox's play history as mix sessions: play times, the sessions of history rows, and the
// history tables of encrypted libraries written by the test-side encryptor (a WAL commit among
// them), of the committed library without them and of the real rekordbox 6 file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../tools/gen_rekordbox_library.h"
#include "core/run_report.h"
#include "core/track_id.h"
#include "rekordbox/rekordbox_test_support.h"
#include "scanners/rekordbox/database_scan.h"
#include "scanners/rekordbox/history.h"
#include "scanners/rekordbox/library_database.h"
#include "scanners/rekordbox/rekordbox.h"
#include "scanners/rekordbox/xml_export.h"

namespace vorlo::rekordbox {
namespace {

namespace rt = test::rekordbox;
namespace gen = gen_rekordbox;

TEST(RekordboxPlayedTime, TableOfTexts) {
    const struct {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"2024-03-01 22:13:45.123 +00:00", 1709331225},
        {"2022-04-09 21:37:43.710 +00:00", 1649540263},
        {"2024-03-01 22:13:45 +00:00", 1709331225},
        {"2024-03-01 22:13:45", 1709331225},
        {"2024-03-01T22:13:45Z", 1709331225},
        {"2024-03-01 22:13:45.999999", 1709331225},  // fractions dropped, not rounded
        {"  2024-03-01 22:13:45.1+00:00 ", 1709331225},
        {"2024-03-01 23:13:45.123 +01:00", 1709331225},
        {"2024-03-01 23:13:45 +0100", 1709331225},
        {"2024-03-02 00:13:45 +02", 1709331225},
        {"2024-03-01 17:43:45 -04:30", 1709331225},
        {"2024-02-29 00:00:00", 1709164800},
        {"1970-01-01 00:00:00", 0},
        {"1969-12-31 23:59:59", -1},
        {"2023-02-29 00:00:00", std::nullopt},
        {"2024-13-01 00:00:00", std::nullopt},
        {"2024-03-01 24:00:00", std::nullopt},
        {"2024-03-01", std::nullopt},
        {"2024-03-01 22:13", std::nullopt},
        {"2024-3-1 22:13:45", std::nullopt},
        {"2024-03-01 22:13:45.", std::nullopt},
        {"2024-03-01 22:13:45 +00:", std::nullopt},
        {"2024-03-01 22:13:45 +25:00", std::nullopt},
        {"2024-03-01 22:13:45 CET", std::nullopt},
        {"2024-03-01 22:13:45 +00:00 x", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(played_time(c.text), c.seconds) << c.text;
}

ContentRow content(const char* id, const char* path, const char* title, const char* artist) {
    ContentRow r;
    r.id = std::string(id);
    r.folder_path = std::string(path);
    if (title != nullptr) r.title = std::string(title);
    if (artist != nullptr) r.artist = RelatedRecord{std::string(artist)};
    return r;
}

JsonValue entry(const std::string& path, const std::string& filename, JsonValue title,
                JsonValue artist, std::int64_t played_at, std::int64_t position) {
    return JsonValue::object({{"id", hash_path(path)},
                              {"filename", filename},
                              {"title", std::move(title)},
                              {"artist", std::move(artist)},
                              {"played_at", played_at},
                              {"position", position}});
}

JsonValue session(const std::string& name, const std::string& date, JsonValue::Array entries) {
    const auto n = static_cast<std::int64_t>(entries.size());
    return JsonValue::object({{"session_file", name},
                              {"date", date},
                              {"track_count", n},
                              {"tracks", JsonValue(std::move(entries))}});
}

// The sessions of history rows as the result sends them.
JsonValue::Array sessions_of(const HistoryRows& rows, const ContentFinder& find, bool anonymize,
                             RunReport* report) {
    ResultBuilder out(kResultShape, anonymize);
    history_sessions(rows, find, out, report);
    JsonValue result = out.finish();
    return std::move(result.find("sessions")->as_array());
}

// Rows as the reader hands them over (deleted rows already left out).
TEST(RekordboxHistorySessions, FromRows) {
    const std::map<std::string, ContentRow> contents = {
        {"1", content("1", "/Music/One.mp3", "One", "Artist One")},
        {"2", content("2", "/Music/Two.mp3", nullptr, nullptr)},
        {"3", content("3", "", "No path", nullptr)},
    };
    const auto find = [&](const FieldValue& id) -> const ContentRow* {
        const auto it = contents.find(text_of(id));
        return it == contents.end() ? nullptr : &it->second;
    };
    const auto s = [](const char* v) { return FieldValue(std::string(v)); };
    HistoryRows rows;
    rows.lists = {
        {s("10"), s("Late"), std::int64_t{0}, s("2024-03-01")},
        {s("9"), s("Early"), {}, s("2024-03-01")},  // ID 9 before ID 10
        {s("1"), s("Next day"), std::int64_t{0}, s("2024-03-02")},
        {s("2"), s("A folder"), std::int64_t{1}, s("2024-02-01")},
        {s("3"), {}, std::int64_t{0}, s("2024-02-02")},  // named by its ID
        {s("4"), s("Nothing resolves"), std::int64_t{0}, s("2024-02-03")},
        {{}, s("No ID"), std::int64_t{0}, s("2024-01-01")},
    };
    rows.songs = {
        {s("10"), s("2"), std::int64_t{2}, s("2024-03-01 23:00:00 +00:00")},
        {s("10"), s("1"), std::int64_t{1}, s("2024-03-01 22:13:45.123 +00:00")},
        {s("10"), s("404"), std::int64_t{3}, s("2024-03-01 23:05:00")},  // content gone
        {s("10"), s("3"), std::int64_t{4}, s("2024-03-01 23:10:00")},    // content without path
        {s("10"), s("1"), std::int64_t{5}, s("late last night")},
        {s("10"), s("2"), std::int64_t{5}, std::int64_t{1709330000}},  // a number, not a text
        {s("9"), s("2"), {}, s("2024-02-29 23:59:59.999")},
        {s("1"), {}, std::int64_t{1}, s("2024-03-02 00:00:00")},  // no ContentID
        {s("1"), s("1"), std::int64_t{2}, s("2024-03-02 00:10:00")},
        {s("2"), s("1"), std::int64_t{1}, s("2024-02-01 20:00:00")},
        {s("3"), s("2"), std::int64_t{1}, s("2024-02-02 20:00:00")},
        {s("4"), s("3"), std::int64_t{1}, s("2024-02-03 20:00:00")},
    };
    const JsonValue::Array expected = {
        session("3", "2024-02-02",
                {entry("/Music/Two.mp3", "Two.mp3", "", nullptr, 1706904000, 0)}),
        session("Early", "2024-02-29",
                {entry("/Music/Two.mp3", "Two.mp3", "", nullptr, 1709251199, 0)}),
        session("Late", "2024-03-01",
                {entry("/Music/One.mp3", "One.mp3", "One", "Artist One", 1709331225, 0),
                 entry("/Music/Two.mp3", "Two.mp3", "", nullptr, 1709334000, 1),
                 entry("/Music/One.mp3", "One.mp3", "One", "Artist One", 0, 2),
                 entry("/Music/Two.mp3", "Two.mp3", "", nullptr, 0, 3)}),
        session("Next day", "2024-03-02",
                {entry("/Music/One.mp3", "One.mp3", "One", "Artist One", 1709338200, 0)}),
    };
    RunReport report;
    EXPECT_EQ(sessions_of(rows, find, true, &report), expected);
    EXPECT_EQ(report.count("rekordbox", "history play times that did not parse (0 given)"), 2);
    EXPECT_NE(report.text().find("late last night"), std::string::npos) << report.text();

    // Not anonymous: the whole path; the identifier is the same.
    const JsonValue::Array named = sessions_of(rows, find, false, nullptr);
    ASSERT_EQ(named.size(), 4u);
    const JsonValue& first = named[2].find("tracks")->as_array()[0];
    EXPECT_EQ(*first.find("filename"), JsonValue("/Music/One.mp3"));
    EXPECT_EQ(*first.find("id"), JsonValue(hash_path("/Music/One.mp3")));

    // A session's date is its first entry's, even when that time did not parse.
    HistoryRows unparsed;
    unparsed.lists = {{s("1"), s("L"), {}, s("2024-03-01")}};
    unparsed.songs = {{s("1"), s("1"), std::int64_t{1}, s("?")},
                      {s("1"), s("2"), std::int64_t{2}, s("2024-03-01 22:00:00")}};
    EXPECT_EQ(*sessions_of(unparsed, find, true, nullptr)[0].find("date"), JsonValue("1970-01-01"));
}

// An encrypted library with history tables, and a WAL whose commit adds a song to a list.
class RekordboxHistoryLibrary : public ::testing::Test {
  protected:
    static constexpr std::string_view kSalt = "history-salt-16b";

    // Writes master.db from `rows` over rekordbox's schema and, when `wal_sql` is given, a
    // master.db-wal with one commit of it.
    void write(const std::string& rows, const std::string& wal_sql = {}) {
        gen::PlainDatabase db;
        db.exec(gen::library_detail::schema() + "BEGIN;" + rows + "COMMIT;");
        const gen::Keys keys = gen::derive_keys(rt::kPassphrase, kSalt);
        const std::string before = db.image();
        rt::write_file(dir_.path() / "master.db", gen::encrypt(before, keys, kSalt));
        gen::WalWriter wal(keys, kSalt, 0x1234, 0x5678);
        if (!wal_sql.empty()) {
            db.exec("BEGIN;" + wal_sql + "COMMIT;");
            const std::string now = db.image();
            wal.commit(gen::library_detail::changed_pages(before, now),
                       static_cast<std::uint32_t>(now.size() / gen::kPage));
        }
        rt::write_file(dir_.path() / "master.db-wal", wal.bytes());
    }

    JsonValue scan(bool anonymize = true, RunReport* report = nullptr) {
        auto library = LibraryDatabase::open(dir_.path() / "master.db", rt::kPassphrase);
        ScanContext context;
        context.anonymize = anonymize;
        context.report = report;
        return scan_database_rows(*library, context);
    }

    rt::TempDir dir_;
};

constexpr const char* kRows = R"sql(
    INSERT INTO djmdArtist (ID, Name, created_at, updated_at) VALUES ('a1', 'Artist One', '', '');
    INSERT INTO djmdContent (ID, FolderPath, FileNameL, Title, ArtistID, rb_local_deleted,
      created_at, updated_at) VALUES
      ('c1', '/Music/One.mp3', 'One.mp3', 'One', 'a1', 0, '', ''),
      ('c2', '', 'Two.mp3', 'Two', NULL, 0, '', ''),
      ('c3', '/Music/Gone.mp3', 'Gone.mp3', 'Gone', NULL, 1, '', ''),
      ('c4', '', '', 'No path', NULL, 0, '', ''),
      ('c5', '/Music/Five.mp3', 'Five.mp3', NULL, NULL, 0, '', '');
    INSERT INTO djmdHistory (ID, Seq, Name, Attribute, ParentID, DateCreated, rb_local_deleted,
      created_at, updated_at) VALUES
      ('100', 1, '2024', 1, 'root', '2024-03-01', 0, '', ''),
      ('10', 2, NULL, 0, '100', '2024-03-01', 0, '', ''),
      ('9', 3, 'HISTORY 2024-03-01', 0, '100', '2024-03-01', 0, '', ''),
      ('2', 4, 'HISTORY 2024-03-02', 0, '100', '2024-03-02', 0, '', ''),
      ('11', 5, 'Deleted list', 0, '100', '2024-02-01', 1, '', ''),
      ('12', 6, 'Empty list', 0, '100', '2024-02-02', 0, '', ''),
      ('13', 7, 'Nothing left', 0, '100', '2024-02-03', 0, '', '');
    INSERT INTO djmdSongHistory (ID, HistoryID, ContentID, TrackNo, rb_local_deleted, created_at,
      updated_at) VALUES
      ('s1', '10', 'c5', 2, 0, '2024-03-01 23:05:00 +01:00', ''),
      ('s2', '10', 'c1', 1, 0, '2024-03-01 22:13:45.123 +00:00', ''),
      ('s3', '10', 'c3', 3, 0, '2024-03-01 22:20:00 +00:00', ''),
      ('s4', '10', 'c4', 4, 0, '2024-03-01 22:25:00 +00:00', ''),
      ('s5', '10', 'c404', 5, 0, '2024-03-01 22:30:00 +00:00', ''),
      ('s6', '10', 'c2', 6, 1, '2024-03-01 22:35:00 +00:00', ''),
      ('s7', '10', 'c2', 7, 0, 'garbage', ''),
      ('s8', '9', 'c2', 1, 0, '2024-03-01 20:00:00', ''),
      ('s9', '2', 'c1', 1, 0, '2024-03-02T01:00:00.5Z', ''),
      ('s10', '11', 'c1', 1, 0, '2024-02-01 20:00:00 +00:00', ''),
      ('s11', '13', 'c3', 1, 0, '2024-02-03 20:00:00 +00:00', ''),
      ('s12', '100', 'c1', 1, 0, '2024-03-01 20:00:00 +00:00', '');
)sql";

// The WAL's commit: a song played after the main file was last written.
constexpr const char* kWalSong = R"sql(
    INSERT INTO djmdSongHistory (ID, HistoryID, ContentID, TrackNo, rb_local_deleted, created_at,
      updated_at) VALUES ('s13', '2', 'c5', 2, 0, '2024-03-02 01:04:00.000 +00:00', '');
)sql";

TEST_F(RekordboxHistoryLibrary, SessionsOfTheDatabaseAndItsWal) {
    write(kRows, kWalSong);
    const JsonValue::Array base = {
        session("HISTORY 2024-03-01", "2024-03-01",
                {entry("Two.mp3", "Two.mp3", "Two", nullptr, 1709323200, 0)}),
        session("10", "2024-03-01",
                {entry("/Music/One.mp3", "One.mp3", "One", "Artist One", 1709331225, 0),
                 entry("/Music/Five.mp3", "Five.mp3", "", nullptr, 1709330700, 1),
                 entry("Two.mp3", "Two.mp3", "Two", nullptr, 0, 2)}),
    };
    JsonValue::Array with_wal = base;
    with_wal.push_back(session(
        "HISTORY 2024-03-02", "2024-03-02",
        {entry("/Music/One.mp3", "One.mp3", "One", "Artist One", 1709341200, 0),
         entry("/Music/Five.mp3", "Five.mp3", "", nullptr, 1709341440, 1)}));

    RunReport report;
    const JsonValue result = scan(true, &report);
    EXPECT_EQ(result.find("sessions")->as_array(), with_wal);
    EXPECT_EQ(*result.find("session_count"), JsonValue(3));
    EXPECT_EQ(*result.find("total_plays"), JsonValue(6));
    EXPECT_EQ(report.count("rekordbox", "history play times that did not parse (0 given)"), 1);
    const auto& members = result.as_object();
    ASSERT_EQ(members.size(), 9u);
    EXPECT_EQ(members[5].key, "playlists");
    EXPECT_EQ(members[6].key, "session_count");
    EXPECT_EQ(members[7].key, "total_plays");
    EXPECT_EQ(members[8].key, "sessions");
    // A played track's entry carries the track's identifier.
    for (const JsonValue& t : result.find("tracks")->as_array()) {
        if (t.find("title")->as_text() == "One") {
            EXPECT_EQ(*t.find("id"), *with_wal[1].find("tracks")->as_array()[0].find("id"));
        }
    }

    const JsonValue named = scan(false);
    EXPECT_EQ(*named.find("sessions")->as_array()[1].find("tracks")->as_array()[0].find("filename"),
              JsonValue("/Music/One.mp3"));

    // The main file alone: the WAL header without its frames.
    const std::string wal = rt::read_file(dir_.path() / "master.db-wal");
    rt::write_file(dir_.path() / "master.db-wal", wal.substr(0, gen::kWalHeader));
    JsonValue::Array main_file = base;
    main_file.push_back(session(
        "HISTORY 2024-03-02", "2024-03-02",
        {entry("/Music/One.mp3", "One.mp3", "One", "Artist One", 1709341200, 0)}));
    EXPECT_EQ(scan().find("sessions")->as_array(), main_file);
}

// A library written by another SQLCipher implementation (tools/rekordbox-fixtures), its last
// song in the WAL.
TEST(RekordboxHistory, LibraryOfAnotherImplementation) {
    rt::TempDir dir;
    std::filesystem::copy_file(rt::data_dir() / "history.db", dir.path() / "master.db");
    std::filesystem::copy_file(rt::data_dir() / "history.db-wal", dir.path() / "master.db-wal");
    const auto sessions = [&] {
        auto library = LibraryDatabase::open(dir.path() / "master.db", rt::kPassphrase);
        RunReport report;
        ScanContext context;
        context.report = &report;
        JsonValue result = scan_database_rows(*library, context);
        EXPECT_TRUE(report.empty()) << report.text();
        return result.find("sessions")->as_array();
    };
    const JsonValue one = entry("/Music/One.mp3", "One.mp3", "One", "Artist One", 1709341200, 0);
    JsonValue::Array expected = {
        session("HISTORY 2024-03-01", "2024-03-01",
                {entry("Two.mp3", "Two.mp3", "Two", nullptr, 1709323200, 0)}),
        session("HISTORY 2024-03-01 (2)", "2024-03-01",
                {entry("/Music/One.mp3", "One.mp3", "One", "Artist One", 1709331225, 0),
                 entry("Two.mp3", "Two.mp3", "Two", nullptr, 1709330700, 1)}),
        session("HISTORY 2024-03-02", "2024-03-02",
                {one, entry("Two.mp3", "Two.mp3", "Two", nullptr, 1709341440, 1)}),
    };
    EXPECT_EQ(sessions(), expected);
    // The main file alone.
    const std::string wal = rt::read_file(dir.path() / "master.db-wal");
    rt::write_file(dir.path() / "master.db-wal", wal.substr(0, gen::kWalHeader));
    expected[2] = session("HISTORY 2024-03-02", "2024-03-02", {one});
    EXPECT_EQ(sessions(), expected);
}

// Columns are found by name: history tables without some of them still give sessions, the
// missing columns read as empty and told to the report.
TEST_F(RekordboxHistoryLibrary, MissingColumnsReadAsEmpty) {
    write(R"sql(
        INSERT INTO djmdContent (ID, FolderPath, created_at, updated_at)
          VALUES ('c1', '/Music/One.mp3', '', '');
        DROP TABLE djmdHistory;
        DROP TABLE djmdSongHistory;
        CREATE TABLE djmdHistory (Name VARCHAR(255), ID VARCHAR(255));
        CREATE TABLE djmdSongHistory (ContentID VARCHAR(255), HistoryID VARCHAR(255));
        INSERT INTO djmdHistory VALUES ('Night', 'h1');
        INSERT INTO djmdSongHistory VALUES ('c1', 'h1'), ('c1', 'h1');
    )sql");
    RunReport report;
    const JsonValue result = scan(true, &report);
    EXPECT_EQ(result.find("sessions")->as_array(),
              (JsonValue::Array{session(
                  "Night", "1970-01-01",
                  {entry("/Music/One.mp3", "One.mp3", "", nullptr, 0, 0),
                   entry("/Music/One.mp3", "One.mp3", "", nullptr, 0, 1)})}));
    const std::string text = report.text();
    for (const char* column :
         {"djmdHistory.Attribute", "djmdHistory.DateCreated", "djmdHistory.rb_local_deleted",
          "djmdSongHistory.TrackNo", "djmdSongHistory.created_at"})
        EXPECT_NE(text.find(column), std::string::npos) << column << "\n" << text;
}

// The committed library (written by another SQLCipher implementation) has no history tables:
// the session keys are there, empty, and the report says why.
TEST(RekordboxHistory, LibraryWithoutHistoryTables) {
    rt::TempDir dir;
    std::filesystem::copy_file(rt::data_dir() / "library.db", dir.path() / "master.db");
    std::filesystem::copy_file(rt::data_dir() / "library.db-wal", dir.path() / "master.db-wal");
    auto library = LibraryDatabase::open(dir.path() / "master.db", rt::kPassphrase);
    RunReport report;
    ScanContext context;
    context.report = &report;
    const JsonValue result = scan_database_rows(*library, context);
    EXPECT_EQ(*result.find("session_count"), JsonValue(0));
    EXPECT_EQ(*result.find("total_plays"), JsonValue(0));
    EXPECT_EQ(*result.find("sessions"), JsonValue::array());
    EXPECT_EQ(report.lines_of("rekordbox").size(), 1u);
    EXPECT_NE(report.text().find("no play history tables"), std::string::npos) << report.text();
}

// The real rekordbox 6 library has both tables, with no rows.
TEST(RekordboxHistory, RealLibraryWithEmptyHistory) {
    VORLO_SKIP_WITHOUT_FIXTURES("rekordbox/rb6_master_locked.db");
    const std::string locked =
        rt::read_file(test::shared_fixtures() / "rekordbox" / "rb6_master_locked.db");
    auto image = decrypt_database(locked, "", rt::kPassphrase);
    ASSERT_TRUE(image.ok()) << image.error().message;
    auto library = LibraryDatabase::from_plain_image(std::move(image).value());
    const std::optional<HistoryRows> rows = library->history_rows();
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->lists.empty());
    EXPECT_TRUE(rows->songs.empty());
    EXPECT_TRUE(rows->missing_columns.empty());
    RunReport report;
    ScanContext context;
    context.report = &report;
    const JsonValue result = scan_database_rows(*library, context);
    EXPECT_EQ(*result.find("session_count"), JsonValue(0));
    EXPECT_TRUE(report.empty()) << report.text();
}

// An export holds no history: the keys are there, empty; the error forms have none.
TEST(RekordboxHistory, XmlRoadHasEmptySessionKeys) {
    const JsonValue result = read_xml_export(
        "<DJ_PLAYLISTS><COLLECTION><TRACK Location=\"file://localhost/a.mp3\"/></COLLECTION>"
        "</DJ_PLAYLISTS>",
        {});
    const auto& members = result.as_object();
    ASSERT_EQ(members.size(), 9u);
    EXPECT_EQ(members[5].key, "playlists");
    EXPECT_EQ(members[6], (JsonMember{"session_count", 0}));
    EXPECT_EQ(members[7], (JsonMember{"total_plays", 0}));
    EXPECT_EQ(members[8], (JsonMember{"sessions", JsonValue::array()}));
    EXPECT_FALSE(read_xml_export("<DJ_PLAYLISTS/>", {}).contains("sessions"));
    EXPECT_FALSE(read_xml_export("<broken", {}).contains("sessions"));
}

}  // namespace
}  // namespace vorlo::rekordbox
