// The bundle written result by result and deflated on a second thread gives byte for byte the
// text of the whole bundle written at once.
#include "collector/bundle_archiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <new>
#include <stdexcept>
#include <limits>
#include <string>
#include <vector>

#include "collector/archive.h"
#include "core/json_writer.h"

namespace vorlo {
namespace {

JsonValue head(JsonValue dj_name, JsonValue::Array warnings) {
    return JsonValue::object({{"version", "0.1.0"},
                              {"submission_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                              {"submitted_at", 1702540000.1234567},
                              {"os", ""},
                              {"dj_name", std::move(dj_name)},
                              {"collection_name", "DJ Crème's COLLECTION"},
                              {"anonymous", false},
                              {"sources", JsonValue(JsonValue::Array{"serato"})},
                              {"warnings", JsonValue(std::move(warnings))},
                              {"data", JsonValue::object()}});
}

JsonValue tracks(int n, double bpm) {
    JsonValue::Array list;
    for (int i = 0; i < n; ++i) {
        list.push_back(JsonValue::object({{"id", std::to_string(1000000 + i)},
                                          {"title", "Chanson \"déjà\" vue\t" + std::to_string(i)},
                                          {"bpm", bpm + i / 100.0},
                                          {"plays", i},
                                          {"label", nullptr}}));
    }
    return JsonValue::object({{"available", true},
                              {"track_count", n},
                              {"tracks", JsonValue(std::move(list))},
                              {"playlists", JsonValue::array()}});
}

// The bundle `h` with its "data" made of `results`, as one tree.
JsonValue whole(JsonValue h, const std::vector<std::pair<std::string, JsonValue>>& results) {
    JsonValue data = JsonValue::object();
    for (const auto& [key, value] : results)
        data.set(key, value);
    h.set("data", std::move(data));
    return h;
}

std::string archived_text(const JsonValue& h,
                          const std::vector<std::pair<std::string, JsonValue>>& results,
                          bool side_thread = true) {
    BundleArchiver archiver(BundleArchiver::Options{.side_thread = side_thread});
    for (const auto& [key, value] : results)
        archiver.add(key, value);
    return read_bundle_entry(archiver.archive(h));
}

TEST(BundleArchiver, GivesTheTextOfTheWholeBundle) {
    const JsonValue unavailable = JsonValue::object({{"available", false}});
    const JsonValue odd = JsonValue::object(
        {{"available", true},
         {"duration", std::numeric_limits<double>::quiet_NaN()},
         {"big", 1e16},
         {"small", 1e-05},
         {"nested",
          JsonValue::object({{"empty", JsonValue::object()}, {"list", JsonValue::array()}})},
         {"text", "\u2028\x7f\x1b/"}});
    const struct {
        const char* name;
        JsonValue head;
        std::vector<std::pair<std::string, JsonValue>> results;
    } cases[] = {
        {"no result", head(nullptr, {}), {}},
        {"one unavailable", head("DJ", {}), {{"djay", unavailable}}},
        {"run order kept",
         head(nullptr, {"Exporte ta bibliothèque\nMusic.app"}),
         {{"djay", tracks(3, 128.0)}, {"serato", unavailable}, {"itunes", odd}}},
        {"large results",
         head("DJ Test", {}),
         {{"serato", tracks(40000, 120.0)}, {"rekordbox", tracks(25000, 90.5)}}},
        {"head without other members",
         JsonValue::object({{"data", JsonValue::object()}}),
         {{"djay", unavailable}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = to_json_text(whole(c.head, c.results)).value();
        EXPECT_TRUE(archived_text(c.head, c.results) == expected);
        // Without a second thread the caller deflates, to the same archive.
        EXPECT_TRUE(archived_text(c.head, c.results, false) == expected);
    }
}

// Memory that runs out while a piece is deflated ends the run at the next result with a clear
// message, on either road, instead of the run going on queuing its text.
TEST(BundleArchiver, AFailedDeflateEndsTheRunAtOnce) {
    for (const bool side_thread : {true, false}) {
        SCOPED_TRACE(side_thread ? "second thread" : "caller's thread");
        std::atomic<int> pieces{0};
        BundleArchiver archiver(BundleArchiver::Options{
            .deflate =
                [&pieces](Deflater& d, std::string_view piece) {
                    if (++pieces == 3) throw std::bad_alloc();
                    d.add(piece);
                },
            .side_thread = side_thread});
        std::string message;
        int added = 0;
        try {
            for (; added < 50; ++added)
                archiver.add("serato", tracks(2000, 120.0));  // several pieces each
            (void)archiver.archive(head(nullptr, {}));
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "Impossible de préparer l'archive (mémoire insuffisante)");
        // The failure is seen at the latest one result after the one whose piece failed.
        EXPECT_LE(added, 3);
    }
}

TEST(BundleArchiver, TextThatIsNotUtf8FailsWithTheWritersMessage) {
    JsonValue bad = tracks(2, 128.0);
    bad.find("tracks")->as_array()[1].set("title", std::string("caf\xE9"));
    const std::string message = to_json_text(bad).error().message;
    ASSERT_FALSE(message.empty());

    // In a result, also when good results follow it.
    {
        BundleArchiver archiver;
        archiver.add("djay", tracks(2, 1.0));
        archiver.add("serato", bad);
        archiver.add("itunes", tracks(2, 1.0));
        try {
            archiver.archive(head(nullptr, {}));
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // In the head.
    {
        BundleArchiver archiver;
        archiver.add("djay", tracks(2, 1.0));
        EXPECT_THROW(archiver.archive(head(std::string("caf\xE9"), {})), std::runtime_error);
    }
}

TEST(BundleArchiver, ARunThatStopsEarlyLeavesNothingRunning) {
    // Dropped with results still to deflate and without an archive: the destructor returns.
    for (int i = 0; i < 20; ++i) {
        BundleArchiver archiver;
        archiver.add("serato", tracks(2000, 100.0));
        archiver.add("djay", tracks(10, 100.0));
    }
    SUCCEED();
}

}  // namespace
}  // namespace vorlo
