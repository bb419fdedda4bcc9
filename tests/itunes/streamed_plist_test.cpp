// Large exports are read with their tracks a batch at a time; these tests hold that road to the
// result of reading the whole document, on the documents where the two could part.

#include <gtest/gtest.h>

#include <string>

#include "itunes/itunes_test_support.h"
#include "portable.h"
#include "scanners/itunes/itunes.h"
#include "scanners/itunes/itunes_internal.h"
#include "scanners/itunes/streamed_plist.h"

namespace vorlo::itunes {
namespace {

using test::json;
using test::library_xml;
using test::location_xml;
using test::playlist_xml;
using test::track_xml;

std::string many_tracks(int count, int odd_one = -1, const std::string& odd_pairs = {}) {
    std::string tracks;
    for (int i = 0; i < count; ++i) {
        tracks += track_xml(i, i == odd_one
                                   ? odd_pairs
                                   : location_xml("file:///m/" + std::to_string(i) + "%20x.mp3") +
                                         "<key>Play Count</key><integer>1</integer>");
    }
    return tracks;
}

JsonValue whole(const std::string& document) {
    auto doc = PlistDocument::open(document);
    if (!doc) return JsonValue::object({{"available", true}, {"error", doc.error().message}});
    return scan_document(doc.value(), {});
}

TEST(StreamedPlist, TakenForExportsAndPassedOverForWhatItCannotPlace) {
    const std::string plain = library_xml(many_tracks(3), playlist_xml("", {1}));
    auto streamed = StreamedPlist::open(plain, "Tracks");
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(streamed->entry_count(), 3u);
    ASSERT_NE(streamed->rest(), nullptr);
    EXPECT_EQ(streamed->rest()->root()->find("Tracks")->size(), 0u);

    const std::pair<const char*, std::string> passed_over[] = {
        {"a key given twice", library_xml(track_xml(1, "") + track_xml(1, ""))},
        {"a key with a reference", library_xml("<key>&#49;</key><dict/>")},
        {"no Tracks", test::plist_xml("<dict><key>Playlists</key><array/></dict>")},
        {"Tracks twice",
         test::plist_xml("<dict><key>Tracks</key><dict/><key>Tracks</key><dict/></dict>")},
        {"Tracks not a dictionary", test::plist_xml("<dict><key>Tracks</key><array/></dict>")},
        {"no plist element", "<dict><key>Tracks</key><dict></dict></dict>"},
        {"another encoding",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict><key>Tracks</key><dict>"
         "</dict></dict></plist>"},
        {"unclosed", library_xml(many_tracks(2)).substr(0, 150)},
    };
    for (const auto& [what, doc] : passed_over) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(StreamedPlist::open(doc, "Tracks").has_value());
    }
}

TEST(StreamedPlist, SameResultAsTheWholeDocument) {
    const std::pair<const char*, std::string> cases[] = {
        {"several batches",
         library_xml(many_tracks(2500),
                     playlist_xml("<key>Name</key><string>P</string>", {2499, 0, 1024, 7777}))},
        {"markup in comments and CDATA",
         library_xml("<!-- </dict><key>9</key><dict> -->" +
                         track_xml(1, location_xml("file:///a")) +
                         "<key>2</key><dict><key>Location</key><string><![CDATA[file:///b</dict>]]>"
                         "</string></dict><?pi </dict>?>" +
                         track_xml(3, location_xml("file:///c&amp;d")),
                     playlist_xml("", {1, 2, 3}))},
        {"a key given twice", library_xml(track_xml(1, location_xml("file:///a")) +
                                          track_xml(2, location_xml("file:///b")) +
                                          track_xml(1, location_xml("file:///c")))},
        {"empty and self-closed entries",
         library_xml("<key>1</key><dict/><key/><dict><key>Location</key><string>file:///e</string>"
                     "</dict>")},
        {"unreadable in a later batch",
         library_xml(many_tracks(2100, 2000, "<key>Size</key><integer>x</integer>"))},
        {"entry out of place in a later batch", library_xml(many_tracks(2100) + "<true/>")},
        {"wrong shape early, unreadable later",
         library_xml(many_tracks(2100, 5, "<key>Location</key><integer>1</integer>") +
                     "<key>x</key><integer>?</integer>")},
        {"attributes holding >", library_xml(many_tracks(2), "<dict a=\"x>y\"/>")},
        {"unreadable after the tracks",
         library_xml(many_tracks(2100), "<dict><key>Name</key><string>P</dict>")},
    };
    for (const auto& [what, doc] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(json(scan_bytes(doc, {})), json(whole(doc)));
        // From a file, whose batches' bytes are handed back as they are read: a later batch that
        // turns out wrong has the whole document read again from the file.
        const test::TempHome home;
        home.write("Music/iTunes/iTunes Library.xml", doc);
        EXPECT_EQ(json(scan(home.context())), json(whole(doc)));
    }
}

// The bytes of the batches read are handed back: what they held is no longer there to read.
TEST(StreamedPlist, BatchesReadAreHandedBack) {
    const std::string doc = library_xml(many_tracks(5000));
    std::string bytes = doc;
    auto streamed = StreamedPlist::open(bytes, "Tracks");
    ASSERT_TRUE(streamed.has_value());
    streamed->let_go_of_read_bytes();
    std::size_t entries = 0;
    ASSERT_TRUE(streamed->for_each_entry([&](const std::string&, const PlistNode&) { ++entries; }));
    EXPECT_EQ(entries, 5000u);
    EXPECT_TRUE(streamed->let_go_of_any());
    if (vorlo::test::kReleasedPagesReadAsZeros) {
        EXPECT_NE(bytes, doc);  // whole pages of it now read as zeros
    }
    // Without being asked, nothing is handed back.
    std::string kept = doc;
    auto plain = StreamedPlist::open(kept, "Tracks");
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(plain->for_each_entry([](const std::string&, const PlistNode&) {}));
    EXPECT_FALSE(plain->let_go_of_any());
    EXPECT_EQ(kept, doc);
}

// Only the road that gives the result tells the report: an entry without a location is counted
// once when the batches give the result, and not at all when a later batch turns out unreadable
// and the whole document gives the error result.
TEST(StreamedPlist, TheReportCountsWhatTheResultLeftOut) {
    for (const bool unreadable_later : {false, true}) {
        SCOPED_TRACE(unreadable_later);
        std::string tracks;
        for (int i = 0; i < 2100; ++i) {
            std::string pairs = location_xml("file:///m/" + std::to_string(i) + ".mp3");
            if (i == 5) pairs = "<key>Name</key><string>no file</string>";
            if (i == 2000 && unreadable_later) pairs = "<key>Size</key><integer>x</integer>";
            tracks += track_xml(i, pairs);
        }
        const std::string doc = library_xml(tracks);
        ASSERT_TRUE(StreamedPlist::open(doc, "Tracks").has_value());
        RunReport report;
        ScanContext context;
        context.report = &report;
        const ScanResult result = scan_bytes(doc, context);
        EXPECT_EQ(json(result), json(whole(doc)));
        EXPECT_EQ(result.contains("error"), unreadable_later);
        EXPECT_EQ(report.count("itunes", "entries without a location"), unreadable_later ? 0 : 1);
    }
}

TEST(StreamedPlist, WrongShapeInABatchStillFailsTheScan) {
    for (const std::string& doc :
         {library_xml(many_tracks(2100, 1500, "<key>Location</key><true/>")),
          library_xml(many_tracks(2100), "<string>not a playlist</string>")}) {
        ASSERT_TRUE(StreamedPlist::open(doc, "Tracks").has_value());
        EXPECT_THROW(scan_bytes(doc, {}), ScanFailure);
        const test::TempHome home;  // from a file too
        home.write("Music/iTunes/iTunes Library.xml", doc);
        EXPECT_THROW(scan(home.context()), ScanFailure);
    }
}

TEST(StreamedPlist, ValuesNestedBeyondReasonFailOnBothRoads) {
    auto nested = [](int depth) {
        std::string name;
        for (int i = 0; i < depth; ++i)
            name += "<array>";
        name += "<string>deep</string>";
        for (int i = 0; i < depth; ++i)
            name += "</array>";
        return library_xml(track_xml(1, location_xml("file:///a") + "<key>Name</key>" + name));
    };
    const std::string fine = nested(100);
    EXPECT_EQ(json(scan_bytes(fine, {})), json(whole(fine)));
    const std::string too_deep = nested(600);
    EXPECT_THROW(whole(too_deep), PlistTooDeep);
    EXPECT_THROW(scan_bytes(too_deep, {}), PlistTooDeep);
}

}  // namespace
}  // namespace vorlo::itunes
