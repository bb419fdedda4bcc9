// The rekordbox XML export reader.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "core/json_writer.h"
#include "core/track_id.h"
#include "rekordbox/rekordbox_test_support.h"
#include "scanners/rekordbox/xml_export.h"

namespace vorlo::rekordbox {
namespace {

using test::rekordbox::read_file;
using test::rekordbox::write_file;

// Puts the track markup inside COLLECTION but adds the playlist markup as it is, so callers bring
// their own PLAYLISTS element. With the default there is no such element at all.
std::string wrap(const std::string& collection, const std::string& playlists = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n"
           "<COLLECTION>" +
           collection + "</COLLECTION>" + playlists + "</DJ_PLAYLISTS>\n";
}

// Returns a reference into the result, which must outlive it. The result must be a successful one,
// since an error result has no "tracks" to dereference; an index past the end throws.
const JsonValue& track(const JsonValue& result, std::size_t i) {
    return result.find("tracks")->as_array().at(i);
}

// Keeps the object's own order, so comparing with a list checks the order of the keys as well as
// their presence.
std::vector<std::string> keys_of(const JsonValue& object) {
    std::vector<std::string> keys;
    for (const auto& m : object.as_object())
        keys.emplace_back(m.key.view());
    return keys;
}

TEST(RekordboxXml, TrackFieldsFollowTheAttributes) {
    // The first track has five direct marks and one inside TEMPO. Only the first two count as
    // cues: the others have Type "1", no Type, a Type with a leading space, or the wrong parent.
    const std::string doc = wrap(R"(
      <TRACK Location="file://localhost/Music/A%20B/caf%C3%A9.mp3" Name="Tune" Artist="Art"
             Album="" Genre="House" Year="0" AverageBpm="128.00" Tonality="Fm" TotalTime="245"
             BitRate="320" PlayCount=" 7 " Rating="255">
        <POSITION_MARK Type="0"/><POSITION_MARK Type="0"/><POSITION_MARK Type="1"/>
        <POSITION_MARK/><POSITION_MARK Type=" 0"/>
        <TEMPO><POSITION_MARK Type="0"/></TEMPO>
      </TRACK>
      <TRACK Name="No location" Year="" AverageBpm="0.00" TotalTime="abc" BitRate="320.5"/>
      <TRACK Location="a/b/" AverageBpm="128,00" PlayCount="-3" Rating="1_0"/>
      <TRACK Location="x&amp;y.mp3" Name="" AverageBpm="1e2" TotalTime="nan" Year="1999"/>
    )");
    const JsonValue r = read_xml_export(doc, {});
    // This is an assertion and not an expectation because the lines below dereference what find
    // returns for these keys.
    ASSERT_EQ(keys_of(r),
              (std::vector<std::string>{"available", "source", "method", "track_count", "tracks",
                                        "playlists", "session_count", "total_plays", "sessions"}));
    EXPECT_EQ(*r.find("method"), JsonValue("xml"));
    EXPECT_EQ(*r.find("track_count"), JsonValue(4));

    const JsonValue& t0 = track(r, 0);
    EXPECT_EQ(keys_of(t0), (std::vector<std::string>{"id", "filename", "title", "artist", "album",
                                                     "genre", "year", "bpm", "key", "duration",
                                                     "bitrate", "plays", "rating", "n_cues"}));
    // The identifier and file name are those of the decoded path, as the database gives it.
    EXPECT_EQ(*t0.find("id"), JsonValue(hash_path("/Music/A B/café.mp3")));
    EXPECT_EQ(*t0.find("filename"), JsonValue("café.mp3"));
    EXPECT_EQ(*t0.find("title"), JsonValue("Tune"));
    EXPECT_EQ(*t0.find("artist"), JsonValue("Art"));
    // An attribute that is present but empty gives null, the same as the missing Artist of the
    // second track.
    EXPECT_EQ(*t0.find("album"), JsonValue(nullptr));
    EXPECT_EQ(*t0.find("genre"), JsonValue("House"));
    // Year stays text and only an empty one becomes null, so "0" is passed on unchanged.
    EXPECT_EQ(*t0.find("year"), JsonValue("0"));
    EXPECT_EQ(*t0.find("bpm"), JsonValue(128.0));
    EXPECT_EQ(*t0.find("key"), JsonValue("Fm"));
    EXPECT_EQ(*t0.find("duration"), JsonValue(245.0));  // a float, never an integer
    EXPECT_EQ(*t0.find("bitrate"), JsonValue(320));
    // The spaces around " 7 " are ignored when the number is read.
    EXPECT_EQ(*t0.find("plays"), JsonValue(7));
    EXPECT_EQ(*t0.find("rating"), JsonValue(255));  // not rescaled
    EXPECT_EQ(*t0.find("n_cues"), JsonValue(2));    // only direct marks of Type exactly "0"

    const JsonValue& t1 = track(r, 1);
    // Without a Location the identifier is the hash of the empty path, so all such tracks share
    // one identifier.
    EXPECT_EQ(*t1.find("id"), JsonValue(hash_path("")));
    EXPECT_EQ(*t1.find("filename"), JsonValue(""));
    EXPECT_EQ(*t1.find("year"), JsonValue(nullptr));
    EXPECT_EQ(*t1.find("bpm"), JsonValue(nullptr));
    EXPECT_EQ(*t1.find("duration"), JsonValue(nullptr));
    // "320.5" is not cut to 320: integer text with a fraction is refused, while a database number
    // such as 245.9 is truncated.
    EXPECT_EQ(*t1.find("bitrate"), JsonValue(nullptr));
    EXPECT_EQ(*t1.find("plays"), JsonValue(nullptr));
    EXPECT_EQ(*t1.find("artist"), JsonValue(nullptr));
    EXPECT_EQ(*t1.find("n_cues"), JsonValue(0));

    const JsonValue& t2 = track(r, 2);
    EXPECT_EQ(*t2.find("filename"), JsonValue("b"));  // a trailing "/" does not count
    // A missing title becomes empty text and not null, unlike a missing artist.
    EXPECT_EQ(*t2.find("title"), JsonValue(""));      // no Name
    EXPECT_EQ(*t2.find("bpm"), JsonValue(nullptr));   // decimal comma
    // Play counts may be negative; the rule that a value must be above zero applies to tempo and
    // duration.
    EXPECT_EQ(*t2.find("plays"), JsonValue(-3));
    // An underscore between digits is accepted, so "1_0" reads as 10.
    EXPECT_EQ(*t2.find("rating"), JsonValue(10));

    const JsonValue& t3 = track(r, 3);
    EXPECT_EQ(*t3.find("id"), JsonValue(hash_path("x&y.mp3")));  // XML escapes are decoded
    // Exponents are accepted in tempo text: "1e2" is 100.
    EXPECT_EQ(*t3.find("bpm"), JsonValue(100.0));
    EXPECT_EQ(*t3.find("duration"), JsonValue(nullptr));  // nan is not above zero
    EXPECT_EQ(*t3.find("year"), JsonValue("1999"));
    // With no PLAYLISTS element the key is still there and holds an empty array.
    EXPECT_EQ(*r.find("playlists"), JsonValue(JsonValue::Array{}));
}

// A node is a playlist only when its Type is exactly "1"; any other node is a folder that is
// searched for playlists but gives no entry itself. Nodes inside a playlist are not visited, so
// "Ignored" does not appear.
TEST(RekordboxXml, PlaylistTreeNamesCarryEveryEnclosingNode) {
    const std::string doc = wrap(R"(<TRACK TrackID="5" Location="file://localhost/m/five.mp3"/>
                                    <TRACK TrackID="6" Location="file://localhost/m/six.mp3"/>)",
                                 R"(
      <PLAYLISTS>
        <NODE Type="0" Name="ROOT">
          <NODE Type="0" Name="Clubs">
            <NODE Type="1" Name="Berlin"><TRACK Key="5"/><TRACK Key="6"/><TRACK Key="5"/>
              <NODE Type="1" Name="Ignored"/></NODE>
          </NODE>
          <NODE Type="1" Name="Empty"/>
          <NODE Type="0"><NODE Type="1" Name="P"><TRACK/></NODE></NODE>
          <NODE Name="No type"><NODE Type="1" Name="Q"/></NODE>
          <NODE Type="1 " Name="Spaced type is a folder"/>
        </NODE>
        <NODE Type="0"><NODE Type="1" Name="Top"/></NODE>
      </PLAYLISTS>)");
    const JsonValue r = read_xml_export(doc, {});
    std::vector<std::string> names;
    for (const JsonValue& p : r.find("playlists")->as_array()) {
        EXPECT_EQ(keys_of(p), (std::vector<std::string>{"name", "track_ids"}));
        names.push_back(p.find("name")->as_text());
    }
    // Playlists come in document order. A nameless folder below ROOT still adds its separator,
    // giving "ROOT//P", but a nameless one at the top leaves the prefix empty, so its child is
    // "Top" and not "/Top".
    EXPECT_EQ(names, (std::vector<std::string>{"ROOT/Clubs/Berlin", "ROOT/Empty", "ROOT//P",
                                               "ROOT/No type/Q", "Top"}));
    const auto& playlists = r.find("playlists")->as_array();
    const std::string five = hash_path("/m/five.mp3"), six = hash_path("/m/six.mp3");
    // Members keep their order and repeats: keys 5, 6, 5 give three entries.
    EXPECT_EQ(*playlists[0].find("track_ids"), JsonValue(JsonValue::Array{five, six, five}));
    EXPECT_EQ(*playlists[1].find("track_ids"), JsonValue(JsonValue::Array{}));
    // A member without a Key names no track.
    EXPECT_EQ(*playlists[2].find("track_ids"), JsonValue(JsonValue::Array{}));
}

// A playlist names its members by TrackID (KeyType "0", what rekordbox writes) or by Location
// (KeyType "1"); either way a member's id is its track's.
TEST(RekordboxXml, PlaylistMembersAreFoundAmongTheTracks) {
    // TrackID 1 appears twice and the first track with it wins, so Key "1" means "A B.mp3" and not
    // "Second one.mp3". The last track has no TrackID and so cannot be named by one.
    const std::string collection = R"(
      <TRACK TrackID="1" Location="file://localhost/Users/dj/Music/A%20B.mp3"/>
      <TRACK TrackID="2" Location="file://localhost/Users/dj/Caf%C3%A9.mp3"/>
      <TRACK TrackID="1" Location="file://localhost/Users/dj/Second%20one.mp3"/>
      <TRACK TrackID="3" Location="file://localhost/C:/Music/x.mp3"/>
      <TRACK Location="file://localhost/Users/dj/No%20ID.mp3"/>)";
    const std::string a_b = hash_path("/Users/dj/Music/A B.mp3");
    const std::string cafe = hash_path("/Users/dj/Café.mp3");
    // The slash before a drive letter is not part of the path: "/C:/Music/x.mp3" in the URL is
    // hashed as "C:/Music/x.mp3".
    const std::string windows = hash_path("C:/Music/x.mp3");
    // Each case gives one playlist node and the identifiers its members must resolve to, in order.
    // Keys that match no track are left out and leave no null behind, and a Location used as a Key
    // under KeyType "0" is one of these.
    const struct {
        const char* what;
        std::string node;
        JsonValue::Array ids;
    } cases[] = {
        {"by TrackID",
         R"(<NODE Type="1" Name="L" KeyType="0"><TRACK Key="2"/><TRACK Key="1"/><TRACK Key="3"/>
              <TRACK Key="2"/></NODE>)",
         {cafe, a_b, windows, cafe}},
        {"by TrackID, unknown IDs left out",
         R"(<NODE Type="1" Name="L" KeyType="0"><TRACK Key="404"/><TRACK Key=""/>
              <TRACK Key="file://localhost/Users/dj/Music/A%20B.mp3"/><TRACK Key="1"/></NODE>)",
         {a_b}},
        {"without KeyType, by TrackID",
         R"(<NODE Type="1" Name="L"><TRACK Key="3"/></NODE>)",
         {windows}},
        {"by Location, composed or decomposed",
         R"(<NODE Type="1" Name="L" KeyType="1">
              <TRACK Key="file://localhost/Users/dj/Caf%C3%A9.mp3"/>
              <TRACK Key="file:///Users/dj/Cafe%CC%81.mp3"/>
              <TRACK Key="file://localhost/C:/Music/x.mp3"/>
              <TRACK Key="file://localhost/Users/dj/Music/A%20B.mp3"/><TRACK Key=""/></NODE>)",
         {cafe, cafe, windows, a_b}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const JsonValue r =
            read_xml_export(wrap(collection, "<PLAYLISTS><NODE Type=\"0\" Name=\"ROOT\">" + c.node +
                                                 "</NODE></PLAYLISTS>"),
                            {});
        const auto& playlists = r.find("playlists")->as_array();
        // Stops here if the playlist is missing, because element 0 is read next.
        ASSERT_EQ(playlists.size(), 1u);
        EXPECT_EQ(*playlists[0].find("track_ids"), JsonValue(c.ids));
        // Checks the members against the identifiers in the same result, so that a reader of the
        // output can join playlists to tracks without hashing anything.
        std::set<std::string> track_ids;
        for (const JsonValue& t : r.find("tracks")->as_array())
            track_ids.insert(t.find("id")->as_text());
        for (const JsonValue& id : playlists[0].find("track_ids")->as_array())
            EXPECT_TRUE(track_ids.count(id.as_text())) << id.as_text();
    }
}

// The anonymous rule of the database road: a Windows path stored as it is is cut at "\" too.
TEST(RekordboxXml, FileNamesOfAnAnonymousRun) {
    // Each row holds a Location, the file name of a normal run and that of an anonymous one. The
    // third Location has no "/", so a normal run gives the whole path, user folder included. In
    // the last, "%5C" decodes to a backslash that belongs to the name, and the anonymous run cuts
    // there too.
    const struct {
        const char* location;
        const char* named;
        const char* anonymous;
    } cases[] = {
        {"file://localhost/Users/dj/A%20B.mp3", "A B.mp3", "A B.mp3"},
        {"file://localhost/C:/Music/Demo%20Tracks/x.mp3", "x.mp3", "x.mp3"},
        {"C:\\Users\\someone\\a.mp3", "C:\\Users\\someone\\a.mp3", "a.mp3"},
        {"file://localhost/Users/dj/Back%5Cslash.mp3", "Back\\slash.mp3", "slash.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const std::string doc = wrap("<TRACK Location=\"" + std::string(c.location) + "\"/>");
        // The reference from track points into a temporary result, which lives until the
        // comparison is finished; keeping the reference for a later statement would leave it
        // dangling.
        EXPECT_EQ(*track(read_xml_export(doc, {}, false), 0).find("filename"), JsonValue(c.named));
        EXPECT_EQ(*track(read_xml_export(doc, {}, true), 0).find("filename"),
                  JsonValue(c.anonymous));
        // Only the shown name depends on the flag. The identifier stays the same, so both kinds of
        // run can be matched.
        EXPECT_EQ(*track(read_xml_export(doc, {}, false), 0).find("id"),
                  *track(read_xml_export(doc, {}, true), 0).find("id"));
    }
}

// A walk that calls itself once per level would need 100000 stack frames here, so parsing and the
// playlist walk must keep their pending nodes elsewhere.
TEST(RekordboxXml, DeepNestingDoesNotExhaustTheStack) {
    std::string nodes;
    constexpr int depth = 100000;
    for (int i = 0; i < depth; ++i)
        nodes += "<NODE Name=\"f\">";
    nodes += "<NODE Type=\"1\" Name=\"deep\"/>";
    for (int i = 0; i < depth; ++i)
        nodes += "</NODE>";
    const JsonValue r = read_xml_export(wrap("", "<PLAYLISTS>" + nodes + "</PLAYLISTS>"), {});
    const auto& playlists = r.find("playlists")->as_array();
    ASSERT_EQ(playlists.size(), 1u);
    // Each folder adds "f/", two characters, and the playlist adds "deep": 100000 * 2 + 4 =
    // 200004.
    EXPECT_EQ(playlists[0].find("name")->as_text().size(), std::size_t{depth} * 2 + 4);
}

// A document that cannot be used still counts as available, but has an error text in place of
// tracks and playlists. Malformed XML reports its position; well-formed XML without a COLLECTION
// reports the absent tag.
TEST(RekordboxXml, ErrorForms) {
    struct Case {
        std::string doc;
        std::string error_part;
    };
    // The last case has a COLLECTION one level too deep: it must be a direct child of the root
    // element.
    const std::vector<Case> cases = {
        {"<?xml version=\"1.0\"?>\n<DJ_PLAYLISTS>\n  <COLLECTION></COLLECTON>\n</DJ_PLAYLISTS>",
         "line 3, column"},
        {"", "line 1, column 1"},
        {"<DJ_PLAYLISTS><PLAYLISTS/></DJ_PLAYLISTS>", "tag COLLECTION absent"},
        {"<DJ_PLAYLISTS><X><COLLECTION/></X></DJ_PLAYLISTS>", "tag COLLECTION absent"},
    };
    for (const Case& c : cases) {
        const JsonValue r = read_xml_export(c.doc, {});
        ASSERT_EQ(keys_of(r), (std::vector<std::string>{"available", "error"})) << c.doc;
        EXPECT_EQ(*r.find("available"), JsonValue(true));
        // Only a part of the message is compared, so the rest of its wording is free to change.
        EXPECT_NE(r.find("error")->as_text().find(c.error_part), std::string::npos)
            << r.find("error")->as_text();
    }
    // The column counts characters: "é" is one.
    const JsonValue r = read_xml_export("<R>\n<é a=1/></R>", {});
    EXPECT_NE(r.find("error")->as_text().find("line 2, column"), std::string::npos)
        << r.find("error")->as_text();
}

TEST(RekordboxXml, ProgressEveryHundredTracks) {
    std::string tracks;
    for (int i = 0; i < 250; ++i)
        tracks += "<TRACK Location=\"t" + std::to_string(i) + "\"/>";
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    // The callback captures the local vector by reference, so every call has to come before
    // read_xml_export returns.
    const JsonValue r = read_xml_export(wrap(tracks), [&](std::int64_t done, std::int64_t total) {
        calls.emplace_back(done, total);
    });
    EXPECT_EQ(*r.find("track_count"), JsonValue(250));
    // Calls come at tracks 0, 100 and 200 with the full total from the start. There is no closing
    // call at 250, so a caller cannot wait for done to equal total.
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                         {0, 250}, {100, 250}, {200, 250}}));
}

TEST(RekordboxXml, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // The byte \xc3 opens a two-byte sequence but is followed by the closing quote. It must be
    // replaced alone, since taking the quote with it would leave the attribute open.
    const JsonValue r = read_xml_export(wrap("<TRACK Location=\"a\xff.mp3\" Name=\"b\xc3\"/>"), {});
    EXPECT_EQ(*track(r, 0).find("filename"), JsonValue("a\xEF\xBF\xBD.mp3"));
    EXPECT_EQ(*track(r, 0).find("title"), JsonValue("b\xEF\xBF\xBD"));
    // The repaired text must also pass the JSON writer.
    EXPECT_TRUE(to_json_text(r).ok());
}

TEST(RekordboxXml, FindsTheFirstCandidateAndReportsUnreadableOnes) {
    test::rekordbox::TempHome home;
    // An empty home is reported as an ordinary result and does not throw.
    EXPECT_EQ(scan_xml(home.context()), not_available_result());
    const std::string doc = wrap("<TRACK Location=\"a.mp3\"/>");
    write_file(home.path() / "Library/Pioneer/rekordbox/rekordbox.xml", doc);
    write_file(home.path() / "Music/Pioneer/rekordbox/rekordbox.xml", wrap(""));
    // Both files exist now, and the one under Music comes before the one under Library although it
    // was written later.
    EXPECT_EQ(find_xml(home.path()), home.path() / "Music/Pioneer/rekordbox/rekordbox.xml");
    const JsonValue r = scan_xml(home.context(false));
    // The Library file has one track and the Music file none, so a count of 0 shows which of them
    // was read.
    EXPECT_EQ(*r.find("track_count"), JsonValue(0));
    // Read from a file, a malformed document's position still counts the original lines.
    write_file(home.path() / "Music/rekordbox.xml",
               "<DJ_PLAYLISTS\n  a=\"x\ny\">\n<COLLECTION>\n</DJ_PLAYLISTS>");
    const JsonValue bad = scan_xml(home.context());
    ASSERT_EQ(keys_of(bad), (std::vector<std::string>{"available", "error"}));
    EXPECT_NE(bad.find("error")->as_text().find("line 5, column"), std::string::npos)
        << bad.find("error")->as_text();
    // A folder in the first place is taken, and cannot be read.
    std::filesystem::remove(home.path() / "Music/rekordbox.xml");
    // The file of that name had to be removed first, because a folder cannot be created over it.
    std::filesystem::create_directories(home.path() / "Music/rekordbox.xml");
    // A candidate that cannot be read throws, while one that is read but malformed returns an
    // error result.
    EXPECT_THROW(scan_xml(home.context()), ScanFailure);
}

// The real exports, values checked by hand.
TEST(RekordboxXml, RealExports) {
    VORLO_SKIP_WITHOUT_FIXTURES("rekordbox/rb6_database.xml");
    const auto dir = test::shared_fixtures() / "rekordbox";

    const JsonValue rb6 = read_xml_export(read_file(dir / "rb6_database.xml"), {});
    EXPECT_EQ(*rb6.find("track_count"), JsonValue(6));
    const JsonValue& demo = track(rb6, 0);
    // A library made on Windows: the path as its database stores it, from the drive letter.
    EXPECT_EQ(*demo.find("id"),
              JsonValue(hash_path("C:/Music/PioneerDJ/Demo Tracks/Demo Track 1.mp3")));
    EXPECT_EQ(*demo.find("filename"), JsonValue("Demo Track 1.mp3"));
    EXPECT_EQ(*demo.find("title"), JsonValue("Demo Track 1"));
    EXPECT_EQ(*demo.find("artist"), JsonValue("Loopmasters"));
    EXPECT_EQ(*demo.find("album"), JsonValue(nullptr));
    EXPECT_EQ(*demo.find("year"), JsonValue("0"));
    EXPECT_EQ(*demo.find("bpm"), JsonValue(128.0));
    EXPECT_EQ(*demo.find("key"), JsonValue("Fm"));
    EXPECT_EQ(*demo.find("duration"), JsonValue(172.0));
    EXPECT_EQ(*demo.find("bitrate"), JsonValue(320));
    // Zero is a valid play count and rating and stays 0; a tempo of zero becomes null.
    EXPECT_EQ(*demo.find("plays"), JsonValue(0));
    EXPECT_EQ(*demo.find("rating"), JsonValue(0));
    EXPECT_EQ(*track(rb6, 2).find("bpm"), JsonValue(nullptr));  // HORN, 0.00
    EXPECT_EQ(*track(rb6, 2).find("key"), JsonValue(nullptr));
    const auto& rb6_lists = rb6.find("playlists")->as_array();
    ASSERT_EQ(rb6_lists.size(), 1u);
    EXPECT_EQ(*rb6_lists[0].find("name"), JsonValue("ROOT/Trial playlist - Cloud Library Sync"));
    // A playlist without members is still listed, with an empty array.
    EXPECT_EQ(*rb6_lists[0].find("track_ids"), JsonValue(JsonValue::Array{}));

    const JsonValue rb5 = read_xml_export(read_file(dir / "rb5_database.xml"), {});
    EXPECT_EQ(*rb5.find("track_count"), JsonValue(6));
    EXPECT_EQ(*track(rb5, 4).find("n_cues"), JsonValue(4));
    EXPECT_EQ(*track(rb5, 0).find("n_cues"), JsonValue(0));
    const auto& rb5_lists = rb5.find("playlists")->as_array();
    ASSERT_EQ(rb5_lists.size(), 2u);
    // The nested playlist comes first because the tree is followed in document order; its folder
    // appears only as part of the name.
    EXPECT_EQ(*rb5_lists[0].find("name"), JsonValue("ROOT/Folder/Sub Playlist"));
    EXPECT_EQ(*rb5_lists[1].find("name"), JsonValue("ROOT/Playlist1"));
    // Members by TrackID: 5 and 6 are the two demo tracks.
    const JsonValue::Array demo_ids = {
        hash_path("C:/Music/PioneerDJ/Demo Tracks/Demo Track 1.mp3"),
        hash_path("C:/Music/PioneerDJ/Demo Tracks/Demo Track 2.mp3")};
    EXPECT_EQ(*rb5_lists[0].find("track_ids"), JsonValue(demo_ids));
    EXPECT_EQ(*rb5_lists[1].find("track_ids"), JsonValue(demo_ids));

    const JsonValue ddc = read_xml_export(read_file(dir / "ddc_rb5.6.1_loops_hotcues.xml"), {});
    EXPECT_EQ(*ddc.find("track_count"), JsonValue(2));
    EXPECT_EQ(*track(ddc, 0).find("n_cues"), JsonValue(8));  // hot and memory cues; loops are 4
    EXPECT_EQ(*track(ddc, 1).find("n_cues"), JsonValue(14));
    // Exact comparison works because the attribute's text and the literal must both become the
    // double nearest to 116.28.
    EXPECT_EQ(*track(ddc, 0).find("bpm"), JsonValue(116.28));
    EXPECT_EQ(*track(ddc, 0).find("title"), JsonValue("Whatever You Do (Instrumental)"));
    EXPECT_EQ(*track(ddc, 1).find("plays"), JsonValue(1));
    EXPECT_EQ(*ddc.find("playlists"), JsonValue(JsonValue::Array{}));
}

}  // namespace
}  // namespace vorlo::rekordbox
