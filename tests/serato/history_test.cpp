/*
 * Builds session files as nested tagged chunks and History Exports as CSV text, runs them through
 * the history readers and checks the JSON records that come out. Small helpers make the bytes, a
 * shared test helper does the parsing, and summary flattens a record into short strings so that a
 * table of cases can be compared in one line. The last test writes a whole folder tree below a
 * temporary home and checks the scan's order, totals and progress calls. Positions count kept
 * entries, so an entry that is dropped must not leave a gap.
 */
#include "scanners/serato/history.h"

#include <gtest/gtest.h>

#include "core/track_id.h"
#include "serato_test_support.h"
#include "test_support.h"

namespace vorlo::serato_history {
namespace {

namespace gen = serato_gen;
using gen::adat_field;
using gen::be32;
using gen::chunk;

// Wraps raw field bytes in an adat chunk inside an oent chunk, the nesting of one played entry.
// Cases that need broken or unusual fields use this instead of gen::session_entry.
std::string oent(std::string_view adat) {
    return chunk("oent", chunk("adat", adat));
}

// Field 2 carries the path as UTF-16BE with a two-byte zero terminator. The expected names have no
// trailing NUL, so the reader has to drop it.
std::string path_field(std::string_view path) {
    return adat_field(2, gen::utf16be(path) + std::string(2, '\0'));
}

// Paths are left whole unless a test asks for anonymity, so the CSV tests compare the first column
// as it was read.
std::optional<JsonValue> csv_record(std::string_view file_name, std::string_view bytes,
                                    bool anonymize = false) {
    return test::serato_session(parse_csv_export, file_name, bytes, anonymize);
}

// Gives one "filename@played_at#position" string per track, for example "a.mp3@1700000000#0". A
// missing record and a record without tracks both give an empty list.
std::vector<std::string> summary(const std::optional<JsonValue>& record) {
    std::vector<std::string> out;
    if (!record) return out;
    for (const JsonValue& e : record->find("tracks")->as_array()) {
        // A start time above the signed 64-bit range is held as decimal digits instead of an
        // integer, as with 18446744073709551615 from eight 0xFF bytes.
        std::string played = e.find("played_at")->is_integer()
                                 ? std::to_string(e.find("played_at")->as_integer())
                                 : e.find("played_at")->as_big_integer().digits;
        out.push_back(e.find("filename")->as_text() + "@" + played + "#" +
                      std::to_string(e.find("position")->as_integer()));
    }
    return out;
}

TEST(SeratoHistory, AdatFieldList) {
    // A start time that is neither 4 nor 8 bytes long reads as 0, as does a missing one. The cut
    // path declares 1000 bytes but only the 16 bytes of "/cut.mp3" follow, and what is there is
    // still used. An entry whose first adat has no path is dropped even when a second adat has
    // one.
    const struct {
        const char* what;
        std::string file;
        std::vector<std::string> entries;
    } cases[] = {
        {"real layout: row id, path, start time",
         gen::version_chunk("2.0") + gen::session_entry(1, "/m/a.mp3", 1700000000) +
             gen::session_entry(2, "/m/b.mp3", 1700000300),
         {"a.mp3@1700000000#0", "b.mp3@1700000300#1"}},
        {"4-byte start time",
         oent(path_field("/x.mp3") + adat_field(28, be32(0xFFFFFFFF))),
         {"x.mp3@4294967295#0"}},
        {"8-byte start time beyond 63 bits",
         oent(path_field("/x.mp3") + adat_field(28, gen::be64(0xFFFFFFFFFFFFFFFFull))),
         {"x.mp3@18446744073709551615#0"}},
        {"no start time", oent(path_field("/x.mp3")), {"x.mp3@0#0"}},
        {"odd-sized start time",
         oent(path_field("/x.mp3") + adat_field(28, "\1\2")),
         {"x.mp3@0#0"}},
        {"fields in any order",
         oent(adat_field(28, be32(5)) + adat_field(63, "dev") + path_field("/x.mp3")),
         {"x.mp3@5#0"}},
        {"no path, empty path, no adat: no position taken",
         oent(adat_field(1, be32(1))) + oent(path_field("")) + chunk("oent", chunk("xxxx", "")) +
             oent(path_field("/y.mp3")),
         {"y.mp3@0#0"}},
        {"only the first adat of an entry",
         chunk("oent", chunk("adat", adat_field(1, be32(1))) + chunk("adat", path_field("/z.mp3"))),
         {}},
        {"path cut by the end of the body",
         oent(be32(2) + be32(1000) + gen::utf16be("/cut.mp3")),
         {"cut.mp3@0#0"}},
        {"other chunks only", gen::version_chunk("2.0") + chunk("ocol", "x"), {}},
        {"zero padding at the end",
         gen::session_entry(3, "/p.mp3", 9) + std::string(13, '\0'),
         {"p.mp3@9#0"}},
    };
    // The cases run anonymously, which is why the expected names are bare file names although the
    // input holds paths.
    for (const auto& c : cases) {
        EXPECT_EQ(summary(test::session_file_record("1.session", c.file, true)), c.entries)
            << c.what;
    }
}

// Of the seven entries, the second copies of rows 1 and 2 are dropped. The first appearance fixes
// the position, so the row 3 entry, seventh in the file, ends up at position 4.
TEST(SeratoHistory, RepeatedRowsKeptOnce) {
    std::string file = gen::version_chunk("2.0");
    file += gen::session_entry(1, "/m/a.mp3", 100);
    file += gen::session_entry(2, "/m/b.mp3", 200);
    file += gen::session_entry(1, "/m/a.mp3", 100);  // Serato's updated copy of row 1
    file += oent(path_field("/m/c.mp3"));            // no row id: always kept
    file += oent(path_field("/m/c.mp3"));
    file += gen::session_entry(2, "/m/b.mp3", 200);
    file += gen::session_entry(3, "/m/d.mp3", 300);
    const auto record = test::session_file_record("7.session", file, true);
    EXPECT_EQ(summary(record), (std::vector<std::string>{"a.mp3@100#0", "b.mp3@200#1", "c.mp3@0#2",
                                                         "c.mp3@0#3", "d.mp3@300#4"}));
    // The count is taken after repeated rows are removed: 5, not the 7 entries in the file.
    EXPECT_EQ(*record->find("track_count"), JsonValue(5));
}

TEST(SeratoHistory, SessionRecordShape) {
    const std::string file = gen::session_entry(1, "/Music/Set/a.mp3\0\0", 1);
    const auto anon = test::session_file_record("2024-01-05.session", file, true);
    const auto full = test::session_file_record("2024-01-05.session", file, false);
    ASSERT_TRUE(anon && full);
    // Comparing the whole object also fails on an extra or missing member. The date is the file
    // name without its extension, and title and artist are null because this entry carries
    // neither.
    EXPECT_EQ(*anon, JsonValue::object({{"session_file", "2024-01-05.session"},
                                        {"date", "2024-01-05"},
                                        {"track_count", 1},
                                        {"tracks", JsonValue(JsonValue::Array{JsonValue::object(
                                                       {{"id", hash_path("/Music/Set/a.mp3")},
                                                        {"filename", "a.mp3"},
                                                        {"title", nullptr},
                                                        {"artist", nullptr},
                                                        {"played_at", 1},
                                                        {"position", 0}})})}}));
    const JsonValue& entry = full->find("tracks")->as_array()[0];
    EXPECT_EQ(*entry.find("filename"), JsonValue("/Music/Set/a.mp3"));
    // The id is the same in both modes because it is hashed from the whole path, not from the name
    // that is shown.
    EXPECT_EQ(*entry.find("id"), *anon->find("tracks")->as_array()[0].find("id"));
}

TEST(SeratoHistory, AnonymousEntriesSendTheFileNameAlone) {
    // Session files and History Exports alike: the id of the whole path in both runs, the whole
    // path sent in a named run only.
    const std::string_view paths[] = {"/Users/dj/Music/a.mp3", "C:\\Users\\dj\\a.mp3"};
    // The second path uses backslashes, so the file name has to be cut at either kind of
    // separator.
    for (const std::string_view path : paths) {
        // Each pair holds the named record first and the anonymous one second; the structured
        // binding in the loop below relies on that order.
        const std::optional<JsonValue> records[][2] = {
            {test::session_file_record("1.session", gen::session_entry(1, path, 5), false),
             test::session_file_record("1.session", gen::session_entry(1, path, 5), true)},
            {csv_record("e.csv", "name,title\n" + std::string(path) + ",T\n", false),
             csv_record("e.csv", "name,title\n" + std::string(path) + ",T\n", true)},
        };
        for (const auto& [named, anonymous] : records) {
            ASSERT_TRUE(named && anonymous) << path;
            const JsonValue& n = named->find("tracks")->as_array().at(0);
            const JsonValue& a = anonymous->find("tracks")->as_array().at(0);
            EXPECT_EQ(*n.find("filename"), JsonValue(path));
            EXPECT_EQ(*a.find("filename"), JsonValue("a.mp3")) << path;
            EXPECT_EQ(*n.find("id"), JsonValue(hash_path(path)));
            EXPECT_EQ(*a.find("id"), *n.find("id"));
        }
    }
}

TEST(SeratoHistory, CsvLines) {
    // Ten lines give seven tracks: the heading, the line without a comma and the blank line give
    // none. Lines end at \n, \r\n, \r, vertical tab, form feed, U+0085 and U+2028. Quotes have no
    // special meaning, so "q,uoted",t splits into three fields, and a fourth field is ignored. The
    // literal must stay split before "bad", since joined to \xa8 its letters would be read as more
    // hex digits.
    const std::string csv =
        "name,title,artist\n"
        " /m/a.mp3 , Title A , Artist A \r\n"
        "x,y\r"
        "x,,z\x0b"
        "just-one-field\n"
        "\n"
        "\"q,uoted\",t\f"
        "four,f2,f3,f4\xc2\x85"
        "tab\t,\x1f"
        "t\x1f,a\xe2\x80\xa8"  // 0x1F is trimmed, not a line end
        "bad\xff,t\n";
    const auto record = csv_record("export.csv", csv);
    ASSERT_TRUE(record.has_value());
    const JsonValue null;
    const struct {
        JsonValue filename, title, artist;
    } expected[] = {
        {"/m/a.mp3", "Title A", "Artist A"},
        {"x", "y", null},
        {"x", "", "z"},
        {"\"q", "uoted\"", "t"},
        {"four", "f2", "f3"},
        {"tab", "t", "a"},
        {"bad\xef\xbf\xbd", "t", null},
    };
    const auto& tracks = record->find("tracks")->as_array();
    // The size has to match before the loop, which indexes the expected array by track number and
    // would otherwise read past its end.
    ASSERT_EQ(tracks.size(), std::size(expected));
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // The id is that of the cleaned name: spaces trimmed and the invalid byte 0xFF already
        // replaced by U+FFFD.
        EXPECT_EQ(*tracks[i].find("id"), JsonValue(hash_path(expected[i].filename.as_text()))) << i;
        EXPECT_EQ(*tracks[i].find("filename"), expected[i].filename) << i;
        EXPECT_EQ(*tracks[i].find("title"), expected[i].title) << i;
        EXPECT_EQ(*tracks[i].find("artist"), expected[i].artist) << i;
        EXPECT_EQ(*tracks[i].find("played_at"), JsonValue(0)) << i;
        EXPECT_EQ(*tracks[i].find("position"), JsonValue(static_cast<int>(i))) << i;
    }
    // As with session files, the date is the file name without its extension, even when that is no
    // date.
    EXPECT_EQ(*record->find("date"), JsonValue("export"));
    EXPECT_EQ(*record->find("source"), JsonValue("export_csv"));
    // The first line is taken as the heading even if it looks like a track, so a file with one
    // line gives no record at all rather than an empty one.
    EXPECT_FALSE(csv_record("h.csv", "a,b,c\n").has_value());
    EXPECT_FALSE(csv_record("h.csv", "").has_value());
    EXPECT_FALSE(csv_record("h.csv", "heading\nno comma\n").has_value());
}

TEST(SeratoHistory, ScanOrderProgressAndTotals) {
    test::TempHome home;
    // Without a Serato folder the source is unavailable; with an empty folder it is available and
    // has zero sessions.
    EXPECT_EQ(scan(home.context()), not_available_result());
    std::filesystem::create_directories(home.serato());
    EXPECT_EQ(scan(home.context()), JsonValue::object({{"available", true},
                                                       {"source", "serato_history"},
                                                       {"session_count", 0},
                                                       {"total_plays", 0},
                                                       {"sessions", JsonValue::array()}}));

    const auto history = home.serato() / "History";
    // Row ids run from 0 to plays - 1 and differ within a file, so none of the entries is dropped
    // as a repeat and the play count is known.
    const auto session = [](int plays) {
        std::string f = gen::version_chunk("2.0");
        for (int i = 0; i < plays; ++i)
            f += gen::session_entry(static_cast<std::uint32_t>(i),
                                    "/m/" + std::to_string(i) + ".mp3", 1);
        return f;
    };
    gen::write_file(history / "top.session", session(1));
    gen::write_file(history / "Sessions" / "2.session", session(2));
    gen::write_file(history / "Sessions" / "10.session", session(3));
    gen::write_file(history / "Sessions" / "old" / "1.session", session(1));
    gen::write_file(history / "Sessions" / "empty.session", gen::version_chunk("2.0"));
    for (int i = 0; i < 6; ++i)
        gen::write_file(history / "Sessions" / "many" / ("m" + std::to_string(i) + ".session"),
                        session(1));
    std::filesystem::create_directories(history / "dir.session");  // a folder: nothing
    gen::write_file(home.serato() / "History Export" / "set.csv", "h\na.mp3,A\nb.mp3,B,Art\n");
    gen::write_file(home.serato() / "History Export" / "empty.csv", "h\n");

    // Collects (done, total) pairs. A call comes at every fifth file starting from 0, so a pass
    // over 10 files reports 0 and 5, and one over 2 files reports 0 alone.
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    const JsonValue r =
        scan(home.context(true, [&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); }));
    std::vector<std::string> files;
    for (const JsonValue& s : r.find("sessions")->as_array())
        files.push_back(s.find("session_file")->as_text());
    // Files under Sessions come first in path order, compared as text, so "10" sorts before "2"
    // and the "many" folder before "old". The session outside that folder follows, then the CSV
    // export.
    EXPECT_EQ(files,
              (std::vector<std::string>{"10.session", "2.session", "m0.session", "m1.session",
                                        "m2.session", "m3.session", "m4.session", "m5.session",
                                        "1.session", "top.session", "set.csv"}));
    // Nine of the ten files under Sessions have plays, and top.session and set.csv make 11. The
    // files without entries add no session.
    EXPECT_EQ(*r.find("session_count"), JsonValue(11));
    EXPECT_EQ(*r.find("total_plays"), JsonValue(3 + 2 + 6 + 1 + 1 + 2));
    // 10 files under Sessions (the empty one included), then 2 in the second pass (the folder too).
    EXPECT_EQ(calls,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 10}, {5, 10}, {0, 2}}));
}

}  // namespace
}  // namespace vorlo::serato_history
