/*
 * Runs the complete Serato scan over libraries written below a temporary home and checks the JSON
 * result together with the run report. Each test lays down some of the database, crates, sessions
 * and exports, scans once or more and compares counts, order and ids. The ids are the thread
 * through all of it: a track's id must be the same in the track list, in crates and in played
 * sessions, however each file spells the path. The last test reads a real drive library from the
 * fixtures and is skipped when they are absent.
 */
#include "scanners/serato/serato.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "core/track_id.h"
#include "serato_test_support.h"
#include "test_support.h"

namespace vorlo::serato {
namespace {

namespace gen = serato_gen;
using gen::chunk;
using gen::otrk;

// Keys come out in the order the object holds them, so comparisons with this list check the order
// of the members as well as their names.
std::vector<std::string> keys_of(const JsonValue& v) {
    std::vector<std::string> keys;
    for (const auto& m : v.as_object())
        keys.emplace_back(m.key.view());
    return keys;
}

// One "type:name:count" string per playlist, for example "crate:a b:1". The count includes
// repeated members.
std::vector<std::string> playlist_summary(const JsonValue& result) {
    std::vector<std::string> out;
    for (const JsonValue& p : result.find("playlists")->as_array()) {
        out.push_back(p.find("type")->as_text() + ":" + p.find("name")->as_text() + ":" +
                      std::to_string(p.find("track_ids")->size()));
    }
    return out;
}

TEST(SeratoScan, MissingFolderAndMissingDatabase) {
    test::TempHome home;
    // With no Serato folder at all the result is the plain "not available" one; from the next step
    // on the folder exists and only its database is missing.
    EXPECT_EQ(scan(home.context()), not_available_result());

    gen::write_file(home.serato() / "Subcrates" / "Deep%%House.crate", gen::crate_file({"a.mp3"}));
    gen::write_file(home.serato() / "SmartCrates" / "Recent.scrate", gen::crate_file({}));
    gen::write_file(home.serato() / "History" / "Sessions" / "1.session",
                    gen::session_entry(1, "/a.mp3", 5));
    const JsonValue r = scan(home.context());
    // A session file is present, yet the result has no session members: without a database only
    // the crates are recovered and a note says so.
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"available", "source", "track_count", "tracks",
                                                    "playlists", "note"}));
    EXPECT_EQ(*r.find("track_count"), JsonValue(0));
    EXPECT_EQ(*r.find("note"),
              JsonValue("database V2 vide — playlists Subcrates/SmartCrates récupérées"));
    // The "%%" in a crate's file name is kept as it is, and an empty smart crate is still listed.
    EXPECT_EQ(playlist_summary(r),
              (std::vector<std::string>{"crate:Deep%%House:1", "smart:Recent:0"}));
}

TEST(SeratoScan, TracksCratesHistoryAndProgress) {
    test::TempHome home;
    // 250 "otrk" chunks, 3 of them without a location, among other top-level chunks.
    std::string db = gen::version_chunk("2.0/Serato Scratch LIVE Database");
    std::vector<std::string> locations;
    for (int i = 0; i < 250; ++i) {
        if (i == 0 || i == 120 || i == 249) {
            db += otrk({{"tsng", "no location"}});
            continue;
        }
        // Record 0 has no location, so locations[0] is "Music/t1.mp3" and locations[1] is
        // "Music/t2.mp3".
        locations.push_back("Music/t" + std::to_string(i) + ".mp3");
        db += otrk({{"pfil", locations.back()}, {"tkey", "8A"}});
        // An unrelated chunk between two tracks must be stepped over without ending the list or
        // adding to the total.
        if (i == 7) db += chunk("ocol", "ignored");
    }
    // One track's audio file, with two cues, where the stored location (no leading "/") leads.
    const auto mp3 = home.root() / "audio" / "cued.mp3";
    gen::write_file(mp3, gen::tagged_mp3(0, 1000, 2));
    // Drops the leading "/" as the database does. The scan has to put it back to find the audio
    // file and count its two cues.
    db += otrk({{"pfil", mp3.string().substr(1)}, {"tsng", "Cued"}});
    gen::write_file(home.serato() / "database V2", db);

    // The names "a b" and "a/b" tell two orders apart: as plain text the space sorts before the
    // slash, but the expected result lists the nested crate first.
    gen::write_file(home.serato() / "Subcrates" / "a b.crate", gen::crate_file({locations[0]}));
    gen::write_file(home.serato() / "Subcrates" / "a" / "b.crate",
                    gen::crate_file({locations[1], locations[1], "not/in/db.mp3"}));
    std::filesystem::create_directories(home.serato() / "Subcrates" / "folder.crate");
    // Opening a pipe for reading normally blocks until something writes to it, so a scan that
    // tried to read this one would hang.
    ASSERT_EQ(mkfifo((home.serato() / "Subcrates" / "pipe.crate").c_str(), 0600), 0);  // not read
    // The repeated row 1 counts once, which leaves two plays.
    gen::write_file(home.serato() / "History" / "Sessions" / "1.session",
                    gen::session_entry(1, "/Music/t1.mp3", 5) +
                        gen::session_entry(1, "/Music/t1.mp3", 5) +
                        gen::session_entry(2, "/Music/t2.mp3", 6));

    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    RunReport report;
    const JsonValue r = scan(home.context(
        true, [&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); }, &report));
    EXPECT_EQ(keys_of(r),
              (std::vector<std::string>{"available", "source", "track_count", "tracks", "playlists",
                                        "session_count", "total_plays", "sessions"}));
    // The total is every track record, 250 + 1, including the three without a location but not the
    // "ocol" chunk. A call comes at each hundredth record, starting from 0.
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                         {0, 251}, {100, 251}, {200, 251}}));
    EXPECT_EQ(*r.find("track_count"), JsonValue(248));
    const auto& tracks = r.find("tracks")->as_array();
    ASSERT_EQ(tracks.size(), 248u);
    EXPECT_EQ(*tracks[0].find("id"), JsonValue(hash_path("/Music/t1.mp3")));
    EXPECT_EQ(*tracks[0].find("key"), JsonValue("8A"));
    // This track's audio file does not exist; its cue count is then 0, not null.
    EXPECT_EQ(*tracks[0].find("n_cues"), JsonValue(0));
    EXPECT_EQ(*tracks.back().find("title"), JsonValue("Cued"));
    EXPECT_EQ(*tracks.back().find("n_cues"), JsonValue(2));

    // The subfolder becomes part of the name as "a / b". Its three members include the repeated
    // one and the one that is not in the database.
    EXPECT_EQ(playlist_summary(r), (std::vector<std::string>{"crate:a / b:3", "crate:a b:1"}));
    const auto& ids = r.find("playlists")->as_array()[0].find("track_ids")->as_array();
    // Crate members keep the order and the repeats of the crate file: both entries are
    // locations[1], which is the second track.
    EXPECT_EQ(ids[0], *tracks[1].find("id"));
    EXPECT_EQ(ids[1], ids[0]);

    EXPECT_EQ(*r.find("session_count"), JsonValue(1));
    EXPECT_EQ(*r.find("total_plays"), JsonValue(2));
    EXPECT_EQ(r.find("sessions")->size(), 1u);

    // What was left out: the records without a location, the audio files that are not there (all
    // but one), the folder and the pipe named like crates. The result is the one of a scan
    // without a report.
    EXPECT_EQ(report.count("serato", "database V2 track records without a location"), 3);
    // All 248 tracks but the one with a real audio file.
    EXPECT_EQ(report.count("serato", "audio files whose cue count could not be read"), 247);
    EXPECT_EQ(report.count("serato", "files that could not be read"), 2);
    EXPECT_EQ(report.lines_of("serato").size(), 3u);
    EXPECT_EQ(r, scan(home.context()));
}

// A set, so equal ids collapse and a check on its size also shows that the ids differ from each
// other.
std::set<std::string> ids_of(const JsonValue::Array& records) {
    std::set<std::string> ids;
    for (const JsonValue& r : records)
        ids.insert(r.find("id")->as_text());
    return ids;
}

TEST(SeratoScan, CratesAndSessionsFindTheirTracks) {
    // The home library stores its paths without the leading "/", a drive's relative to the drive;
    // session files and History Exports store whole paths, in either Unicode form.
    test::TempHome home;
    const std::filesystem::path volumes = home.root() / "Volumes";
    const std::string drive = (volumes / "USB").string();
    // The same name in two Unicode forms: "e" followed by the combining accent U+0301 here, and
    // the single character U+00E9 in the next line. Both must lead to the same id.
    const std::string cafe_nfd = "Users/dj/Music/Cafe\xcc\x81.mp3";
    const std::string cafe_nfc = "Users/dj/Music/Caf\xc3\xa9.mp3";
    // The third record gives its location in "ptrk" instead of "pfil" and still has to count as a
    // track.
    gen::write_file(home.serato() / "database V2", otrk({{"pfil", "Users/dj/Music/a.mp3"}}) +
                                                       otrk({{"pfil", cafe_nfd}}) +
                                                       otrk({{"ptrk", "Volumes/USB/x.mp3"}}));
    gen::write_file(home.serato() / "Subcrates" / "Home.crate",
                    gen::crate_file({"Users/dj/Music/a.mp3", cafe_nfc}));
    // The drive's path is relative to the drive: "DnB/d.mp3" here is the same file as the one the
    // session below names by its full path under USB.
    gen::write_file(volumes / "USB" / "_Serato_" / "database V2", otrk({{"pfil", "DnB/d.mp3"}}));
    gen::write_file(volumes / "USB" / "_Serato_" / "Subcrates" / "Drive.crate",
                    gen::crate_file({"DnB/d.mp3"}));
    gen::write_file(home.serato() / "History" / "Sessions" / "1.session",
                    gen::session_entry(1, "/Users/dj/Music/a.mp3", 5) +
                        gen::session_entry(2, "/" + cafe_nfc, 6) +
                        gen::session_entry(3, drive + "/DnB/d.mp3", 7) +
                        gen::session_entry(4, "/Volumes/USB/x.mp3", 8));
    gen::write_file(home.serato() / "History Export" / "set.csv",
                    "name,title\n/" + cafe_nfd + ",Cafe\n");

    for (const bool anonymize : {true, false}) {
        ScanContext context = home.context(anonymize);
        // Points the search for drives at the temporary folder, so that the drive library written
        // above is the one found.
        context.volumes = volumes;
        const JsonValue r = scan(context);
        const std::set<std::string> tracks = ids_of(r.find("tracks")->as_array());
        // Three tracks from the home library and one from the drive.
        ASSERT_EQ(tracks.size(), 4u);
        std::size_t members = 0;
        for (const JsonValue& p : r.find("playlists")->as_array()) {
            for (const JsonValue& id : p.find("track_ids")->as_array()) {
                EXPECT_TRUE(tracks.contains(id.as_text())) << p.find("name")->as_text();
                ++members;
            }
        }
        // Two members in Home and one in Drive. Without this count the loop above would also pass
        // if no crate had been read.
        EXPECT_EQ(members, 3u);
        std::size_t entries = 0;
        for (const JsonValue& s : r.find("sessions")->as_array()) {
            for (const JsonValue& e : s.find("tracks")->as_array()) {
                EXPECT_TRUE(tracks.contains(e.find("id")->as_text()))
                    << e.find("filename")->as_text();
                ++entries;
            }
        }
        // Four session entries and one line of the export.
        EXPECT_EQ(entries, 5u);
        // The home's ids are those of the absolute paths.
        EXPECT_TRUE(tracks.contains(hash_path("/Users/dj/Music/a.mp3")));
    }
}

TEST(SeratoScan, NoUsableTrackFallsBackQuietly) {
    // database V2 without usable tracks and a crate with entries: the iTunes library is asked for
    // its tracks; when that fails, the result simply has none.
    test::TempHome home;
    gen::write_file(home.serato() / "database V2", otrk({{"tsng", "no location"}}));
    gen::write_file(home.serato() / "Subcrates" / "c.crate", gen::crate_file({"x.mp3"}));
    const JsonValue r = scan(home.context(false));
    EXPECT_EQ(*r.find("track_count"), JsonValue(0));
    EXPECT_EQ(r.find("tracks")->size(), 0u);
    // Unlike the scan without a database, this one has the session members even though there is no
    // history: zero counts and an empty list.
    EXPECT_EQ(*r.find("session_count"), JsonValue(0));
    EXPECT_EQ(*r.find("total_plays"), JsonValue(0));
    EXPECT_EQ(*r.find("sessions"), JsonValue::array());
}

TEST(SeratoScan, UnreadableDatabaseEndsTheScan) {
    test::TempHome home;
    // A folder in the database's place exists but cannot be read as a file. That is a failure of
    // the source, not the "missing database" case that still recovers crates.
    std::filesystem::create_directories(home.serato() / "database V2");
    EXPECT_THROW(scan(home.context()), ScanFailure);
}

TEST(SeratoScan, RealUsbDriveLibrary) {
    VORLO_SKIP_WITHOUT_FIXTURES("serato/usb-drive/_Serato_");
    test::TempHome home;
    // The parent folder has to exist before the link to the fixture can be created in it.
    std::filesystem::create_directories(home.root() / "Music");
    std::filesystem::create_directory_symlink(
        test::shared_fixtures() / "serato" / "usb-drive" / "_Serato_", home.serato());
    const JsonValue r = scan(home.context());
    // Stops here on any other count, because the loop below indexes the tracks by the expected
    // rows.
    ASSERT_EQ(*r.find("track_count"), JsonValue(4));
    const struct {
        const char* path;
        const char* key;
        double duration;
    } expected[] = {
        {"CASSIUS_-_99_Keller 2016 RE-EDIT -.mp3", "Bb", 382.93},
        {"Lipps, Inc-Funky Town meets Joris Voorn-Spank The Maid - Mood Funk - Mash_Up.mp3", "C#m",
         537.31},
        {"Pete Heller - Big Love (Vaudafunk 2019 Reinterpretation).mp3", "Am", 439.64},
        {"ALAN BRAXE - INTRO ( Max Padovani Remix).mp3", "Fm", 302.0},
    };
    const auto& tracks = r.find("tracks")->as_array();
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        // The library was written on a drive but is read here as the home library, so its relative
        // paths are taken from "/".
        EXPECT_EQ(*tracks[i].find("id"), JsonValue(hash_path("/" + std::string(expected[i].path))))
            << i;
        EXPECT_EQ(*tracks[i].find("filename"), JsonValue(expected[i].path)) << i;
        EXPECT_EQ(*tracks[i].find("key"), JsonValue(expected[i].key)) << i;
        EXPECT_EQ(*tracks[i].find("duration"), JsonValue(expected[i].duration)) << i;
        EXPECT_EQ(*tracks[i].find("bitrate"), JsonValue(320)) << i;
    }
    EXPECT_EQ(*tracks[2].find("artist"), JsonValue("Pete Heller"));
    // The year is text while the tempo is a number.
    EXPECT_EQ(*tracks[2].find("year"), JsonValue("2019"));
    EXPECT_EQ(*tracks[2].find("bpm"), JsonValue(123.0));

    EXPECT_EQ(playlist_summary(r),
              (std::vector<std::string>{"crate:80s Mashup:1", "crate:French House:2"}));
    const auto& playlists = r.find("playlists")->as_array();
    EXPECT_EQ(playlists[0].find("track_ids")->as_array()[0], *tracks[1].find("id"));
    // Crate order wins over database order: the fourth track comes before the first.
    EXPECT_EQ(*playlists[1].find("track_ids"),
              JsonValue(JsonValue::Array{*tracks[3].find("id"), *tracks[0].find("id")}));
}

}  // namespace
}  // namespace vorlo::serato
