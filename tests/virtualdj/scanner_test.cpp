#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collector/programs.h"
#include "core/run_report.h"
#include "core/track_id.h"
#include "scanners/virtualdj/virtualdj.h"
#include "test_support.h"

namespace vorlo::virtualdj {
namespace {

namespace fs = std::filesystem;

const fs::path kNewHome = "Library/Application Support/VirtualDJ";
const fs::path kOldHome = "Documents/VirtualDJ";

void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void set_mtime(const fs::path& path, std::time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string database(const std::string& songs) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VirtualDJ_Database "
           "Version=\"2026\">\r\n" +
           songs + "</VirtualDJ_Database>\r\n";
}

std::string song(const std::string& path, const std::string& tags = "",
                 const std::string& more = "") {
    return " <Song FilePath=\"" + path + "\">\r\n" +
           (tags.empty() ? "" : "  <Tags " + tags + " />\r\n") + more + " </Song>\r\n";
}

const JsonValue& key(const JsonValue& object, std::string_view name) {
    const JsonValue* v = object.find(name);
    EXPECT_NE(v, nullptr) << name;
    static const JsonValue null;
    return v != nullptr ? *v : null;
}

std::vector<std::string> texts(const JsonValue& array, std::string_view name) {
    std::vector<std::string> out;
    for (const JsonValue& v : array.as_array()) {
        const JsonValue& x = key(v, name);
        out.push_back(x.is_text() ? x.as_text() : "<null>");
    }
    return out;
}

std::vector<std::string> ids_of(const std::vector<std::string>& locations) {
    std::vector<std::string> out;
    for (const std::string& l : locations)
        out.push_back(hash_path(l));
    return out;
}

std::vector<std::string> ids_in(const JsonValue& array) {
    std::vector<std::string> out;
    for (const JsonValue& v : array.as_array())
        out.push_back(v.as_text());
    return out;
}

const JsonValue* list_named(const JsonValue& result, std::string_view name) {
    for (const JsonValue& p : key(result, "playlists").as_array()) {
        if (key(p, "name").as_text() == name) return &p;
    }
    return nullptr;
}

TEST(VirtualDjScan, RealDriveDatabaseAndList) {
    const fs::path volumes = test::shared_fixtures() / "virtualdj";
    if (!fs::exists(volumes / "open-jockey-drive" / "VirtualDJ" / "database.xml"))
        GTEST_SKIP() << "no shared fixtures";
    test::TempDir home;
    write(home.path() / kNewHome / "database.xml", database(""));
    ScanContext context = test::context_over(home.path(), false);
    context.volumes = volumes;
    const JsonValue result = scan(context);

    const std::string root = (volumes / "open-jockey-drive").string() + "/VirtualDJ tracks/";
    const JsonValue& tracks = key(result, "tracks");
    ASSERT_EQ(key(result, "track_count"), JsonValue(std::int64_t{3}));
    EXPECT_EQ(texts(tracks, "id"), ids_of({root + "OJ Click 120.wav", root + "OJ Click 128.mp3",
                                           root + "OJ Click 126.mp3"}));
    EXPECT_EQ(
        texts(tracks, "filename"),
        (std::vector<std::string>{"OJ Click 120.wav", "OJ Click 128.mp3", "OJ Click 126.mp3"}));
    const std::vector<JsonValue> bpms = {120.0, 128.0, 126.0};
    for (std::size_t i = 0; i < 3; ++i) {
        const JsonValue& t = tracks.as_array()[i];
        EXPECT_EQ(key(t, "bpm"), bpms[i]) << i;
        EXPECT_EQ(key(t, "n_cues"), JsonValue(std::int64_t{3})) << i;
        EXPECT_EQ(key(t, "key"), JsonValue("A")) << i;
        EXPECT_EQ(key(t, "duration"), JsonValue(60.0)) << i;
        EXPECT_EQ(key(t, "artist"), JsonValue("Open Jockey Fixture")) << i;
    }
    EXPECT_EQ(key(tracks.as_array()[1], "album"), JsonValue("OJ Fixtures"));
    EXPECT_EQ(key(tracks.as_array()[0], "bitrate"), JsonValue(std::int64_t{1411}));

    // The list names the drive as /Volumes/OJGUEST: its members are the drive's tracks.
    const JsonValue* list = list_named(result, "OJ VDJ A");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(
        ids_in(key(*list, "track_ids")),
        ids_of({root + "OJ Click 126.mp3", root + "OJ Click 120.wav", root + "OJ Click 128.mp3"}));
}

TEST(VirtualDjScan, HomeDatabaseThenDrivesWithTheirLetters) {
    test::TempDir home;
    const fs::path volumes = home.path() / "Volumes";
    write(home.path() / kNewHome / "database.xml",
          database(song("/Users/dj/Music/a.mp3", "Title=\"A\"") +
                   song("/Volumes/MUSIC/DnB/x.mp3", "Title=\"X from home\"") +
                   song("netsearch://dz42", "Title=\"Stream\"") +
                   song("/Users/dj/Music/a.mp3", "Title=\"A again\"")));
    write(volumes / "MUSIC" / "VirtualDJ" / "database.xml",
          database(song("E:\\DnB\\x.mp3", "Title=\"X from drive\"") +
                   song("E:/House/y.mp3", "Title=\"Y\"") + song("e:\\z.mp3", "Title=\"Z\"")));
    // The start-up disk is a link: not a drive of its own.
    write(home.path() / "Startup" / "VirtualDJ" / "database.xml",
          database(song("C:/w.mp3", "Title=\"W\"")));
    fs::create_symlink(home.path() / "Startup", volumes / "Macintosh HD");

    const JsonValue result = scan(test::context_over(home.path(), false));
    const std::string music = (volumes / "MUSIC").string();
    EXPECT_EQ(texts(key(result, "tracks"), "title"),
              (std::vector<std::string>{"A", "X from home", "Stream", "Y", "Z"}));
    EXPECT_EQ(texts(key(result, "tracks"), "id"),
              ids_of({"/Users/dj/Music/a.mp3", music + "/DnB/x.mp3", "netsearch://dz42",
                      music + "/House/y.mp3", music + "/z.mp3"}));
    EXPECT_EQ(texts(key(result, "tracks"), "filename"),
              (std::vector<std::string>{"a.mp3", "x.mp3", "dz42", "y.mp3", "z.mp3"}));
}

TEST(VirtualDjScan, TheNewerOfTwoHomesIsRead) {
    for (const bool old_is_newer : {false, true}) {
        test::TempDir home;
        const fs::path fresh = home.path() / kNewHome / "database.xml";
        const fs::path old = home.path() / kOldHome / "database.xml";
        write(fresh, database(song("/m/new.mp3")));
        write(old, database(song("/m/old.mp3")));
        set_mtime(fresh, old_is_newer ? 1600000000 : 1700000000);
        set_mtime(old, old_is_newer ? 1700000000 : 1600000000);
        RunReport report;
        const JsonValue result = scan(test::context_over(home.path(), false, {}, &report));
        EXPECT_EQ(texts(key(result, "tracks"), "filename"),
                  std::vector<std::string>{old_is_newer ? "old.mp3" : "new.mp3"});
        EXPECT_NE(report.text().find(old_is_newer ? "Library/Application Support/VirtualDJ"
                                                  : "Documents/VirtualDJ"),
                  std::string::npos)
            << report.text();
    }
    // Either place alone makes the program present; neither, no library.
    test::TempDir home;
    const Program* row = find_program("virtualdj");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(program_present(*row, home.path()), PlaceState::Absent);
    EXPECT_EQ(scan(test::context_over(home.path())), not_available_result());
    write(home.path() / kOldHome / "database.xml", database(""));
    EXPECT_EQ(program_present(*row, home.path()), PlaceState::Present);
    EXPECT_EQ(key(scan(test::context_over(home.path())), "track_count"),
              JsonValue(std::int64_t{0}));
}

TEST(VirtualDjScan, DatabaseCutWhileBeingWritten) {
    test::TempDir home;
    const std::string whole = database(song("/m/a.mp3") + song("/m/b.mp3") + song("/m/c.mp3"));
    const std::size_t cut = whole.find("/m/c.mp3");
    write(home.path() / kNewHome / "database.xml", whole.substr(0, cut));
    RunReport report;
    const JsonValue result = scan(test::context_over(home.path(), true, {}, &report));
    EXPECT_EQ(result.find("error"), nullptr);
    EXPECT_EQ(texts(key(result, "tracks"), "filename"),
              (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_NE(report.text().find("database.xml: fichier coupé dans un Song"), std::string::npos)
        << report.text();

    // Damage before any Song: the library is there but unreadable, with the reason.
    write(home.path() / kNewHome / "database.xml", whole.substr(0, whole.find("/m/a.mp3")));
    RunReport second;
    const JsonValue broken = scan(test::context_over(home.path(), true, {}, &second));
    ASSERT_NE(broken.find("error"), nullptr);
    EXPECT_NE(key(broken, "error").as_text().find("fichier coupé"), std::string::npos);
    EXPECT_NE(second.unreadable_library_reason("virtualdj").find("fichier coupé"),
              std::string::npos);
}

TEST(VirtualDjScan, SessionsFromTheHistory) {
    test::TempDir home;
    const fs::path vdj = home.path() / kNewHome;
    write(vdj / "database.xml",
          database(song("/m/untagged.mp3", "Author=\"DB Artist\" Title=\"DB Title\"")));
    // A night crossing midnight UTC (2023-11-14 23:58 to 2023-11-15 00:04), with a bare "&".
    write(vdj / "History" / "2023-11-14.m3u",
          "#EXTVDJ:<time>00:58</time><lastplaytime>1700006280</lastplaytime><filesize>9</filesize>"
          "<artist>Simon & Garfunkel</artist><title>Cecilia</title>\r\n/m/cecilia.mp3\r\n"
          "#EXTVDJ:<time>01:04</time><lastplaytime>1700006640</lastplaytime>\r\n"
          "/m/untagged.mp3\r\n"
          "#EXTVDJ:<time>01:09</time><lastplaytime>1700006940</lastplaytime>\r\n"
          "/m/unknown.mp3\r\n");
    // An earlier year, moved to History/YYYY/MM/.
    write(vdj / "History" / "2023" / "05" / "2023-05-12.m3u",
          "#EXTVDJ:<lastplaytime>1683900000</lastplaytime><title>Old</title>\n"
          "netsearch://dz42\n");
    write(vdj / "History" / "tracklist.txt", "Cecilia - Simon & Garfunkel\n");

    for (const bool anonymize : {false, true}) {
        const JsonValue result = scan(test::context_over(home.path(), anonymize));
        EXPECT_EQ(key(result, "session_count"), JsonValue(std::int64_t{2}));
        EXPECT_EQ(key(result, "total_plays"), JsonValue(std::int64_t{4}));
        const auto& sessions = key(result, "sessions").as_array();
        ASSERT_EQ(sessions.size(), 2u);
        EXPECT_EQ(key(sessions[0], "session_file"), JsonValue("2023-05-12.m3u"));
        EXPECT_EQ(key(sessions[0], "date"), JsonValue("2023-05-12"));
        EXPECT_EQ(key(sessions[1], "session_file"), JsonValue("2023-11-14.m3u"));
        EXPECT_EQ(key(sessions[1], "date"), JsonValue("2023-11-14"));
        const JsonValue& night = key(sessions[1], "tracks");
        EXPECT_EQ(texts(night, "title"),
                  (std::vector<std::string>{"Cecilia", "DB Title", "<null>"}));
        EXPECT_EQ(texts(night, "artist"),
                  (std::vector<std::string>{"Simon & Garfunkel", "DB Artist", "<null>"}));
        EXPECT_EQ(texts(night, "id"),
                  ids_of({"/m/cecilia.mp3", "/m/untagged.mp3", "/m/unknown.mp3"}));
        const std::vector<std::string> names =
            anonymize
                ? std::vector<std::string>{"cecilia.mp3", "untagged.mp3", "unknown.mp3"}
                : std::vector<std::string>{"/m/cecilia.mp3", "/m/untagged.mp3", "/m/unknown.mp3"};
        EXPECT_EQ(texts(night, "filename"), names);
        EXPECT_EQ(key(night.as_array()[2], "played_at"), JsonValue(std::int64_t{1700006940}));
        EXPECT_EQ(key(night.as_array()[2], "position"), JsonValue(std::int64_t{2}));
        EXPECT_EQ(texts(key(sessions[0], "tracks"), "id"), ids_of({"netsearch://dz42"}));
    }
}

TEST(VirtualDjScan, ListsOfBothEras) {
    test::TempDir home;
    const fs::path vdj = home.path() / kNewHome;
    write(vdj / "database.xml", database(song("/m/a.mp3") + song("/m/b.mp3")));
    const auto folder = [](const std::vector<std::string>& paths) {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VirtualFolder>\r\n";
        for (std::size_t i = 0; i < paths.size(); ++i)
            out += "\t<song path=\"" + paths[i] + "\" idx=\"" + std::to_string(i) + "\" />\r\n";
        return out + "</VirtualFolder>\r\n";
    };
    // 2024 onwards: MyLists, in the order of MyLists/order, then by name.
    write(vdj / "MyLists" / "order", "Zeta\r\nSets\r\n");
    write(vdj / "MyLists" / "Alpha.vdjfolder", folder({"/m/b.mp3"}));
    write(vdj / "MyLists" / "Zeta.vdjfolder", folder({"/m/a.mp3", "/m/b.mp3"}));
    write(vdj / "MyLists" / "Sets" / "Friday.vdjfolder", folder({"/m/a.mp3"}));
    // 2023: Playlists/*.m3u (with a byte-order mark) and virtual folders outside the filters.
    write(vdj / "Playlists" / "Warmup.m3u",
          "\xEF\xBB\xBF#EXTVDJ:<songlength>60</songlength>\r\n/m/b.mp3\r\n/m/a.mp3\r\n");
    write(vdj / "Folders" / "Crate.vdjfolder", folder({"/m/a.mp3"}));
    write(vdj / "Folders" / "Filters" / "House.vdjfolder",
          "<FilterFolder filter=\"genre is house\" scope=\"database\" />");
    write(vdj / "Folders" / "Recent.vdjfolder",
          "<FilterFolder filter=\"days since added &lt; 7\"/>");

    RunReport report;
    const JsonValue result = scan(test::context_over(home.path(), true, {}, &report));
    const JsonValue& lists = key(result, "playlists");
    EXPECT_EQ(texts(lists, "name"),
              (std::vector<std::string>{"Zeta", "Friday", "Alpha", "Warmup", "Crate"}));
    const std::vector<std::vector<std::string>> members = {{"/m/a.mp3", "/m/b.mp3"},
                                                           {"/m/a.mp3"},
                                                           {"/m/b.mp3"},
                                                           {"/m/b.mp3", "/m/a.mp3"},
                                                           {"/m/a.mp3"}};
    for (std::size_t i = 0; i < members.size() && i < lists.as_array().size(); ++i)
        EXPECT_EQ(ids_in(key(lists.as_array()[i], "track_ids")), ids_of(members[i])) << i;
    EXPECT_EQ(report.count("virtualdj", "filter folders (a rule, no members)"), 2);
}

}  // namespace
}  // namespace vorlo::virtualdj
