#include "scanners/serato/track.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/track_id.h"
#include "serato_test_support.h"

namespace vorlo::serato {
namespace {

using serato_gen::chunk;
using serato_gen::otrk;
using serato_gen::text_chunk;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The record a home library's track gives.
JsonValue parse(const Fields& fields) {
    const std::string bytes = otrk(fields);
    const auto t = parse_otrk(std::string_view(bytes).substr(8));
    return t ? test::home_track_record(*t) : JsonValue();
}

TEST(SeratoTrack, LocationFromPtrkOrPfil) {
    const struct {
        const char* what;
        Fields fields;
        std::optional<std::string> location;
    } cases[] = {
        {"pfil as in real databases", {{"pfil", "Users/dj/Music/a.mp3"}}, "Users/dj/Music/a.mp3"},
        {"ptrk first", {{"pfil", "p/b.mp3"}, {"ptrk", "t/a.mp3"}}, "t/a.mp3"},
        {"empty ptrk falls back to pfil", {{"ptrk", ""}, {"pfil", "p/b.mp3"}}, "p/b.mp3"},
        {"empty ptrk then another ptrk: no record", {{"ptrk", ""}, {"ptrk", "t/a.mp3"}}, {}},
        {"first pfil counts", {{"pfil", "one.mp3"}, {"pfil", "two.mp3"}}, "one.mp3"},
        {"no location", {{"tsng", "Title"}}, {}},
        {"empty pfil", {{"pfil", ""}}, {}},
    };
    for (const auto& c : cases) {
        const JsonValue r = parse(c.fields);
        if (!c.location) {
            EXPECT_TRUE(r.is_null()) << c.what;
            continue;
        }
        ASSERT_TRUE(r.is_object()) << c.what;
        // The home library's locations lie under "/".
        EXPECT_EQ(*r.find("id"), JsonValue(hash_path("/" + *c.location))) << c.what;
    }
}

TEST(SeratoTrack, FieldTable) {
    const JsonValue null;
    const struct {
        const char* what;
        Fields fields;
        const char* key;
        JsonValue value;
    } cases[] = {
        {"filename", {{"pfil", "Music/Set/a.mp3"}}, "filename", "a.mp3"},
        {"filename of trailing slash", {{"pfil", "Music/Set/"}}, "filename", "Set"},
        {"filename of /", {{"pfil", "/"}}, "filename", ""},
        {"filename skips dots", {{"pfil", "x/a.mp3/./"}}, "filename", "a.mp3"},
        {"title", {{"tsng", "Around"}}, "title", "Around"},
        {"title empty", {{"tsng", ""}}, "title", null},
        {"title missing", {}, "title", null},
        {"title first of two", {{"tsng", "A"}, {"tsng", "B"}}, "title", "A"},
        {"title not trimmed", {{"tsng", " A "}}, "title", " A "},
        {"artist", {{"tart", "Daft Punk"}}, "artist", "Daft Punk"},
        {"album", {{"talb", "Homework"}}, "album", "Homework"},
        {"genre", {{"tgen", "House"}}, "genre", "House"},
        {"bpm float", {{"tbpm", "128"}}, "bpm", 128.0},
        {"bpm decimals", {{"tbpm", "120.27"}}, "bpm", 120.27},
        {"bpm empty", {{"tbpm", ""}}, "bpm", null},
        {"bpm zero kept", {{"tbpm", "0"}}, "bpm", 0.0},
        {"bpm text", {{"tbpm", "fast"}}, "bpm", null},
        {"key from tkey", {{"tkey", "8A"}}, "key", "8A"},
        {"grouping is not the key", {{"tgrp", "For Promotional Use Only"}}, "key", null},
        {"duration ttim", {{"ttim", "250.5"}}, "duration", 250.5},
        {"duration tlen", {{"tlen", "04:10.17"}}, "duration", 250.17},
        {"duration tlen hours", {{"tlen", "1:02:03.5"}}, "duration", 3723.5},
        {"duration ttim before tlen", {{"tlen", "04:10.17"}, {"ttim", "12"}}, "duration", 12.0},
        {"duration bad ttim, tlen", {{"ttim", "x"}, {"tlen", "00:59"}}, "duration", 59.0},
        {"duration rounded", {{"tlen", "00:01.005"}}, "duration", 1.0},
        {"duration nonsense", {{"tlen", "4 min"}}, "duration", null},
        {"duration missing", {}, "duration", null},
        {"bitrate integer", {{"tbit", "320"}}, "bitrate", 320},
        {"bitrate 320.0", {{"tbit", "320.0"}}, "bitrate", null},
        {"bitrate kbps", {{"tbit", "320.0kbps"}}, "bitrate", 320},
        {"bitrate kbps fraction", {{"tbit", "1411.2kbps"}}, "bitrate", 1411},
        {"bitrate kbps whole", {{"tbit", "256kbps"}}, "bitrate", 256},
        {"bitrate kbps spaced", {{"tbit", " 192 kbps "}}, "bitrate", 192},
        {"bitrate unit only", {{"tbit", "kbps"}}, "bitrate", null},
        {"bitrate other unit", {{"tbit", "320.0Mbps"}}, "bitrate", null},
        {"plays", {{"tply", "7"}}, "plays", 7},
        {"plays missing", {}, "plays", null},
        {"year tyea", {{"tyea", "1997"}}, "year", "1997"},
        {"year ttyr", {{"ttyr", "2019"}}, "year", "2019"},
        {"year tyea first", {{"ttyr", "2019"}, {"tyea", "1997"}}, "year", "1997"},
        {"year empty tyea, ttyr", {{"tyea", ""}, {"ttyr", "0"}}, "year", "0"},
        {"year none", {}, "year", null},
        {"label", {{"tlbl", "Virgin"}}, "label", "Virgin"},
    };
    for (const auto& c : cases) {
        Fields fields = c.fields;
        if (std::none_of(fields.begin(), fields.end(),
                         [](const auto& f) { return f.first == "pfil"; })) {
            fields.insert(fields.begin(), {"pfil", "Music/x.mp3"});
        }
        const JsonValue r = parse(fields);
        ASSERT_TRUE(r.is_object()) << c.what;
        ASSERT_NE(r.find(c.key), nullptr) << c.what;
        EXPECT_EQ(*r.find(c.key), c.value) << c.what;
    }
}

TEST(SeratoTrack, RecordKeysInOrder) {
    const JsonValue r = parse({{"pfil", "a.mp3"}});
    std::vector<std::string> keys;
    for (const auto& m : r.as_object())
        keys.emplace_back(m.key.view());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "filename", "title", "artist", "album", "genre",
                                              "bpm", "key", "duration", "bitrate", "plays", "year",
                                              "label", "n_cues"}));
}

TEST(SeratoTrack, NumberTexts) {
    EXPECT_TRUE(std::isnan(any_float("nan").as_float()));
    EXPECT_EQ(any_float(" -1.5e2 "), JsonValue(-150.0));
    EXPECT_EQ(any_float("0"), JsonValue(0.0));  // zero stays, unlike rekordbox's positive_float
    EXPECT_EQ(any_float("1_000"), JsonValue(1000.0));
    EXPECT_EQ(any_float("\x1c"
                        "1"),
              JsonValue());  // not white space here
    EXPECT_EQ(safe_int("+0042"), JsonValue(42));
    EXPECT_EQ(safe_int("1e3"), JsonValue());
    EXPECT_EQ(safe_int("99999999999999999999").kind(), JsonValue::Kind::BigInteger);
}

TEST(SeratoTrack, MalformedBodyNeverFails) {
    // A location chunk cut short by the end of the body still gives its bytes.
    std::string body =
        text_chunk("tsng", "T") + std::string("pfil\0\0\1\0", 8) + serato_gen::utf16be("cut.mp3");
    const auto t = parse_otrk(body);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->location, "cut.mp3");
    EXPECT_FALSE(parse_otrk(std::string(5, '\xff')).has_value());
}

}  // namespace
}  // namespace vorlo::serato
