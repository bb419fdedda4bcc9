// Serato libraries on other drives: the "_Serato_" folder at the root of each volume, its paths
// relative to that drive.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/run_report.h"
#include "core/track_id.h"
#include "safety/safety_support.h"
#include "scanners/serato/chunks.h"
#include "scanners/serato/drives.h"
#include "scanners/serato/serato.h"
#include "scanners/serato/track.h"
#include "serato_test_support.h"
#include "test_support.h"

namespace vorlo::serato {
namespace {

namespace fs = std::filesystem;
namespace gen = serato_gen;

std::string database_of(const std::vector<std::string>& locations) {
    std::string db = gen::version_chunk("2.0/Serato Scratch LIVE Database");
    for (const std::string& l : locations)
        db += gen::otrk({{"pfil", l}, {"tsng", "Title of " + l}});
    return db;
}

std::vector<std::string> field(const JsonValue& result, const char* list, const char* key) {
    std::vector<std::string> out;
    for (const JsonValue& t : result.find(list)->as_array()) {
        const JsonValue& v = *t.find(key);
        out.push_back(v.is_text()      ? v.as_text()
                      : v.is_integer() ? std::to_string(v.as_integer())
                                       : "?");
    }
    return out;
}

class SeratoDrives : public ::testing::Test {
  protected:
    safety::TempDir temp;
    const fs::path home = temp.path / "home";
    const fs::path volumes = temp.path / "Volumes";
    RunReport report;

    JsonValue scan(const ProgressCallback& progress = {}) {
        ScanContext context = test::context_over(home, true, progress, &report);
        context.volumes = volumes;
        return serato::scan(context);
    }
};

TEST_F(SeratoDrives, SamePathOnTwoDrivesGivesTwoTracksWithTheirOwnCues) {
    // The home library, then drives A and B, each with Music/a.mp3 and its own cue points.
    gen::write_file(home / "Music/_Serato_/database V2", database_of({"Music/h.mp3"}));
    gen::write_file(volumes / "A/_Serato_/database V2", database_of({"Music/a.mp3"}));
    gen::write_file(volumes / "B/_Serato_/database V2", database_of({"Music/a.mp3", "/b.mp3"}));
    gen::write_file(volumes / "B/_Serato_/Subcrates/Drive B.crate",
                    gen::crate_file({"Music/a.mp3", "b.mp3"}));
    gen::write_file(volumes / "A/Music/a.mp3", gen::tagged_mp3(0, 10, 1));
    gen::write_file(volumes / "B/Music/a.mp3", gen::tagged_mp3(1, 10, 4));
    // Not libraries to read: a link to drive A (as macOS links the boot volume), a drive whose
    // "_Serato_" is the home library, a drive without one, a file.
    fs::create_directory_symlink(volumes / "A", volumes / "Link to A");
    fs::create_directories(volumes / "Home");
    fs::create_directory_symlink(home / "Music/_Serato_", volumes / "Home/_Serato_");
    fs::create_directories(volumes / "Empty");
    gen::write_file(volumes / "notes.txt", "x");

    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    const JsonValue r = scan([&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); });
    const std::string a = (volumes / "A/Music/a.mp3").string();
    const std::string b = (volumes / "B/Music/a.mp3").string();
    const std::string b2 = (volumes / "B/b.mp3").string();
    // The home library's paths lie under "/".
    EXPECT_EQ(field(r, "tracks", "id"),
              (std::vector<std::string>{hash_path("/Music/h.mp3"), hash_path(a), hash_path(b),
                                        hash_path(b2)}));
    EXPECT_EQ(field(r, "tracks", "filename"),
              (std::vector<std::string>{"h.mp3", "a.mp3", "a.mp3", "b.mp3"}));
    EXPECT_EQ(field(r, "tracks", "n_cues"), (std::vector<std::string>{"0", "1", "4", "0"}));
    EXPECT_EQ(field(r, "playlists", "name"), std::vector<std::string>{"Drive B"});
    EXPECT_EQ(*r.find("playlists")->as_array()[0].find("track_ids"),
              JsonValue(JsonValue::Array{hash_path(b), hash_path(b2)}));
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 4}}));
    EXPECT_NE(report.text().find("drive library A read: tracks 1"), std::string::npos)
        << report.text();
    EXPECT_NE(report.text().find("drive library B read: tracks 2"), std::string::npos);
}

TEST_F(SeratoDrives, DrivesAloneAndUnreadableDrives) {
    // No volumes folder, no home library: nothing there.
    EXPECT_EQ(scan(), not_available_result());

    // A drive whose database cannot be read is passed over and told; the other is read.
    fs::create_directories(volumes / "Bad/_Serato_/database V2");
    gen::write_file(volumes / "Good/_Serato_/database V2", database_of({"x.mp3"}));
    const JsonValue r = scan();
    EXPECT_EQ(field(r, "tracks", "id"),
              std::vector<std::string>{hash_path((volumes / "Good/x.mp3").string())});
    EXPECT_EQ(report.count("serato", "drive libraries not read"), 1) << report.text();

    // Drives with crates but no database anywhere: the crates alone, as for the home library.
    fs::remove_all(volumes);
    gen::write_file(volumes / "C/_Serato_/Subcrates/c.crate", gen::crate_file({"x.mp3"}));
    const JsonValue crates_only = scan();
    EXPECT_EQ(*crates_only.find("track_count"), JsonValue(0));
    EXPECT_NE(crates_only.find("note"), nullptr);
    EXPECT_EQ(*crates_only.find("playlists")->as_array()[0].find("track_ids"),
              JsonValue(JsonValue::Array{hash_path((volumes / "C/x.mp3").string())}));
}

TEST_F(SeratoDrives, RealUsbDriveLibraryOnAVolume) {
    VORLO_SKIP_WITHOUT_FIXTURES("serato/usb-drive/_Serato_");
    const fs::path real = test::shared_fixtures() / "serato" / "usb-drive" / "_Serato_";
    fs::create_directories(volumes / "USB");
    fs::create_directory_symlink(real, volumes / "USB/_Serato_");
    const JsonValue r = scan();

    // Each track's location is the drive's root joined with its stored path.
    const std::optional<std::string> db = read_whole_file(real / "database V2");
    ASSERT_TRUE(db);
    std::vector<std::string> expected;
    for (std::string_view body : GroupedChunks(*db).all(chunk_tag("otrk"))) {
        if (auto t = parse_otrk(body)) {
            expected.push_back(hash_path(track_path((volumes / "USB").string(), t->location)));
        }
    }
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(field(r, "tracks", "id"), expected);
    const JsonValue::Array& playlists = r.find("playlists")->as_array();
    ASSERT_EQ(playlists.size(), 2u);
    EXPECT_EQ(*playlists[0].find("track_ids"), JsonValue(JsonValue::Array{expected[1]}));
    EXPECT_EQ(*playlists[1].find("track_ids"),
              JsonValue(JsonValue::Array{expected[3], expected[0]}));
}

TEST(SeratoDrivePaths, JoinedToTheDriveRoot) {
    const struct {
        const char* root;
        const char* relative;
        const char* path;
    } cases[] = {
        {"/Volumes/MUSIC", "DNB/a.mp3", "/Volumes/MUSIC/DNB/a.mp3"},
        {"/Volumes/MUSIC/", "DNB/a.mp3", "/Volumes/MUSIC/DNB/a.mp3"},
        {"/", "Users/dj/a.mp3", "/Users/dj/a.mp3"},
        {"/", "/Users/dj/a.mp3", "/Users/dj/a.mp3"},
        {"/Volumes/MUSIC", "//DNB/a.mp3", "/Volumes/MUSIC/DNB/a.mp3"},
        {"/Volumes/MUSIC", "", "/Volumes/MUSIC/"},
        // Texts that are no path under the root: kept as stored.
        {"/", "C:\\Users\\dj\\a.mp3", "C:\\Users\\dj\\a.mp3"},
        {"/Volumes/MUSIC", "d:/Music/a.mp3", "d:/Music/a.mp3"},
        {"/", "\\\\server\\music\\a.mp3", "\\\\server\\music\\a.mp3"},
        {"/Volumes/MUSIC", "streaming://tidal/123", "streaming://tidal/123"},
        // Near misses: joined.
        {"/", "C:a.mp3", "/C:a.mp3"},
        {"/", "1:\\a.mp3", "/1:\\a.mp3"},
        {"/", "Music/a://b.mp3", "/Music/a://b.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(track_path(c.root, c.relative), c.path) << c.root << " + " << c.relative;
}

}  // namespace
}  // namespace vorlo::serato
