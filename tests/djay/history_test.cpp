// djay's play history as mix sessions: the real history items of djay Pro 5.6.4 for Windows with
// the locations beside them, and libraries made here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/run_report.h"
#include "core/scan_context.h"
#include "core/track_id.h"
#include "djay/djay_library_builder.h"
#include "scanners/djay/history.h"
#include "scanners/djay/library.h"
#include "test_support.h"

namespace vorlo::djay {
namespace {

using djay_test::HistoryEntry;
using djay_test::LibraryBuilder;

class DjayHistory : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/vorlo-djay-history-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        home_ = templ;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    std::filesystem::path db() const { return library_path(home_); }

    JsonValue scan(bool anonymize, RunReport* report = nullptr) const {
        return scan_library(test::context_over(home_, anonymize, {}, report));
    }

    std::filesystem::path home_;
};

JsonValue entry(const std::string& location, const std::string& filename, JsonValue title,
                JsonValue artist, std::int64_t played_at, std::int64_t position) {
    return JsonValue::object({{"id", hash_path(location)},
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

const JsonValue& track_titled(const JsonValue& result, const std::string& title) {
    for (const JsonValue& t : result.find("tracks")->as_array())
        if (t.find("title")->as_text() == title) return t;
    ADD_FAILURE() << "no track " << title;
    static const JsonValue none;
    return none;
}

// The seven real items of one session, with the local location of the one local file (a media
// item, so a track) and the global locations of two streaming titles.
TEST_F(DjayHistory, RealItemsMakeOneSessionInPlayOrder) {
    VORLO_SKIP_WITHOUT_FIXTURES("djay/djay-connect_win-5.6.4");
    const auto dir = test::shared_fixtures() / "djay" / "djay-connect_win-5.6.4";
    const std::string voodoo_key = "307b767ff2463cce064180664e6b4c89";
    {
        LibraryBuilder b(db());
        b.add("mediaItems", voodoo_key, djay_test::media_item_blob(voodoo_key, {}));
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string name = e.path().stem().string();
            const auto dash = name.find('-');
            b.add(name.substr(0, dash), name.substr(dash + 1), *read_whole_file(e.path()));
        }
    }
    const std::string voodoo = "/D:\\NP3-TEST-MP3\\14187302_Voodoo_People_(Pendulum_Mix).mp3";
    // In an anonymous run a path in Windows form is cut at "\" too, as the track's filename is.
    const std::string voodoo_file = "14187302_Voodoo_People_(Pendulum_Mix).mp3";
    const JsonValue expected = session(
        "362CCD0E-47F2-CA0A-5210-2AF96E5F5749", "2026-04-10",
        {entry(voodoo, voodoo_file, "Voodoo People (Pendulum Mix)", "The Prodigy", 1775806902, 0),
         entry("d698091fa9254b05abc91b49b21b22f6", "d698091fa9254b05abc91b49b21b22f6",
               "girl$ (Layton Giordani Extended Remix)", "Dom Dolla, Layton Giordani", 1775806913,
               1),
         entry("a26dc0956b62d50a8685eadcc90d3537", "a26dc0956b62d50a8685eadcc90d3537",
               "Bass Down Low (feat. DEV) [Go Version] (feat. DEV)",
               "Bassjackers, Dev, Avancada, KSHMR", 1775807009, 2),
         entry("beatport:track:24508685", "beatport:track:24508685", "Talk To You",
               "ANOTR, 54 Ultra", 1775809470, 3),
         entry("619461b00c4d88284b7f21490916f195", "619461b00c4d88284b7f21490916f195",
               "Switch (Extended Mix)", "Cedric Gervais, David Guetta", 1775809495, 4),
         // Two source URIs (SoundCloud, Beatport): the first in text order.
         entry("beatport:track:15949981", "beatport:track:15949981",
               "Good Catch (Black Caviar Remix)", "Win and Woo", 1775809510, 5),
         entry("68108e1eeaec370ea26ccc31c78d79a5", "68108e1eeaec370ea26ccc31c78d79a5",
               "Techno In My Soul", "Josh Le Tissier, Kohey, AVY", 1775809593, 6)});

    RunReport report;
    const JsonValue result = scan(true, &report);
    EXPECT_TRUE(report.empty()) << report.text();
    EXPECT_EQ(*result.find("session_count"), JsonValue(1));
    EXPECT_EQ(*result.find("total_plays"), JsonValue(7));
    ASSERT_EQ(result.find("sessions")->size(), 1u);
    EXPECT_EQ(result.find("sessions")->as_array()[0], expected);
    // The played local file is the library's track: same identifier, same filename.
    EXPECT_EQ(*track_titled(result, "Voodoo People (Pendulum Mix)").find("id"),
              JsonValue(hash_path(voodoo)));
    EXPECT_EQ(*track_titled(result, "Voodoo People (Pendulum Mix)").find("filename"),
              JsonValue(voodoo_file));
    // The keys follow the playlists.
    const auto& members = result.as_object();
    ASSERT_EQ(members.size(), 8u);
    EXPECT_EQ(members[4].key, "playlists");
    EXPECT_EQ(members[5].key, "session_count");
    EXPECT_EQ(members[6].key, "total_plays");
    EXPECT_EQ(members[7].key, "sessions");

    // Not anonymous: the whole location.
    const JsonValue named = scan(false);
    const JsonValue& first = named.find("sessions")->as_array()[0].find("tracks")->as_array()[0];
    EXPECT_EQ(*first.find("filename"), JsonValue(voodoo));
    EXPECT_EQ(*first.find("id"), JsonValue(hash_path(voodoo)));
}

// Sessions made here: two sessions ordered by their first entries, entries by start then uuid, a
// session named by its session record, the three kinds of location, and items that give nothing.
TEST_F(DjayHistory, SessionsOfALibraryMadeHere) {
    const std::string local = djay_test::hex_key(1), streamed = djay_test::hex_key(2),
                      lost = djay_test::hex_key(3), dup = djay_test::hex_key(4);
    const std::string s1 = "11111111-0000-0000-0000-000000000001",
                      s2 = "22222222-0000-0000-0000-000000000002";
    // 2024-03-01T21:00:00Z is 731019600 seconds after 2001-01-01.
    const double t0 = 731019600.0;
    {
        LibraryBuilder b(db());
        for (const std::string& k : {local, dup}) {
            b.add("mediaItems", k, djay_test::media_item_blob(k, {}));
            djay_test::Location l;
            l.uuid = k;
            l.title_id = {k, "Local", "DJ", 200.0, true};
            l.urls = {"file:///music/sets/Local%20One.mp3"};  // the same file twice
            b.add("localMediaItemLocations", k, djay_test::location_blob(l));
        }
        djay_test::Location g;
        g.uuid = streamed;
        g.title_id = {streamed, "Streamed", "", 180.0, true};
        g.urls = {"tidal:track:9", "beatport:track:7", "beatport:track:10"};
        b.add("globalMediaItemLocations", streamed, djay_test::location_blob(g));
        const auto item = [&](const std::string& uuid, const std::string& s, const std::string& t,
                              const std::string& title, double start) {
            b.add("historySessionItems", uuid,
                  djay_test::history_blob(HistoryEntry{uuid, s, {t, title, "", 1.0, true}, start}));
        };
        item("B-late", s1, local, "Local", t0 + 3600);
        item("A-first", s2, lost, "", t0 + 7200.75);
        item("A-tie-2", s1, streamed, "Streamed", t0 + 10.5);
        item("A-tie-1", s1, dup, "Local", t0 + 10.5);
        item("C-second", s2, local, "Local", t0 + 7300);
        b.add("historySessionItems", "bad", "TSAF but not a record");
        djay_test::TsafWriter w;  // an item without a session
        w.begin_object("ADCHistorySessionItem");
        w.text("no-session");
        w.key("uuid");
        w.end_object();
        b.add("historySessionItems", "no-session", w.finish());
        b.add("historySessions", s2, djay_test::history_session_blob(s2, "Friday set"));
        b.add("historySessions", s1, djay_test::history_session_blob(s1, ""));
    }
    const std::string path = "/music/sets/Local One.mp3";
    const std::int64_t start = 1709326800;  // t0 since 1970
    const JsonValue::Array expected = {
        session(s1, "2024-03-01",
                {entry(path, "Local One.mp3", "Local", nullptr, start + 10, 0),
                 entry("beatport:track:10", "beatport:track:10", "Streamed", nullptr, start + 10,
                       1),
                 entry(path, "Local One.mp3", "Local", nullptr, start + 3600, 2)}),
        session("Friday set", "2024-03-01",
                {entry(lost, lost, nullptr, nullptr, start + 7200, 0),
                 entry(path, "Local One.mp3", "Local", nullptr, start + 7300, 1)}),
    };
    RunReport report;
    const JsonValue result = scan(true, &report);
    EXPECT_EQ(result.find("sessions")->as_array(), expected);
    EXPECT_EQ(*result.find("session_count"), JsonValue(2));
    EXPECT_EQ(*result.find("total_plays"), JsonValue(5));
    EXPECT_EQ(report.count("djay", "records that did not decode"), 1);
    EXPECT_EQ(report.count("djay", "history items without a session or a title id"), 1);
    EXPECT_NE(report.text().find("historySessionItems bad"), std::string::npos) << report.text();
    // The track the first location made: the entries of both locations carry its identifier.
    ASSERT_EQ(result.find("track_count")->as_integer(), 1);
    EXPECT_EQ(*result.find("tracks")->as_array()[0].find("id"), JsonValue(hash_path(path)));
}

TEST_F(DjayHistory, NoHistoryGivesEmptySessionKeys) {
    {
        LibraryBuilder b(db());
        b.add("mediaItems", djay_test::hex_key(1), djay_test::media_item_blob("x", {}));
        b.add("historySessions", "s", djay_test::history_session_blob("s", "Never played"));
    }
    const JsonValue result = scan(true);
    EXPECT_EQ(*result.find("session_count"), JsonValue(0));
    EXPECT_EQ(*result.find("total_plays"), JsonValue(0));
    EXPECT_EQ(*result.find("sessions"), JsonValue::array());
}

// The fields of one item: what makes it no item, and start times that are no time.
TEST(DjayHistoryItem, FieldsAndRefusals) {
    TsafRecord r;
    const std::string good =
        djay_test::history_blob(HistoryEntry{"u", "S", {"t", "Title", "Artist", 1.0, false}, 1.5});
    ASSERT_TRUE(r.decode(good));
    const auto item = history_item(r);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->uuid, "u");
    EXPECT_EQ(item->session_uuid, "S");
    EXPECT_EQ(item->title_uuid, "t");
    EXPECT_EQ(item->title, "Title");
    EXPECT_EQ(item->artist, "Artist");
    EXPECT_DOUBLE_EQ(item->start, 978307201.5);

    const auto without = [&](const char* missing) {
        djay_test::TsafWriter w;
        w.begin_object("ADCHistorySessionItem");
        if (std::string(missing) != "sessionUUID") {
            w.text("S");
            w.key("sessionUUID");
        }
        if (std::string(missing) != "titleID") {
            w.begin_object("ADCMediaItemTitleID");
            if (std::string(missing) != "uuid") {
                w.text("t");
                w.key("uuid");
            }
            w.end_object();
            w.key("titleID");
        }
        if (std::string(missing) != "startTime") {
            w.f64(12.0);  // a number, not a date
            w.key("startTime");
        }
        w.end_object();
        return w.finish();
    };
    for (const char* missing : {"sessionUUID", "titleID", "uuid"}) {
        const std::string blob = without(missing);
        ASSERT_TRUE(r.decode(blob)) << missing;
        EXPECT_FALSE(history_item(r)) << missing;
    }
    const std::string no_date = without("none");
    ASSERT_TRUE(r.decode(no_date));
    ASSERT_TRUE(history_item(r));
    EXPECT_EQ(history_item(r)->start, 0.0);
    EXPECT_FALSE(history_item(r)->title);
    r.decode(std::string_view("TSAF"));
    EXPECT_FALSE(history_item(r));
}

}  // namespace
}  // namespace vorlo::djay
