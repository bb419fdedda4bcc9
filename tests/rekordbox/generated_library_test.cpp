// The generated rekordbox library of the whole-collection benchmark, read by the scanner: the
// database road sees the WAL's committed transactions on top of the main file, and the XML export
// beside it holds the same library.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../tools/gen_rekordbox_library.h"
#include "rekordbox/rekordbox_test_support.h"
#include "scanners/rekordbox/rekordbox.h"
#include "scanners/rekordbox/xml_export.h"

namespace vorlo::rekordbox {
namespace {

namespace rt = test::rekordbox;

struct Seen {
    std::string method;
    std::int64_t track_count = -1;
    std::size_t playlists = 0;
    std::int64_t cues = 0;
    std::int64_t sessions = -1, plays = -1;
    std::set<std::string> titles, files, ids;
    std::multiset<std::vector<std::string>> playlist_members;  // each playlist's ids in order
    std::size_t members_not_found = 0;  // playlist members and session entries among no track
};

Seen seen(const JsonValue& result) {
    Seen s;
    s.method = result.find("method")->as_text();
    s.track_count = result.find("track_count")->as_integer();
    s.playlists = result.find("playlists")->as_array().size();
    s.sessions = result.find("session_count")->as_integer();
    s.plays = result.find("total_plays")->as_integer();
    for (const JsonValue& t : result.find("tracks")->as_array()) {
        s.cues += t.find("n_cues")->as_integer();
        s.titles.insert(t.find("title")->as_text());
        s.files.insert(t.find("filename")->as_text());
        s.ids.insert(t.find("id")->as_text());
    }
    for (const JsonValue& p : result.find("playlists")->as_array()) {
        std::vector<std::string> members;
        for (const JsonValue& id : p.find("track_ids")->as_array()) {
            members.push_back(id.as_text());
            if (!s.ids.count(id.as_text())) ++s.members_not_found;
        }
        s.playlist_members.insert(std::move(members));
    }
    for (const JsonValue& session : result.find("sessions")->as_array()) {
        for (const JsonValue& entry : session.find("tracks")->as_array())
            if (!s.ids.count(entry.find("id")->as_text())) ++s.members_not_found;
    }
    return s;
}

TEST(RekordboxGeneratedLibrary, DatabaseRoadSeesTheWalAndTheExportAgrees) {
    rt::TempHome home;
    gen_rekordbox::LibraryOptions options;
    options.tracks = 400;
    options.playlists = 12;
    options.items_per_playlist = 15;
    options.wal_bytes = 200 * 1024;
    options.history_lists = 60;  // one deleted
    options.songs_per_history = 12;
    const gen_rekordbox::LibrarySummary summary =
        gen_rekordbox::write_library(home.path(), options);
    ASSERT_GE(summary.wal_bytes, options.wal_bytes);
    ASSERT_GT(summary.commits, 3);
    ASSERT_NE(summary.tracks, summary.main_file_tracks);

    const Seen db = seen(scan(home.context(false)));
    EXPECT_EQ(db.method, "db");
    EXPECT_EQ(db.track_count, summary.tracks);
    EXPECT_EQ(db.playlists, static_cast<std::size_t>(summary.playlists));
    EXPECT_EQ(db.cues, summary.cues);
    EXPECT_EQ(db.sessions, summary.history_sessions);
    EXPECT_EQ(db.plays, summary.history_plays);
    EXPECT_EQ(summary.history_sessions, 60);  // 59 lists of the main file, 1 of the WAL
    EXPECT_LT(summary.history_plays, 60 * 12);  // deleted songs and tracks are left out
    EXPECT_TRUE(db.titles.count(summary.edited_title)) << summary.edited_title;
    EXPECT_TRUE(db.files.count(summary.added_file)) << summary.added_file;
    EXPECT_FALSE(db.files.count(summary.deleted_file)) << summary.deleted_file;
    EXPECT_EQ(db.ids.size(), static_cast<std::size_t>(summary.tracks));
    EXPECT_EQ(db.members_not_found, 0u);

    // The main file alone: the WAL's header without its frames.
    const auto wal_path = gen_rekordbox::library_folder(home.path()) / "master.db-wal";
    const std::string wal = rt::read_file(wal_path);
    rt::write_file(wal_path, wal.substr(0, gen_rekordbox::kWalHeader));
    const Seen main_file = seen(scan(home.context(false)));
    EXPECT_EQ(main_file.method, "db");
    EXPECT_EQ(main_file.track_count, summary.main_file_tracks);
    EXPECT_FALSE(main_file.titles.count(summary.edited_title));
    EXPECT_TRUE(main_file.files.count(summary.deleted_file));
    EXPECT_EQ(main_file.sessions, summary.history_sessions - 1);

    // The export holds the library as the WAL leaves it.
    std::filesystem::remove(gen_rekordbox::library_folder(home.path()) / "master.db");
    ASSERT_EQ(find_xml(home.path()), gen_rekordbox::xml_export_path(home.path()));
    const Seen xml = seen(scan(home.context(false)));
    EXPECT_EQ(xml.method, "xml");
    EXPECT_EQ(xml.track_count, summary.xml_tracks);
    EXPECT_EQ(xml.track_count, summary.tracks);
    EXPECT_EQ(xml.playlists, db.playlists);
    EXPECT_EQ(xml.cues, db.cues);
    EXPECT_EQ(xml.titles, db.titles);
    EXPECT_EQ(xml.sessions, 0);  // an export holds no history
    // One library, one set of ids and names whichever road read it; the playlists list the same
    // tracks in the same order.
    EXPECT_EQ(xml.ids, db.ids);
    EXPECT_EQ(xml.files, db.files);
    EXPECT_EQ(xml.playlist_members, db.playlist_members);
    EXPECT_EQ(xml.members_not_found, 0u);
}

}  // namespace
}  // namespace vorlo::rekordbox
