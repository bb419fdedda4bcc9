#include "core/source_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/track_id.h"
#include "scanners/djay/djay.h"
#include "scanners/serato/history.h"
#include "scanners/serato/serato.h"

namespace vorlo {
namespace {

std::vector<std::string> keys_of(const JsonValue& v) {
    std::vector<std::string> keys;
    for (const auto& m : v.as_object())
        keys.emplace_back(m.key.view());
    return keys;
}

constexpr ResultShape kWithMethod{.source = "m", .layout = TrackLayout::Shared, .method = true};
constexpr ResultShape kNoSessions{.source = "n", .layout = TrackLayout::Shared, .sessions = false};

TEST(SourceResult, KeysInTheOrderOfEachShape) {
    using Keys = std::vector<std::string>;
    const Keys library = {"available", "source", "track_count", "tracks", "playlists"};
    const Keys sessions = {"session_count", "total_plays", "sessions"};
    const auto join = [](Keys a, const Keys& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* what;
        const ResultShape& shape;
        bool note;
        bool leave_out_sessions;
        Keys keys;
    } cases[] = {
        {"serato", serato::kResultShape, false, false, join(library, sessions)},
        {"djay", djay::kResultShape, false, false, join(library, sessions)},
        {"with a note", serato::kResultShape, true, false, join(join(library, {"note"}), sessions)},
        {"sessions left out", serato::kResultShape, true, true, join(library, {"note"})},
        {"history alone", serato_history::kResultShape, false, false,
         join({"available", "source"}, sessions)},
        {"method", kWithMethod, false, false,
         join(join({"available", "source", "method"}, {"track_count", "tracks", "playlists"}),
              sessions)},
        {"no sessions", kNoSessions, false, false, library},
    };
    for (const auto& c : cases) {
        ResultBuilder b(c.shape, false);
        if (c.note) b.set_note("n");
        if (c.leave_out_sessions) b.leave_out_sessions();
        const JsonValue r = b.finish();
        EXPECT_EQ(keys_of(r), c.keys) << c.what;
        EXPECT_EQ(*r.find("source"), JsonValue(c.shape.source)) << c.what;
    }
}

TEST(SourceResult, FileNamesCutOnceForEveryPath) {
    // A track sends the file name; a session entry its whole path in a named run. An anonymous
    // run cuts Windows paths at "\" too, so that no folder name is sent.
    const struct {
        const ResultShape& shape;
        bool anonymize;
        const char* path;
        const char* track_name;
        const char* entry_name;
    } cases[] = {
        {serato::kResultShape, false, "/Users/dj/Music/a.mp3", "a.mp3", "/Users/dj/Music/a.mp3"},
        {serato::kResultShape, true, "/Users/dj/Music/a.mp3", "a.mp3", "a.mp3"},
        {serato::kResultShape, false, "C:\\Users\\dj\\a.mp3", "C:\\Users\\dj\\a.mp3",
         "C:\\Users\\dj\\a.mp3"},
        {serato::kResultShape, true, "C:\\Users\\dj\\a.mp3", "a.mp3", "a.mp3"},
        {serato::kResultShape, true, "/Users/dj/Set/./", "Set", "Set"},
        {djay::kResultShape, false, "/D:\\Music\\b.mp3", "D:\\Music\\b.mp3", "/D:\\Music\\b.mp3"},
        {djay::kResultShape, true, "/D:\\Music\\b.mp3", "b.mp3", "b.mp3"},
        {djay::kResultShape, true, "/Users/dj/Set/", "", ""},
        {djay::kResultShape, true, "beatport:track:1", "beatport:track:1", "beatport:track:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shape.source) + (c.anonymize ? " anonymous " : " named ") +
                     c.path);
        ResultBuilder b(c.shape, c.anonymize);
        const std::string id = b.add_track({}, c.path);
        JsonValue::Array entries;
        entries.push_back(b.session_entry(c.path, std::nullopt, nullptr, nullptr, 1, 0));
        b.add_session("s", "d", std::move(entries));
        const JsonValue r = b.finish();
        const JsonValue& track = r.find("tracks")->as_array().at(0);
        const JsonValue& entry = r.find("sessions")->as_array().at(0).find("tracks")->as_array()[0];
        EXPECT_EQ(*track.find("filename"), JsonValue(c.track_name));
        EXPECT_EQ(*entry.find("filename"), JsonValue(c.entry_name));
        // The id is the whole location's, whatever is shown.
        EXPECT_EQ(id, hash_path(c.path));
        EXPECT_EQ(*track.find("id"), JsonValue(id));
        EXPECT_EQ(*entry.find("id"), JsonValue(id));
    }
}

TEST(SourceResult, ShownPathAndUnicodeFormsOfOneFile) {
    ResultBuilder b(serato::kResultShape, false);
    // The id of the location, the file name of the text the source shows.
    const std::string id = b.add_track({}, "/Volumes/USB/Music/Cafe\xcc\x81.mp3", "Music/x.mp3");
    const JsonValue entry =
        b.session_entry("/Volumes/USB/Music/Caf\xc3\xa9.mp3", "shown/y.mp3", "T", nullptr, 5, 3);
    EXPECT_EQ(*entry.find("id"), JsonValue(id));
    EXPECT_EQ(entry, JsonValue::object({{"id", id},
                                        {"filename", "shown/y.mp3"},
                                        {"title", "T"},
                                        {"artist", nullptr},
                                        {"played_at", 5},
                                        {"position", 3}}));
    const JsonValue r = b.finish();
    EXPECT_EQ(*r.find("tracks")->as_array()[0].find("filename"), JsonValue("x.mp3"));
}

TEST(SourceResult, SessionsWithoutEntriesAreDroppedAndPlaysCounted) {
    ResultBuilder b(serato::kResultShape, true);
    const auto entries = [&b](int n) {
        JsonValue::Array out;
        for (int i = 0; i < n; ++i)
            out.push_back(
                b.session_entry("/m/" + std::to_string(i), std::nullopt, nullptr, nullptr, i, i));
        return out;
    };
    b.add_session("one", "2024-01-01", entries(2));
    b.add_session("empty", "2024-01-02", {});
    ResultBuilder part(serato::kResultShape, true);
    part.add_session("export", "export", entries(3), "export_csv");
    b.add_sessions_of(std::move(part));
    b.add_playlist("p", {JsonValue("x")}, "crate");
    b.add_track_record(JsonValue::object({{"id", "made elsewhere"}}));

    const JsonValue r = b.finish();
    EXPECT_EQ(*r.find("track_count"), JsonValue(1));
    EXPECT_EQ(*r.find("session_count"), JsonValue(2));
    EXPECT_EQ(*r.find("total_plays"), JsonValue(5));
    const JsonValue::Array& sessions = r.find("sessions")->as_array();
    EXPECT_EQ(keys_of(sessions[0]),
              (std::vector<std::string>{"session_file", "date", "track_count", "tracks"}));
    EXPECT_EQ(*sessions[1].find("session_file"), JsonValue("export"));
    EXPECT_EQ(*sessions[1].find("source"), JsonValue("export_csv"));
    EXPECT_EQ(r.find("playlists")->as_array()[0],
              JsonValue::object({{"name", "p"},
                                 {"track_ids", JsonValue(JsonValue::Array{JsonValue("x")})},
                                 {"type", "crate"}}));
    // The builder is empty afterwards.
    EXPECT_EQ(*b.finish().find("session_count"), JsonValue(0));
}

// A refused place is named as the user sees it: whole in a named run, the home folder as "~" in
// an anonymous one (a drive's path stays whole); the report gets the same words as the reason.
TEST(SourceResult, AccessRefusedNamesThePlaceAndTheSetting) {
    EXPECT_EQ(access_refused_message("~/Music/_Serato_"),
              "Accès refusé à ~/Music/_Serato_ : autorise Vorlo Collector dans Réglages Système "
              "\u2192 Confidentialité et sécurité \u2192 Accès complet au disque");
    const struct {
        bool anonymize;
        const char* place;
        const char* shown;
    } cases[] = {
        {true, "/Users/dj/Music/_Serato_", "~/Music/_Serato_"},
        {false, "/Users/dj/Music/_Serato_", "/Users/dj/Music/_Serato_"},
        {true, "/Volumes/USB/_Serato_", "/Volumes/USB/_Serato_"},
        {true, "/Users/dj2/Music", "/Users/dj2/Music"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        RunReport report;
        ScanContext context;
        context.home = "/Users/dj";
        context.anonymize = c.anonymize;
        context.report = &report;
        const JsonValue r = access_refused_result(context, "serato", c.place);
        const std::string expected = access_refused_message(c.shown);
        EXPECT_EQ(r, JsonValue::object({{"available", true}, {"error", expected}}));
        EXPECT_EQ(report.unreadable_library_reason("serato"), expected);
        EXPECT_TRUE(is_access_refused_message(expected));
    }
    EXPECT_FALSE(is_access_refused_message("[Errno 13] Permission denied: '/a'"));
    EXPECT_FALSE(is_access_refused_message("Accès refusé à la base"));
}

}  // namespace
}  // namespace vorlo
