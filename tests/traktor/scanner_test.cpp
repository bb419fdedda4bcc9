// The Traktor scanner over homes made here: which folder is read, the paths of the tracks, the
// playlists, the sessions of the history files and what the run report is told.
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../tools/gen_traktor.h"
#include "core/track_id.h"
#include "core/utc_time.h"
#include "scanners/traktor/traktor.h"
#include "test_support.h"
#include "traktor/local_zone.h"

namespace vorlo::traktor {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct Track {
    std::string title{};
    std::string volume = "Macintosh HD";
    std::string dir = "/:Users/:dj/:Music/:";
    std::string file{};
    std::string extra{};  // more children of ENTRY
};

std::string entries(const std::vector<Track>& tracks) {
    std::string out;
    for (const Track& t : tracks) {
        out += "<ENTRY TITLE=\"" + t.title + "\" ARTIST=\"Artist of " + t.title +
               "\"><LOCATION DIR=\"" + t.dir + "\" FILE=\"" + t.file + "\" VOLUME=\"" + t.volume +
               "\" VOLUMEID=\"" + t.volume + "\"></LOCATION>\n" + t.extra + "</ENTRY>\n";
    }
    return out;
}

std::string nml(const std::string& collection, const std::string& playlists = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<NML VERSION=\"19\">"
           "<HEAD COMPANY=\"www.native-instruments.com\" PROGRAM=\"Traktor\"></HEAD>\n"
           "<COLLECTION ENTRIES=\"1\">" +
           collection +
           "</COLLECTION>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"1\">" +
           playlists + "</SUBNODES></NODE></PLAYLISTS>\n</NML>\n";
}

struct Play {
    std::string key;
    int year, month, day;
    int seconds;  // STARTTIME
    const char* played_public = "1";
};

std::string history_list(const std::vector<Play>& plays) {
    std::string out =
        "<NODE TYPE=\"PLAYLIST\" NAME=\"HISTORY\"><PLAYLIST ENTRIES=\"9\" TYPE=\"PROTOCOL\" "
        "UUID=\"c3\">";
    for (const Play& p : plays) {
        out += "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" + p.key +
               "\"></PRIMARYKEY>\n<EXTENDEDDATA DECK=\"0\" DURATION=\"60.0\" "
               "EXTENDEDTYPE=\"HistoryData\" PLAYEDPUBLIC=\"" +
               p.played_public + "\" STARTDATE=\"" +
               std::to_string(p.year * 65536 + p.month * 256 + p.day) + "\" STARTTIME=\"" +
               std::to_string(p.seconds) + "\"></EXTENDEDDATA>\n</ENTRY>\n";
    }
    return out + "</PLAYLIST></NODE>";
}

std::string playlist(const std::string& name, const std::vector<std::string>& keys) {
    std::string s = "<NODE TYPE=\"PLAYLIST\" NAME=\"" + name +
                    "\"><PLAYLIST ENTRIES=\"1\" TYPE=\"LIST\" UUID=\"u\">";
    for (const std::string& k : keys)
        s += "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" + k + "\"></PRIMARYKEY></ENTRY>";
    return s + "</PLAYLIST></NODE>";
}

class TraktorScan : public ::testing::Test {
  protected:
    fs::path folder(const std::string& name) const {
        return home_.path() / "Documents/Native Instruments" / name;
    }
    ScanResult scan(bool anonymize = true) {
        report_ = RunReport{};
        return traktor::scan(test::context_over(home_.path(), anonymize, {}, &report_));
    }
    const JsonValue::Array& list(const ScanResult& r, const char* key) {
        static const JsonValue::Array none;
        const JsonValue* v = r.find(key);
        return v != nullptr && v->kind() == JsonValue::Kind::Array ? v->as_array() : none;
    }
    std::vector<std::string> titles(const ScanResult& r) {
        std::vector<std::string> out;
        for (const JsonValue& t : list(r, "tracks"))
            out.push_back(t.find("title")->as_text());
        return out;
    }
    bool told(const std::string& what) const {
        for (const RunReport::Line* line : report_.lines_of("traktor")) {
            if (line->what == what) return true;
        }
        return false;
    }

    test::TempDir home_;
    RunReport report_;
};

TEST_F(TraktorScan, NoTraktorFolderIsNotAvailable) {
    fs::create_directories(folder("Traktor 3.4.0"));
    EXPECT_EQ(scan(), not_available_result());
    EXPECT_EQ(present(home_.path()), PlaceState::Absent);
}

TEST(TraktorFolders, VersionsCompareAsNumbers) {
    EXPECT_EQ(folder_version("Traktor"), (std::vector<long long>{1}));
    EXPECT_EQ(folder_version("Traktor 3.10.1"), (std::vector<long long>{3, 10, 1}));
    EXPECT_EQ(folder_version("Traktor Pro 4.2"), (std::vector<long long>{4, 2}));
    EXPECT_GT(folder_version("Traktor 4.10"), folder_version("Traktor 4.9"));
    EXPECT_GT(folder_version("Traktor 3.10.1"), folder_version("Traktor 3.4.0"));
    EXPECT_GT(folder_version("Traktor 2.11"), folder_version("Traktor"));
}

TEST_F(TraktorScan, HighestVersionHoldingACollectionIsRead) {
    write(folder("Traktor") / "collection.nml",
          nml(entries({{.title = "oldest", .file = "o.mp3"}})));
    write(folder("Traktor 3.4.0") / "collection.nml",
          nml(entries({{.title = "three four", .file = "a.mp3"}})));
    write(folder("Traktor 3.10.1") / "collection.nml",
          nml(entries({{.title = "three ten", .file = "b.mp3"}})));
    fs::create_directories(folder("Traktor 3.11.0"));  // installed, never started

    EXPECT_EQ(present(home_.path()), PlaceState::Present);
    const ScanResult r = scan();
    EXPECT_EQ(titles(r), std::vector<std::string>{"three ten"});
    EXPECT_TRUE(told("read Traktor 3.10.1"));
    EXPECT_TRUE(told("passed over Traktor 3.11.0 (no collection.nml)"));
    EXPECT_TRUE(told("passed over Traktor 3.4.0 (an older version than Traktor 3.10.1)"));
    EXPECT_TRUE(told("passed over Traktor (an older version than Traktor 3.10.1)"));
}

TEST_F(TraktorScan, RootNamedInTheSettingsIsReadWhenItHoldsACollection) {
    const fs::path moved = home_.path() / "Music Drive" / "Traktor Root";
    write(folder("Traktor 3.4.0") / "collection.nml",
          nml(entries({{.title = "default", .file = "d.mp3"}})));
    write(moved / "collection.nml", nml(entries({{.title = "moved", .file = "m.mp3"}})));
    write(moved / "History" / "history_2020y01m01d_10h00m00s.nml",
          nml(entries({{.title = "moved", .file = "m.mp3"}}),
              history_list({{"Macintosh HD/:Users/:dj/:Music/:m.mp3", 2020, 1, 1, 3600}})));
    auto settings = [&](const std::string& root) {
        write(folder("Traktor 3.4.0") / "Traktor Settings.tsi",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<NIXML>"
              "<TraktorSettings><Entry Name=\"Browser.Dir.Root\" Type=\"3\" Value=\"" +
                  root + "\"></Entry></TraktorSettings></NIXML>\n");
    };
    settings(moved.string() + "/");
    ScanResult r = scan();
    EXPECT_EQ(titles(r), std::vector<std::string>{"moved"});
    EXPECT_EQ(r.find("session_count")->as_integer(), 1);

    settings((home_.path() / "Empty Root/").string());
    r = scan();
    EXPECT_EQ(titles(r), std::vector<std::string>{"default"});
    EXPECT_EQ(r.find("session_count")->as_integer(), 0);
    EXPECT_TRUE(
        told("the root named in the settings of Traktor 3.4.0 holds no collection.nml: "
             "Empty Root"));
}

TEST_F(TraktorScan, PathsOfTheStartUpDiskOtherDrivesAndWindowsLetters) {
    const fs::path volumes = home_.path() / "Volumes";
    fs::create_directories(volumes / "MUSIC");  // a drive plugged in
    fs::create_symlink("/", volumes / "Macintosh HD");
    // "Gone" is a drive that is not plugged in: no folder at all.
    const std::vector<Track> tracks = {
        {.title = "start-up", .file = "a.mp3"},
        {.title = "drive", .volume = "MUSIC", .dir = "/:Sets/:", .file = "b.mp3"},
        {.title = "unplugged", .volume = "Gone", .dir = "/:", .file = "c.mp3"},
        {.title = "windows", .volume = "C:", .dir = "/:Music/:Old/:", .file = "d\xC3\xA9.mp3"},
    };
    write(folder("Traktor 3.4.0") / "collection.nml",
          nml(entries(tracks),
              playlist("all", {"C:/:Music/:Old/:d\xC3\xA9.mp3", "Gone/:c.mp3", "MUSIC/:Sets/:b.mp3",
                               "Macintosh HD/:Users/:dj/:Music/:a.mp3"})));
    const std::vector<std::string> paths = {
        "/Users/dj/Music/a.mp3",
        (volumes / "MUSIC/Sets/b.mp3").string(),
        (volumes / "Gone/c.mp3").string(),
        "C:/Music/Old/d\xC3\xA9.mp3",
    };
    for (const bool anonymize : {true, false}) {
        SCOPED_TRACE(anonymize ? "anonymous" : "named");
        const ScanResult r = scan(anonymize);
        const JsonValue::Array& got = list(r, "tracks");
        ASSERT_EQ(got.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(got[i].find("id")->as_text(), hash_path(paths[i])) << paths[i];
            EXPECT_EQ(got[i].find("filename")->as_text(), tracks[i].file);
        }
        const JsonValue::Array& lists = list(r, "playlists");
        ASSERT_EQ(lists.size(), 1u);
        EXPECT_EQ(lists[0].find("name")->as_text(), "all");
        const JsonValue::Array& ids = lists[0].find("track_ids")->as_array();
        ASSERT_EQ(ids.size(), 4u);
        for (std::size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(ids[i].as_text(), got[3 - i].find("id")->as_text());
    }
}

TEST_F(TraktorScan, EntriesWithoutLocationAndSmartListsAreToldToTheReport) {
    write(folder("Traktor 3.4.0") / "collection.nml",
          nml(entries({{.title = "kept", .file = "k.mp3"}}) +
                  "<ENTRY TITLE=\"lost\"></ENTRY><ENTRY ARTIST=\"x\"><INFO></INFO></ENTRY>",
              "<NODE TYPE=\"SMARTLIST\" NAME=\"best\"><SMARTLIST UUID=\"1\"></SMARTLIST></NODE>" +
                  playlist("empty", {}) +
                  "<NODE TYPE=\"PLAYLIST\" NAME=\"keyless\"><PLAYLIST TYPE=\"LIST\"><ENTRY>"
                  "</ENTRY></PLAYLIST></NODE>"));
    const ScanResult r = scan();
    EXPECT_EQ(titles(r), std::vector<std::string>{"kept"});
    EXPECT_EQ(r.find("track_count")->as_integer(), 1);
    EXPECT_EQ(report_.count("traktor", "collection entries without a LOCATION"), 2);
    EXPECT_EQ(report_.count("traktor", "smart playlists (no stored members)"), 1);
    ASSERT_EQ(list(r, "playlists").size(), 2u);
    EXPECT_EQ(list(r, "playlists")[0].find("name")->as_text(), "empty");
    EXPECT_EQ(list(r, "playlists")[1].find("track_ids")->size(), 0u);
    EXPECT_EQ(report_.count("traktor", "playlist entries without a PRIMARYKEY"), 1);
}

TEST_F(TraktorScan, HistoryFilesAreSessionsInNameOrder) {
    const test::LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::string a = "Macintosh HD/:Users/:dj/:Music/:a.mp3";
    const std::string b = "Macintosh HD/:Users/:dj/:Music/:b.mp3";
    const std::string stray = "Macintosh HD/:Users/:dj/:Music/:not in the file.mp3";
    const std::vector<Track> both = {{.title = "A", .file = "a.mp3"},
                                     {.title = "B", .file = "b.mp3"}};
    write(folder("Traktor 3.4.0") / "collection.nml", nml(entries(both)));
    const fs::path history = folder("Traktor 3.4.0") / "History";
    // Written first, named later: the order is the names'.
    write(history / "history_2011y04m21d_01h00m00s.nml",
          nml(entries(both), history_list({
                                 {a, 2011, 4, 20, 86195},       // 23:56:35
                                 {b, 2011, 4, 20, 86300, "0"},  // previewed
                                 {stray, 2011, 4, 21, 478},     // 00:07:58
                             })));
    write(history / "history_2010y01m02d_03h00m00s.nml",
          nml(entries({both[1]}), history_list({{b, 2010, 1, 2, 7200}})));
    write(history / "history_2012y01m01d_00h00m00s.nml", nml(entries(both)));  // no HISTORY
    write(history / "notes.nml", nml(entries(both), history_list({{a, 2012, 1, 1, 0}})));

    const ScanResult named = scan(false);
    EXPECT_EQ(named.find("session_count")->as_integer(), 2);
    EXPECT_EQ(named.find("total_plays")->as_integer(), 3);
    const JsonValue::Array& sessions = list(named, "sessions");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].find("session_file")->as_text(), "history_2010y01m02d_03h00m00s.nml");
    EXPECT_EQ(sessions[0].find("date")->as_text(), "2010-01-02");
    const JsonValue::Array& night = sessions[1].find("tracks")->as_array();
    EXPECT_EQ(sessions[1].find("session_file")->as_text(), "history_2011y04m21d_01h00m00s.nml");
    // The first play's UTC date: 21:56:35 UTC on the 20th.
    EXPECT_EQ(sessions[1].find("date")->as_text(), "2011-04-20");
    ASSERT_EQ(night.size(), 2u);
    EXPECT_EQ(night[0].find("played_at")->as_integer(),
              *utc_seconds(
                  {.year = 2011, .month = 4, .day = 20, .hour = 21, .minute = 56, .second = 35}));
    EXPECT_EQ(
        night[1].find("played_at")->as_integer(),
        *utc_seconds({.year = 2011, .month = 4, .day = 20, .hour = 22, .minute = 7, .second = 58}));
    EXPECT_EQ(night[0].find("title")->as_text(), "A");
    EXPECT_EQ(night[0].find("artist")->as_text(), "Artist of A");
    // Without a link for the start-up disk in the volumes folder, its name is a drive's.
    EXPECT_EQ(night[0].find("id")->as_text(),
              hash_path((home_.path() / "Volumes/Macintosh HD/Users/dj/Music/a.mp3").string()));
    EXPECT_EQ(night[0].find("position")->as_integer(), 0);
    EXPECT_EQ(night[1].find("position")->as_integer(), 1);
    EXPECT_TRUE(night[1].find("title")->is_null()) << "no snapshot in the file";
    EXPECT_EQ(report_.count("traktor", "plays heard in the headphones only (left out)"), 1);
    EXPECT_EQ(report_.count("traktor", "history files without a HISTORY playlist"), 1);
}

TEST_F(TraktorScan, SessionFilenamesAreWholePathsOnlyInANamedRun) {
    fs::create_directories(home_.path() / "Volumes");
    fs::create_symlink("/", home_.path() / "Volumes" / "Macintosh HD");
    const std::string key = "Macintosh HD/:Users/:dj/:Music/:a.mp3";
    write(folder("Traktor 3.4.0") / "collection.nml",
          nml(entries({{.title = "A", .file = "a.mp3"}})));
    write(folder("Traktor 3.4.0") / "History" / "history_2020y01m01d_10h00m00s.nml",
          nml("", history_list({{key, 2020, 1, 1, 0}})));
    const JsonValue named = list(scan(false), "sessions").at(0).find("tracks")->as_array().at(0);
    EXPECT_EQ(named.find("filename")->as_text(), "/Users/dj/Music/a.mp3");
    const JsonValue anonymous = list(scan(true), "sessions").at(0).find("tracks")->as_array().at(0);
    EXPECT_EQ(anonymous.find("filename")->as_text(), "a.mp3");
    EXPECT_EQ(anonymous.find("id")->as_text(), hash_path("/Users/dj/Music/a.mp3"));
}

TEST_F(TraktorScan, CollectionCutInAnEntryKeepsTheEntriesBeforeIt) {
    const std::string whole = nml(
        entries({{.title = "one", .file = "1.mp3"},
                 {.title = "two", .file = "2.mp3"},
                 {.title = "three", .file = "3.mp3", .extra = "<INFO PLAYCOUNT=\"4\"></INFO>"}}));
    write(folder("Traktor 3.4.0") / "collection.nml", whole.substr(0, whole.find("PLAYCOUNT")));
    const ScanResult r = scan();
    EXPECT_EQ(titles(r), (std::vector<std::string>{"one", "two"}));
    ASSERT_NE(r.find("note"), nullptr);
    EXPECT_NE(r.find("note")->as_text().find("end of file inside the tag <INFO>: line "),
              std::string::npos)
        << r.find("note")->as_text();
    ASSERT_EQ(report_.lines_of("traktor").size(), 2u);
    EXPECT_TRUE(report_.lines_of("traktor")[1]->what.starts_with("collection.nml damaged ("));

    // Cut before any entry: nothing to keep, the library is unreadable.
    write(folder("Traktor 3.4.0") / "collection.nml", whole.substr(0, whole.find("<ENTRY")));
    const ScanResult cut = scan();
    ASSERT_NE(cut.find("error"), nullptr);
    EXPECT_NE(cut.find("error")->as_text().find("end of file inside <COLLECTION>"),
              std::string::npos);
    EXPECT_FALSE(report_.unreadable_library_reason("traktor").empty());
}

TEST_F(TraktorScan, FilesThatAreNotCollectionsAreRefusedWithAReason) {
    const fs::path collection = folder("Traktor 3.4.0") / "collection.nml";
    fs::create_directories(collection.parent_path());
    ASSERT_EQ(::mkfifo(collection.c_str(), 0600), 0);
    ScanResult r = scan();
    ASSERT_NE(r.find("error"), nullptr);
    EXPECT_NE(r.find("error")->as_text().find("tube nommé"), std::string::npos)
        << r.find("error")->as_text();

    fs::remove(collection);
    write(collection, "{\"not\": \"xml\"}");
    r = scan();
    ASSERT_NE(r.find("error"), nullptr);
    EXPECT_NE(r.find("error")->as_text().find("<NML"), std::string::npos);

    // A history file that cannot be read is told and passed over.
    write(collection, nml(entries({{.title = "A", .file = "a.mp3"}})));
    const fs::path pipe =
        collection.parent_path() / "History" / "history_2020y01m01d_10h00m00s.nml";
    fs::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    r = scan();
    EXPECT_EQ(titles(r), std::vector<std::string>{"A"});
    EXPECT_EQ(report_.count("traktor", "files that could not be read"), 1);
}

TEST_F(TraktorScan, ReadingChangesNothingInTheHome) {
    write(folder("Traktor 3.4.0") / "collection.nml",
          nml(entries({{.title = "A", .file = "a.mp3"}})));
    write(folder("Traktor 3.4.0") / "History" / "history_2020y01m01d_10h00m00s.nml",
          nml("", history_list({{"Macintosh HD/:Users/:dj/:Music/:a.mp3", 2020, 1, 1, 0}})));
    std::vector<std::pair<fs::path, fs::file_time_type>> before;
    for (const auto& e : fs::recursive_directory_iterator(home_.path()))
        before.emplace_back(e.path(), fs::last_write_time(e.path()));
    scan(false);
    std::vector<std::pair<fs::path, fs::file_time_type>> after;
    for (const auto& e : fs::recursive_directory_iterator(home_.path()))
        after.emplace_back(e.path(), fs::last_write_time(e.path()));
    EXPECT_EQ(before, after);
}

// The generator's home reads whole, every track under the identifier of its path on the start-up
// disk.
TEST_F(TraktorScan, GeneratedHomeReadsWhole) {
    traktor_gen::Options o;
    o.tracks = 40;
    o.playlists = 3;
    o.items_per_playlist = 7;
    o.history_files = 2;
    o.plays_per_history = 5;
    traktor_gen::write_home(home_.path(), o);
    fs::create_directories(home_.path() / "Volumes");
    fs::create_symlink("/", home_.path() / "Volumes" / traktor_gen::kVolume);
    const ScanResult r = scan();
    const JsonValue::Array& tracks = list(r, "tracks");
    ASSERT_EQ(tracks.size(), 40u);
    for (int i = 0; i < o.tracks; ++i) {
        const JsonValue& t = tracks[static_cast<std::size_t>(i)];
        EXPECT_EQ(t.find("id")->as_text(), hash_path(traktor_gen::track_path(i))) << i;
        EXPECT_EQ(t.find("filename")->as_text(), traktor_gen::track_file(i));
        EXPECT_EQ(t.find("n_cues")->as_integer(), i % 4);
    }
    // Three sets, then _LOOPS and _RECORDINGS.
    ASSERT_EQ(list(r, "playlists").size(), 5u);
    EXPECT_EQ(list(r, "playlists")[0].find("track_ids")->size(), 7u);
    EXPECT_EQ(r.find("session_count")->as_integer(), 2);
    EXPECT_EQ(r.find("total_plays")->as_integer(), 10);
    EXPECT_EQ(report_.lines_of("traktor").size(), 1u) << report_.text();  // the folder read
}

}  // namespace
}  // namespace vorlo::traktor
