// The headless command over Serato homes of today: Serato DJ 4's databases, the files of earlier
// versions and libraries on other drives, run as its own process with its own home and volumes.
#include <gtest/gtest.h>

#include "core/track_id.h"
#include "safety/safety_support.h"
#include "serato4_test_support.h"
#include "serato_test_support.h"

namespace vorlo::serato {
namespace {

namespace fs = std::filesystem;
namespace gen = serato_gen;
using namespace serato4_test;

struct Home {
    safety::TempDir temp;
    const fs::path home = temp.path / "home";
    const fs::path volumes = temp.path / "Volumes";
    const fs::path scratch = temp.path / "scratch";

    Home() { fs::create_directories(scratch); }

    safety::Outcome run(std::vector<std::string> args) const {
        safety::Spawn s;
        s.argv = {std::string(VORLO_BINARY_DIR) + "/vorlo-scan"};
        s.argv.insert(s.argv.end(), args.begin(), args.end());
        s.env = {{"HOME", home.string()}, {"VORLO_VOLUMES_DIR", volumes.string()}};
        s.scratch = scratch;
        return safety::run(s);
    }
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(VorloScanSerato, SeratoFourHomeWithOlderFilesAndADrive) {
    VORLO_SKIP_WITHOUT_FIXTURES("serato4/master_history_schema.sql");
    Home h;
    const fs::path library = h.home / "Library/Application Support/Serato/Library";
    const fs::path drive_db = h.volumes / "MUSIC/_Serato_/Library/location.sqlite";
    {
        TestDb m(library / "master.sqlite");
        m.exec(*history_schema());
        m.run("INSERT INTO connection (location_id, database_uri) VALUES (2, ?)",
              {drive_db.string()});
        add_session(m, 1, 1700000000, "Saturday");
        add_entry(m, {1, 1, 2, "DNB/b.mp3", "B side", "Art", 1700000100});
    }
    {
        TestDb r(library / "root.sqlite");
        r.exec(kAssetTable);
        add_asset(r, {1, 1, "Users/dj/Music/x.mp3", "X", "Someone"});
    }
    {
        TestDb d(drive_db);
        d.exec(kAssetTable);
        add_asset(d, {1, 2, "DNB/b.mp3", "B side", "Art"});
    }
    gen::write_file(h.volumes / "MUSIC/DNB/b.mp3", gen::tagged_mp3(0, 10, 3));
    // Serato 3's files, kept since the upgrade: a stale database V2 and a session played then.
    gen::write_file(h.home / "Music/_Serato_/database V2",
                    gen::otrk({{"pfil", "Users/dj/Music/old.mp3"}}));
    gen::write_file(h.home / "Music/_Serato_/History/Sessions/7.session",
                    gen::session_entry(1, "/Users/dj/Music/old.mp3", 1500000000));
    const safety::Tree before = safety::snapshot(h.temp.path / "home");

    const safety::Outcome o = h.run({"--source", "serato", "--anonymous"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(safety::differences(before, safety::snapshot(h.temp.path / "home")), "");
    const std::string b = (h.volumes / "MUSIC/DNB/b.mp3").string();
    EXPECT_TRUE(has(o.out, "\"track_count\": 2, \"tracks\": [{\"id\": \"" +
                               hash_path("/Users/dj/Music/x.mp3") + "\""))
        << o.out;
    EXPECT_TRUE(has(o.out, "{\"id\": \"" + hash_path(b) +
                               "\", \"filename\": \"b.mp3\", "
                               "\"title\": \"B side\""));
    EXPECT_TRUE(has(o.out, "\"n_cues\": 3}"));
    // The stale database V2's track is not sent: its file's id stands once, in the session.
    const std::string old_id = hash_path("/Users/dj/Music/old.mp3");
    EXPECT_EQ(o.out.find(old_id), o.out.rfind(old_id));
    EXPECT_TRUE(has(o.out, "{\"id\": \"" + old_id +
                               "\", \"filename\": \"old.mp3\", "
                               "\"title\": null, \"artist\": null, \"played_at\""));
    EXPECT_TRUE(has(o.out,
                    "\"session_count\": 2, \"total_plays\": 2, \"sessions\": "
                    "[{\"session_file\": \"Saturday\", \"date\": \"2023-11-14\""));
    EXPECT_TRUE(has(o.out, "{\"session_file\": \"7.session\", \"date\": \"7\""));
    // The run report on standard error: which databases gave what, and what was left aside.
    EXPECT_TRUE(has(o.err, "serato: Serato 4 library root.sqlite read: tracks 1, crates 0\n"))
        << o.err;
    EXPECT_TRUE(has(o.err, "serato: Serato 4 library location.sqlite read: tracks 1, crates 0\n"));
    EXPECT_TRUE(has(o.err,
                    "serato: Serato 4 library used; the database V2 files and crates of "
                    "earlier versions are not read\n"));
    EXPECT_FALSE(has(o.err, h.home.string())) << "an anonymous run names no path";
}

TEST(VorloScanSerato, SeratoFourLibraryAloneIsDetected) {
    Home h;
    const fs::path library = h.home / "Library/Application Support/Serato/Library";
    {
        TestDb m(library / "master.sqlite");
        m.exec("CREATE TABLE connection (location_id INTEGER PRIMARY KEY, database_uri TEXT)");
    }
    {
        TestDb r(library / "root.sqlite");
        r.exec(kAssetTable);
        add_asset(r, {1, 1, "Users/dj/Music/x.mp3", "X", "Someone"});
    }
    const safety::Outcome o = h.run({});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "\"sources\": [\"serato\"]")) << o.out;
    EXPECT_TRUE(has(o.out, "\"track_count\": 1"));
}

TEST(VorloScanSerato, LibrariesOnDrivesOnly) {
    Home h;
    for (const char* drive : {"A", "B"}) {
        gen::write_file(h.volumes / drive / "_Serato_/database V2",
                        gen::otrk({{"pfil", "Music/a.mp3"}, {"tsng", drive}}));
    }
    const safety::Outcome o = h.run({"--source", "serato"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "\"track_count\": 2")) << o.out;
    EXPECT_TRUE(has(o.out, hash_path((h.volumes / "A/Music/a.mp3").string())));
    EXPECT_TRUE(has(o.out, hash_path((h.volumes / "B/Music/a.mp3").string())));
}

}  // namespace
}  // namespace vorlo::serato
