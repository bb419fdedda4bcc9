// The real Traktor files beside the project, read through vorlo-scan from homes whose
// collection.nml and history file are links to them (the files are read where they are). The
// expected values were read off the files by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../../tools/json_reader.h"
#include "core/track_id.h"
#include "core/utc_time.h"
#include "safety/safety_support.h"
#include "test_support.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kScan = std::string(VORLO_BINARY_DIR) + "/vorlo-scan";

// Only the path is built here; each test runs the skip macro first, so a missing folder skips the
// test before any link to it is made.
fs::path fixtures() {
    return test::shared_fixtures() / "traktor";
}

// Central European time, written out so that no zone database is needed.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// A home whose newest Traktor folder's collection.nml is a link to `collection`, with `history`
// linked under History/ when given, and a volumes folder where "Macintosh HD" and "osx" are the
// start-up disk. Runs vorlo-scan in a named run and gives the Traktor result.
JsonValue scan_fixture(const safety::TempDir& root, const std::string& collection,
                       const std::string& history = "") {
    const fs::path home = root.path / "home";
    const fs::path folder = home / "Documents/Native Instruments/Traktor 3.4.0";
    // Creating History also creates the Traktor folder above it, which must exist before
    // collection.nml can be linked into it. History is there even when no history file is asked
    // for.
    fs::create_directories(folder / "History");
    fs::create_symlink(fixtures() / collection, folder / "collection.nml");
    // The link's own name matters, not that of the file behind it: the session is later expected
    // to be called history_2020y08m03d_13h06m00s.nml.
    if (!history.empty())
        fs::create_symlink(fixtures() / history,
                           folder / "History" / "history_2020y08m03d_13h06m00s.nml");
    const fs::path volumes = root.path / "Volumes";
    fs::create_directories(volumes);
    fs::create_symlink("/", volumes / "Macintosh HD");
    fs::create_symlink("/", volumes / "osx");
    const fs::path scratch = root.path / "scratch";
    fs::create_directories(scratch);
    // The scanner runs as a separate program and learns of the test's folders through HOME and
    // VORLO_VOLUMES_DIR. TZ is fixed as well, since history times are local and the expected UTC
    // values would otherwise depend on the machine.
    const safety::Outcome o = safety::run(
        {.argv = {kScan, "--source", "traktor", "--dj-name", "DJ Test"},
         .env = {{"HOME", home.string()}, {"VORLO_VOLUMES_DIR", volumes.string()}, {"TZ", kZone}},
         .working_dir = {},
         .scratch = scratch,
         .fd3 = false,
         .timeout = 60s});
    // EXPECT records the failure but does not leave the function, so the status is tested again
    // and a null value is returned without parsing the output. The callers' checks on the result
    // then fail too.
    EXPECT_EQ(o.status, 0) << o.err;
    if (o.status != 0) return JsonValue();
    const JsonValue document = JsonReader(o.out).document();
    const JsonValue* traktor = document.find("data")->find("traktor");
    return traktor != nullptr ? *traktor : JsonValue();
}

// Gives the member or one shared null, so lookups can be nested without testing each step. A
// missing key and a stored null look the same to the caller. The reference points into v, which
// has to outlive it.
const JsonValue& at(const JsonValue& v, const char* key) {
    static const JsonValue null;
    const JsonValue* found = v.find(key);
    return found != nullptr ? *found : null;
}

TEST(TraktorFixtures, EveryFileReadsWithItsCounts) {
    VORLO_SKIP_WITHOUT_FIXTURES("traktor");
    struct Case {
        const char* file;
        std::int64_t tracks;
        std::vector<std::string> playlists;
    };
    // The playlist names are compared as a list, so their order counts as well as their number.
    // The history file is read here as if it were a collection, and its HISTORY list then appears
    // as an ordinary playlist.
    const std::vector<Case> cases = {
        {"ddc_collection.nml", 2, {}},
        {"tk_small_tagged_dataset.nml", 114, {"bad", "good", "_LOOPS", "_RECORDINGS"}},
        {"history_raw_macos.nml", 4, {"HISTORY"}},
        {"collection_indexing_raw_macos.nml", 1, {"_LOOPS", "_RECORDINGS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case needs its own root, because the links have fixed names and creating
        // collection.nml a second time in the same home would fail.
        safety::TempDir root;
        const JsonValue r = scan_fixture(root, c.file);
        ASSERT_TRUE(r.is_object());
        EXPECT_EQ(at(r, "available"), JsonValue(true));
        EXPECT_EQ(at(r, "source").as_text(), "traktor");
        EXPECT_EQ(at(r, "track_count").as_integer(), c.tracks);
        // The stated count and the length of the array are checked separately, so neither can
        // drift from the other.
        EXPECT_EQ(at(r, "tracks").size(), static_cast<std::size_t>(c.tracks));
        std::vector<std::string> names;
        for (const JsonValue& p : at(r, "playlists").as_array())
            names.push_back(at(p, "name").as_text());
        EXPECT_EQ(names, c.playlists);
        // No history file was linked, so there are no sessions, not even for the file that holds a
        // HISTORY playlist.
        EXPECT_EQ(at(r, "session_count").as_integer(), 0);
    }
}

TEST(TraktorFixtures, ThreeTracksFieldByField) {
    VORLO_SKIP_WITHOUT_FIXTURES("traktor");
    // Two homes are needed because a home holds a single collection.nml.
    safety::TempDir windows, mac;
    const JsonValue ddc = scan_fixture(windows, "ddc_collection.nml");
    const JsonValue indexing = scan_fixture(mac, "collection_indexing_raw_macos.nml");
    ASSERT_EQ(at(ddc, "tracks").size(), 2u);
    ASSERT_EQ(at(indexing, "tracks").size(), 1u);
    // The ids are hashes of full paths. The drive letter stays part of a Windows path, while the
    // path from the Mac file starts at the root with no volume name.
    const std::string dir = "D:/Music/Collections/Performance/Lossy/Downloads/";
    // Whole objects are compared, so each listed field has to match in type as well as value.
    // Absent data is null for text, bpm and rating, but 0 for plays and cues, as the third track
    // shows. The second track's artist has "A*M*E" where its file name has "AME", so the artist
    // cannot have been taken from the file name.
    const std::vector<JsonValue> expected = {
        JsonValue::object({
            {"id", hash_path(dir + "Kool & The Gang/Get Down On It (Rocco Raimundo Edit)/"
                                   "Get Down On It (Rocco Raimundo Edit) - Kool & The Gang.mp3")},
            {"filename", "Get Down On It (Rocco Raimundo Edit) - Kool & The Gang.mp3"},
            {"title", "Get Down On It (Rocco Raimundo Edit)"},
            {"artist", "Kool & The Gang"},
            {"album", "Get Down On It (Rocco Raimundo Edit)"},
            {"genre", "Funk"},
            {"year", "2012"},
            {"bpm", 112.0},
            {"key", "G"},
            {"duration", 465.08},
            {"bitrate", 320},
            {"plays", 11},
            {"rating", nullptr},
            {"label", nullptr},
            {"n_cues", 4},
        }),
        JsonValue::object({
            {"id", hash_path(dir + "Duke Dumont ft. AME/Need U (100%) (Remixes)/"
                                   "Need U (100%) (Skreamix) - Duke Dumont ft. AME.mp3")},
            {"filename", "Need U (100%) (Skreamix) - Duke Dumont ft. AME.mp3"},
            {"title", "Need U (100%) (Skreamix)"},
            {"artist", "Duke Dumont ft. A*M*E"},
            {"album", "Need U (100%) (Remixes)"},
            {"genre", "Nu-Disco"},
            {"year", "2013"},
            {"bpm", 124.0},
            {"key", "Cm"},
            {"duration", 392.91},
            {"bitrate", 320},
            {"plays", 12},
            {"rating", nullptr},
            {"label", "Blas\xC3\xA9 Boys Club"},
            {"n_cues", 7},
        }),
        JsonValue::object({
            {"id", hash_path("/Users/gdh/Music/Mixxx/Mixxx/Young Pulse - Paris Edits Vol.5/"
                             "Young Pulse - Paris Edits Vol.5 - 01 Strong Survive.mp3")},
            {"filename", "Young Pulse - Paris Edits Vol.5 - 01 Strong Survive.mp3"},
            {"title", "Strong Survive"},
            {"artist", "Young Pulse"},
            {"album", "Paris Edits Vol.5"},
            {"genre", nullptr},
            {"year", "2018"},
            {"bpm", nullptr},
            {"key", nullptr},
            {"duration", 441.0},
            {"bitrate", 320},
            {"plays", 0},
            {"rating", nullptr},
            {"label", nullptr},
            {"n_cues", 0},
        }),
    };
    // The indexes rely on the two size assertions above, which end the test if a track is missing.
    const std::vector<JsonValue> got = {at(ddc, "tracks").as_array()[0],
                                        at(ddc, "tracks").as_array()[1],
                                        at(indexing, "tracks").as_array()[0]};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << i;
}

TEST(TraktorFixtures, KeyNamesAndCueCountsOfTheTaggedDataset) {
    VORLO_SKIP_WITHOUT_FIXTURES("traktor");
    safety::TempDir root;
    const JsonValue r = scan_fixture(root, "tk_small_tagged_dataset.nml");
    ASSERT_EQ(at(r, "tracks").size(), 114u);
    std::map<std::string, int> keys;
    for (const JsonValue& t : at(r, "tracks").as_array()) {
        const JsonValue& key = at(t, "key");
        // A null key is counted under the word "null", as it has no text to read.
        ++keys[key.is_null() ? "null" : key.as_text()];
        // One cue on pad 1 each; the grid markers beside them are not cues.
        EXPECT_EQ(at(t, "n_cues").as_integer(), 1) << at(t, "title").as_text();
    }
    // MUSICAL_KEY 1, 21, 17 and 0 occur 4, 9, 12 and 1 times; one entry has none and no tag key.
    EXPECT_EQ(keys["Db"], 4);
    EXPECT_EQ(keys["Am"], 9);
    EXPECT_EQ(keys["Fm"], 12);
    // Key value 0 is a real key, C. Counting it apart from "null" catches a reader that takes 0
    // for "not set".
    EXPECT_EQ(keys["C"], 1);
    EXPECT_EQ(keys["null"], 1);
    EXPECT_EQ(at(at(r, "tracks").as_array()[0], "title").as_text(),
              "0 ICONA POP - I Love It - Cobra Starship Radio Edit");
    EXPECT_EQ(at(at(r, "tracks").as_array()[0], "key").as_text(), "Db");
}

TEST(TraktorFixtures, HistoryFileIsASessionOfItsPublicPlays) {
    VORLO_SKIP_WITHOUT_FIXTURES("traktor");
    safety::TempDir root;
    // The play paths lie outside the one track of this collection, so the session's titles and
    // artists are expected without a matching collection entry.
    const JsonValue r =
        scan_fixture(root, "collection_indexing_raw_macos.nml", "history_raw_macos.nml");
    EXPECT_EQ(at(r, "session_count").as_integer(), 1);
    EXPECT_EQ(at(r, "total_plays").as_integer(), 2);
    const JsonValue& session = at(r, "sessions").as_array().at(0);
    EXPECT_EQ(at(session, "session_file").as_text(), "history_2020y08m03d_13h06m00s.nml");
    EXPECT_EQ(at(session, "date").as_text(), "2020-08-03");
    // This is a reference into r, so r has to stay alive and unchanged while the plays are
    // compared.
    const JsonValue::Array& plays = at(session, "tracks").as_array();
    ASSERT_EQ(plays.size(), 2u) << "the two plays heard in the headphones only are left out";
    const std::string dir = "/Users/ifischer/Music/Traktor/ContentImport/Riemann/";
    // STARTTIME 47052 and 47139 on 2020-08-03: 13:04:12 and 13:05:39 in Berlin, two hours ahead.
    const std::vector<JsonValue> expected = {
        JsonValue::object({{"id", hash_path(dir + "cswloop 02.wav")},
                           {"filename", dir + "cswloop 02.wav"},
                           {"title", "cswloop 02"},
                           {"artist", "Florian Meindl"},
                           {"played_at", *utc_seconds({2020, 8, 3, 11, 4, 12})},
                           {"position", 0}}),
        JsonValue::object({{"id", hash_path(dir + "RK_synth_dark_3_C.wav")},
                           {"filename", dir + "RK_synth_dark_3_C.wav"},
                           {"title", "RK_synth_dark_3_C"},
                           {"artist", "Florian Meindl"},
                           {"played_at", *utc_seconds({2020, 8, 3, 11, 5, 39})},
                           {"position", 1}}),
    };
    EXPECT_EQ(plays[0], expected[0]);
    EXPECT_EQ(plays[1], expected[1]);
}

}  // namespace
}  // namespace vorlo
