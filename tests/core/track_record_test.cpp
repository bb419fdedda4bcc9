#include "core/track_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_writer.h"

namespace vorlo {
namespace {

// Every field set, each to a value of its own (kinds mixed on purpose: the record keeps them).
TrackRecord every_field() {
    TrackRecord t;
    t.id = "0123456789abcdef";
    t.filename = "a.mp3";
    t.title = "T";
    t.artist = "Ar";
    t.album = "Al";
    t.genre = nullptr;
    t.year = "1999";
    t.bpm = 128.0;
    t.key = "8A";
    t.duration = std::int64_t{245};
    t.bitrate = std::int64_t{320};
    t.plays = std::int64_t{0};
    t.rating = std::int64_t{5};
    t.label = "L";
    t.n_cues = 3;
    return t;
}

// Each source's keys in its order, with the value given for each and nothing else.
TEST(TrackRecord, EachSourceWritesItsKeysInItsOrder) {
    // The six keys every source begins with.
    const std::string head =
        R"({"id": "0123456789abcdef", "filename": "a.mp3", "title": "T", "artist": "Ar", )"
        R"("album": "Al", "genre": null, )";
    const struct {
        TrackLayout layout;
        const char* rest;
    } cases[] = {
        {TrackLayout::Serato,
         R"("bpm": 128.0, "key": "8A", "duration": 245, "bitrate": 320, "plays": 0, )"
         R"("year": "1999", "label": "L", "n_cues": 3})"},
        {TrackLayout::Rekordbox,
         R"("year": "1999", "bpm": 128.0, "key": "8A", "duration": 245, "bitrate": 320, )"
         R"("plays": 0, "rating": 5, "n_cues": 3})"},
        {TrackLayout::Djay,
         R"("year": "1999", "bpm": 128.0, "duration": 245, "plays": 0, "n_cues": 3})"},
        {TrackLayout::Itunes,
         R"("year": "1999", "bpm": 128.0, "duration": 245, "plays": 0, "rating": 5, )"
         R"("n_cues": 3})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.layout));
        const JsonValue record = track_json(every_field(), c.layout);
        EXPECT_EQ(to_json_text(record).value(), head + c.rest);
        std::vector<std::string_view> keys;
        for (const JsonMember& m : record.as_object())
            keys.emplace_back(m.key.view());
        const auto expected = track_keys(c.layout);
        EXPECT_EQ(keys, std::vector<std::string_view>(expected.begin(), expected.end()));
    }
    // A field left unset is null; the cue count 0.
    const JsonValue bare = track_json(TrackRecord{.id = "i", .filename = "f"}, TrackLayout::Djay);
    EXPECT_EQ(to_json_text(bare).value(),
              R"({"id": "i", "filename": "f", "title": null, "artist": null, "album": null, )"
              R"("genre": null, "year": null, "bpm": null, "duration": null, "plays": null, )"
              R"("n_cues": 0})");
}

}  // namespace
}  // namespace vorlo
