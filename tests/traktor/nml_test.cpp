// The NML reader: the fields of a collection entry, the playlist tree, history plays, damaged XML
// and the helpers that turn stored values into paths, keys and times.
#include "scanners/traktor/nml.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/utc_time.h"
#include "test_support.h"
#include "traktor/local_zone.h"

namespace vorlo::traktor {
namespace {

// An NML document holding `collection` inside COLLECTION and `playlists` inside $ROOT's SUBNODES.
std::string nml(const std::string& collection, const std::string& playlists = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
           "<NML VERSION=\"19\"><HEAD COMPANY=\"www.native-instruments.com\" "
           "PROGRAM=\"Traktor\"></HEAD>\n<MUSICFOLDERS></MUSICFOLDERS>\n"
           "<COLLECTION ENTRIES=\"999\">" +
           collection +
           "</COLLECTION>\n<SETS ENTRIES=\"0\"></SETS>\n"
           "<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"1\">" +
           playlists + "</SUBNODES></NODE></PLAYLISTS>\n<INDEXING></INDEXING>\n</NML>\n";
}

// A collection entry with a location and `inside` as its other children.
std::string entry(const std::string& attributes, const std::string& inside,
                  const std::string& file = "a.mp3") {
    // An entry takes two lines, with a break after LOCATION and another at the end, so `inside`
    // starts at column 1 of the second. Error places in the damaged XML test depend on this.
    return "<ENTRY " + attributes + "><LOCATION DIR=\"/:Music/:\" FILE=\"" + file +
           "\" VOLUME=\"Macintosh HD\" VOLUMEID=\"Macintosh HD\"></LOCATION>\n" + inside +
           "</ENTRY>\n";
}

// Takes one entry through both stages, read_nml and then track_record. The streamed *doc.error is
// evaluated only when the check fails, that is, when an error is present. An empty result gives a
// blank record, because front() on an empty vector is undefined.
TrackRecord only_track(const std::string& attributes, const std::string& inside) {
    const NmlDocument doc = read_nml(nml(entry(attributes, inside)));
    EXPECT_FALSE(doc.error) << *doc.error;
    EXPECT_EQ(doc.entries.size(), 1u);
    return doc.entries.empty() ? TrackRecord{} : track_record(doc.entries.front());
}

struct FieldCase {
    const char* what;
    std::string attributes;  // of ENTRY
    std::string inside;      // children of ENTRY besides LOCATION
    // Returning JsonValue lets one table compare text, whole numbers, reals and null alike.
    std::function<JsonValue(const TrackRecord&)> field;
    JsonValue expected;
};

// This and the small functions after it turn one member each into a JsonValue, so that a case can
// name its field as a plain function.
JsonValue title(const TrackRecord& t) {
    return t.title;
}
JsonValue artist(const TrackRecord& t) {
    return t.artist;
}
JsonValue year(const TrackRecord& t) {
    return t.year;
}
JsonValue bpm(const TrackRecord& t) {
    return t.bpm;
}
JsonValue key(const TrackRecord& t) {
    return t.key;
}
JsonValue duration(const TrackRecord& t) {
    return t.duration;
}
JsonValue bitrate(const TrackRecord& t) {
    return t.bitrate;
}
JsonValue plays(const TrackRecord& t) {
    return t.plays;
}
JsonValue rating(const TrackRecord& t) {
    return t.rating;
}

TEST(TraktorNml, EachFieldOfAnEntryFromItsAttribute) {
    // bpm 127.125 lies exactly between two results and goes to 127.12, not 127.13. Bitrates are
    // divided by 1000 and rounded: 1411200 gives 1411, 320500 gives 321 and 368 gives 0.
    // PLAYTIME_FLOAT wins over PLAYTIME, so the duration is 465.08 and not 466. MUSICAL_KEY 24 is
    // one past the last key, so the tag's key is used. A ranking of 9999 is held at 5. Missing
    // plays are 0, but a missing rating is null.
    const std::vector<FieldCase> cases = {
        {"title with entities", "TITLE=\"Kool &amp; The &quot;Gang&quot; &#233;&#x1F600;\"", "",
         title, "Kool & The \"Gang\" \xC3\xA9\xF0\x9F\x98\x80"},
        {"an empty title is null", "TITLE=\"\"", "", title, nullptr},
        {"an absent artist is null", "TITLE=\"t\"", "", artist, nullptr},
        {"the first of two attributes", "ARTIST=\"one\" ARTIST=\"two\"", "", artist, "one"},
        {"an unknown entity is kept, not expanded", "TITLE=\"a &ent; b\"", "", title, "a &ent; b"},
        {"year of the release date", "", "<INFO RELEASE_DATE=\"2016/1/1\"></INFO>", year, "2016"},
        {"year 0 is null", "", "<INFO RELEASE_DATE=\"0/0/0\"></INFO>", year, nullptr},
        {"no release date", "", "<INFO PLAYCOUNT=\"2\"></INFO>", year, nullptr},
        {"bpm rounded to 2 decimals", "", "<TEMPO BPM=\"111.999931\"></TEMPO>", bpm, 112.0},
        {"bpm half-way rounds to the nearest double", "", "<TEMPO BPM=\"127.125\"></TEMPO>", bpm,
         127.12},
        {"bpm 0 is null", "", "<TEMPO BPM=\"0.000000\"></TEMPO>", bpm, nullptr},
        {"musical key before the tag's key", "",
         "<INFO KEY=\"10m\"></INFO><MUSICAL_KEY VALUE=\"21\"></MUSICAL_KEY>", key, "Am"},
        {"the tag's key when not analysed", "", "<INFO KEY=\"10m\"></INFO>", key, "10m"},
        {"a key value out of range falls back", "",
         "<INFO KEY=\"5A\"></INFO><MUSICAL_KEY VALUE=\"24\"></MUSICAL_KEY>", key, "5A"},
        {"no key at all", "", "", key, nullptr},
        {"duration from PLAYTIME_FLOAT", "",
         "<INFO PLAYTIME=\"466\" PLAYTIME_FLOAT=\"465.084076\"></INFO>", duration, 465.08},
        {"duration from PLAYTIME", "", "<INFO PLAYTIME=\"441\"></INFO>", duration, 441.0},
        {"bitrate in kbps", "", "<INFO BITRATE=\"1411200\"></INFO>", bitrate, std::int64_t{1411}},
        {"bitrate rounded up", "", "<INFO BITRATE=\"320500\"></INFO>", bitrate, std::int64_t{321}},
        {"a stray bitrate", "", "<INFO BITRATE=\"368\"></INFO>", bitrate, std::int64_t{0}},
        {"plays", "", "<INFO PLAYCOUNT=\"11\"></INFO>", plays, std::int64_t{11}},
        {"never played", "", "<INFO></INFO>", plays, std::int64_t{0}},
        {"five stars", "", "<INFO RANKING=\"255\"></INFO>", rating, std::int64_t{5}},
        {"ranking of another program", "", "<INFO RANKING=\"196\"></INFO>", rating,
         std::int64_t{4}},
        {"unrated", "", "<INFO></INFO>", rating, nullptr},
        {"a ranking above the scale", "", "<INFO RANKING=\"9999\"></INFO>", rating,
         std::int64_t{5}},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.field(only_track(c.attributes, c.inside)), c.expected);
    }
}

TEST(TraktorNml, EveryMusicalKeyHasItsName) {
    // The position in this list is the MUSICAL_KEY value: 0 to 11 are the major keys and 12 to 23
    // the minor ones, so 21 is 12 + 9, Am. Spelling is not uniform between the halves: value 1 is
    // Db but 13 is C#m, and 8 is Ab but 20 is G#m.
    const std::vector<std::string> names = {
        "C",  "Db",  "D",  "Eb",  "E",  "F",  "F#",  "G",  "Ab",  "A",  "Bb",  "B",
        "Cm", "C#m", "Dm", "Ebm", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "Bbm", "Bm",
    };
    std::string collection;
    for (std::size_t v = 0; v < names.size(); ++v) {
        // Each entry gets its own file name, from 0.mp3 to 23.mp3, so no two share a location.
        collection += entry("", "<MUSICAL_KEY VALUE=\"" + std::to_string(v) + "\"></MUSICAL_KEY>",
                            std::to_string(v) + ".mp3");
    }
    const NmlDocument doc = read_nml(nml(collection));
    // Must stop the test on a mismatch, since the loop below indexes entries by the length of
    // names.
    ASSERT_EQ(doc.entries.size(), names.size());
    for (std::size_t v = 0; v < names.size(); ++v)
        EXPECT_EQ(track_record(doc.entries[v]).key, JsonValue(names[v])) << v;
    EXPECT_FALSE(musical_key_name("-1"));
    EXPECT_FALSE(musical_key_name("seven"));
}

TEST(TraktorNml, OnlyCuePointsCountAmongCueElements) {
    // One element of each type: cue on a pad, cue without pad, fade-in, fade-out, load, grid
    // marker sharing pad 1 with the first cue, loop on a pad; then one without a type.
    std::string cues;
    // Pads are stored from 0, so HOTCUE 0 is pad 1, and -1 means no pad. The pad has no say in the
    // count: the marker on pad 0 and the loop on pad 3 are left out, while the cue without a pad
    // is counted.
    const std::vector<std::pair<int, int>> type_and_pad = {{0, 0},  {0, -1}, {1, -1}, {2, -1},
                                                           {3, -1}, {4, 0},  {5, 3}};
    for (const auto& [type, pad] : type_and_pad) {
        cues += "<CUE_V2 NAME=\"n.n.\" DISPL_ORDER=\"0\" TYPE=\"" + std::to_string(type) +
                "\" START=\"10.0\" LEN=\"0.0\" REPEATS=\"-1\" HOTCUE=\"" + std::to_string(pad) +
                "\"></CUE_V2>";
    }
    // A missing TYPE must not be read as 0, or this element would raise the count to 3.
    cues += "<CUE_V2 NAME=\"odd\" HOTCUE=\"2\"/>";
    EXPECT_EQ(only_track("", cues).n_cues, 2);
}

TEST(TraktorNml, EntriesWithoutLocationAreCountedAndCountsAreNotTrusted) {
    // Two of the four entries have no LOCATION: one has another child and one is a self-closing
    // tag. They stand between and after the good ones, so skipping them must not disturb what
    // follows.
    const std::string doc_text =
        nml(entry("TITLE=\"one\"", "") + "<ENTRY TITLE=\"nowhere\"><INFO></INFO></ENTRY>" +
            entry("TITLE=\"two\"", "", "b.mp3") + "<ENTRY/>");
    const NmlDocument doc = read_nml(doc_text);
    EXPECT_FALSE(doc.error);
    ASSERT_EQ(doc.entries.size(), 2u);
    EXPECT_EQ(doc.entries[0].title, "one");
    EXPECT_EQ(doc.entries[1].title, "two");
    // An entry is kept only if it had a location, which is why it is dereferenced without a test
    // here. The values are still in stored form, with "/:" between the parts.
    EXPECT_EQ(doc.entries[1].location->file, "b.mp3");
    EXPECT_EQ(doc.entries[1].location->dir, "/:Music/:");
    EXPECT_EQ(doc.entries[1].location->volume, "Macintosh HD");
    EXPECT_EQ(doc.entries_without_location, 2);
}

TEST(TraktorNml, PlaylistsDepthFirstFoldersAndSmartListsLeftOut) {
    // ENTRIES is 77 for each list, including the empty one, so the sizes checked below can only
    // come from counting the elements.
    auto list = [](const std::string& name, const std::vector<std::string>& keys) {
        std::string s = "<NODE TYPE=\"PLAYLIST\" NAME=\"" + name +
                        "\"><PLAYLIST ENTRIES=\"77\" TYPE=\"LIST\" UUID=\"u\">";
        for (const std::string& k : keys)
            s += "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" + k + "\"></PRIMARYKEY></ENTRY>";
        return s + "</PLAYLIST></NODE>";
    };
    // Read in document order the lists are first, inner, last: the one inside the folder comes
    // before the sibling that follows the folder. The folder "Sets" gets no entry of its own, and
    // the smart list only raises smart_playlists.
    const std::string tree =
        list("first", {"Macintosh HD/:Music/:a.mp3", "Macintosh HD/:Music/:a.mp3"}) +
        "<NODE TYPE=\"FOLDER\" NAME=\"Sets\"><SUBNODES COUNT=\"2\">" +
        list("inner", {"C:/:x.mp3"}) +
        "<NODE TYPE=\"SMARTLIST\" NAME=\"smart\"><SMARTLIST UUID=\"s\"><SEARCH_EXPRESSION "
        "VERSION=\"1\" QUERY=\"$RATING &gt; 3\"></SEARCH_EXPRESSION></SMARTLIST></NODE>"
        "</SUBNODES></NODE>" +
        list("last", {});
    const NmlDocument doc = read_nml(nml("", tree));
    EXPECT_FALSE(doc.error);
    ASSERT_EQ(doc.playlists.size(), 3u);
    EXPECT_EQ(doc.playlists[0].name, "first");
    ASSERT_EQ(doc.playlists[0].entries.size(), 2u) << "a track may repeat";
    EXPECT_EQ(doc.playlists[0].entries[1].key, "Macintosh HD/:Music/:a.mp3");
    EXPECT_EQ(doc.playlists[1].name, "inner");
    // at() throws if the list came back empty, so the test fails cleanly where an index would be
    // undefined.
    EXPECT_EQ(doc.playlists[1].entries.at(0).key, "C:/:x.mp3");
    EXPECT_EQ(doc.playlists[2].name, "last");
    EXPECT_TRUE(doc.playlists[2].entries.empty());
    EXPECT_EQ(doc.smart_playlists, 1);
}

TEST(TraktorNml, HistoryPlaysKeepTheirExtendedData) {
    // The key type here is STEM, not TRACK, and its key must be read all the same. The play is
    // marked as not public, yet the reader keeps it; leaving such plays out is not done at this
    // stage.
    const std::string history =
        "<NODE TYPE=\"PLAYLIST\" NAME=\"HISTORY\"><PLAYLIST ENTRIES=\"1\" TYPE=\"PROTOCOL\" "
        "UUID=\"c3\"><ENTRY><PRIMARYKEY TYPE=\"STEM\" KEY=\"osx/:a.stem.mp4\"></PRIMARYKEY>\n"
        "<EXTENDEDDATA DECK=\"0\" DURATION=\"56.2\" EXTENDEDTYPE=\"HistoryData\" "
        "PLAYEDPUBLIC=\"0\" STARTDATE=\"132384771\" STARTTIME=\"46387\"></EXTENDEDDATA>\n"
        "</ENTRY></PLAYLIST></NODE>";
    const NmlDocument doc = read_nml(nml("", history));
    ASSERT_EQ(doc.playlists.size(), 1u);
    EXPECT_EQ(doc.playlists[0].type, "PROTOCOL");
    ASSERT_EQ(doc.playlists[0].entries.size(), 1u);
    const NmlPlay& play = doc.playlists[0].entries[0];
    EXPECT_EQ(play.key, "osx/:a.stem.mp4");
    // Date, time and the public mark stay as the text in the file; local_play_time turns the first
    // two into a moment.
    EXPECT_EQ(play.start_date, "132384771");
    EXPECT_EQ(play.start_time, "46387");
    EXPECT_EQ(play.played_public, "0");
}

TEST(TraktorNml, DamagedXmlStopsWithItsPlaceAndKeepsWhatCameBefore) {
    const std::string whole =
        nml(entry("TITLE=\"one\"", "") + entry("TITLE=\"two\"", "", "b.mp3") +
            entry("TITLE=\"three\"", "<INFO PLAYCOUNT=\"3\"></INFO>", "c.mp3"));
    // Cut in the middle of the third entry (inside its INFO tag).
    const std::size_t cut = whole.find("PLAYCOUNT");
    // PLAYCOUNT follows "<INFO ", so the text ends with that tag still open. The view points into
    // `whole`, and nothing is copied.
    const NmlDocument doc = read_nml(std::string_view(whole).substr(0, cut));
    ASSERT_TRUE(doc.error);
    EXPECT_NE(doc.error->find("end of file inside the tag <INFO>"), std::string::npos)
        << *doc.error;
    EXPECT_NE(doc.error->find("line 9, column 1"), std::string::npos) << *doc.error;
    // The third entry is dropped although its title and location had already been read, because
    // its end was never reached. The two complete ones remain.
    ASSERT_EQ(doc.entries.size(), 2u);
    EXPECT_EQ(doc.entries[1].title, "two");

    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"cut between elements", whole.substr(0, whole.find("<ENTRY TITLE=\"three")),
         "end of file inside <COLLECTION>: line 8, column 1"},
        {"end tag of another element", nml("<ENTRY></INFO></ENTRY>"),
         "end tag </INFO> does not match <ENTRY>: line 4"},
        {"not NML", "<?xml version=\"1.0\"?><plist></plist>", "the document element is <plist>"},
        {"attribute without quotes", nml("<ENTRY TITLE=one></ENTRY>"),
         "attribute TITLE without quotes"},
        {"\"<\" in a value", nml("<ENTRY TITLE=\"a<b\"></ENTRY>"), "\"<\" in the value of"},
        {"unterminated comment", "<NML><!-- never closed", "unterminated comment"},
        {"nothing", "", "no document element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NmlDocument d = read_nml(c.text);
        ASSERT_TRUE(d.error);
        EXPECT_NE(d.error->find(c.message), std::string::npos) << *d.error;
    }
}

TEST(TraktorNml, MarkupThatIsNotElementsIsPassedOver) {
    // The DOCTYPE, the comment and the CDATA section each contain "<ENTRY>", and reading any of
    // them as an element would add an entry or break the nesting. The unclosed <after> comes once
    // the document element has ended and causes no error.
    const std::string text =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE NML [ <!ENTITY boom \"<ENTRY>\"> ]>\n"
        "<!-- <ENTRY> in a comment -->"
        "<NML><COLLECTION><![CDATA[<ENTRY>]]>" +
        entry("TITLE=\"&boom;\"", "<INFO\n  GENRE=\"a\tb\"\n></INFO>") +
        "</COLLECTION></NML>\n<after>";
    const NmlDocument doc = read_nml(text);
    EXPECT_FALSE(doc.error) << *doc.error;
    ASSERT_EQ(doc.entries.size(), 1u);
    EXPECT_EQ(doc.entries[0].title, "&boom;") << "entities are never defined";
    // The tab inside the value becomes a space, and the line breaks around the attribute are plain
    // separators.
    EXPECT_EQ(doc.entries[0].genre, "a b");
}

TEST(TraktorNml, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    // In UTF-8 the byte E9 announces a longer sequence, but a quote follows. Only the bad byte may
    // be replaced: if the quote were taken with it, the attribute would have no end.
    const TrackRecord t = only_track("TITLE=\"caf\xE9\"", "");
    EXPECT_EQ(t.title, JsonValue("caf\xEF\xBF\xBD"));
}

TEST(TraktorNml, HeadMustBeAnXmlDeclarationOrNml) {
    // The function returns a problem, so false means the head is accepted. A byte order mark and
    // white space may come before <NML>, and the XML declaration is optional.
    EXPECT_FALSE(nml_head_problem("<?xml version=\"1.0\"?><NML>", 100));
    EXPECT_FALSE(nml_head_problem("\xEF\xBB\xBF\n <NML VERSION=\"19\">", 100));
    EXPECT_TRUE(nml_head_problem("<plist>", 100));
    EXPECT_TRUE(nml_head_problem("\0\0\0\0", 4));
    EXPECT_TRUE(nml_head_problem("", 0));
}

TEST(TraktorNml, KeysSplitIntoVolumeDirAndFile) {
    struct Case {
        std::string key, volume, dir, file, path;
    };
    // The volume ends at the first "/:" and the file starts after the last one; the directory is
    // what lies between, with both separators. A lone "/" or ":" does not split, so
    // "V/:a/b/:c:d.mp3" gives the file "c:d.mp3". Without a separator the whole key is the file.
    // The path is made from directory and file alone, so "D:" is not in it.
    const std::vector<Case> cases = {
        {"Macintosh HD/:Users/:dj/:a.mp3", "Macintosh HD", "/:Users/:dj/:", "a.mp3",
         "/Users/dj/a.mp3"},
        {"D:/:Music/:x/:y.flac", "D:", "/:Music/:x/:", "y.flac", "/Music/x/y.flac"},
        {"osx/:root.mp3", "osx", "/:", "root.mp3", "/root.mp3"},
        {"bare.mp3", "", "", "bare.mp3", "bare.mp3"},
        {"V/:a/b/:c:d.mp3", "V", "/:a/b/:", "c:d.mp3", "/a/b/c:d.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const NmlLocation l = split_key(c.key);
        EXPECT_EQ(l.volume, c.volume);
        EXPECT_EQ(l.dir, c.dir);
        EXPECT_EQ(l.file, c.file);
        EXPECT_EQ(dir_and_file(l.dir, l.file), c.path);
        // The three parts joined again must give the key, so the split loses and adds nothing.
        EXPECT_EQ(l.volume + l.dir + l.file, c.key);
    }
}

TEST(TraktorNml, PlayTimesAreLocalWallClock) {
    // The result is dereferenced unchecked, so it is only for dates that exist.
    auto utc = [](std::int64_t y, int mo, int d, int h, int mi, int s) {
        return *utc_seconds(
            {.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s});
    };
    // Has to be in place before the first conversion, and lasts to the end of the test, when the
    // former zone is put back.
    const test::LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2020-08-03 (summer time, UTC+2) at 12:53:07.
    EXPECT_EQ(local_play_time("132384771", "46387"), utc(2020, 8, 3, 10, 53, 7));
    // Across midnight: 2011-04-20 23:56:35 then 2011-04-21 00:07:58.
    EXPECT_EQ(local_play_time("131793940", "86195"), utc(2011, 4, 20, 21, 56, 35));
    // The date value goes up by one and the seconds start again, so 00:07:58 on the 21st in local
    // time is still the 20th in UTC.
    EXPECT_EQ(local_play_time("131793941", "478"), utc(2011, 4, 20, 22, 7, 58));
    // Winter time, UTC+1.
    EXPECT_EQ(local_play_time(std::to_string(2021 * 65536 + 1 * 256 + 15), "3600"),
              utc(2021, 1, 15, 0, 0, 0));
    // Bad input gives no time instead of a shifted one: negative seconds, month 13, a date of 0
    // (which has month 0 and day 0) and text that is not a number.
    EXPECT_FALSE(local_play_time("132384771", "-5"));
    EXPECT_FALSE(local_play_time(std::to_string(2020 * 65536 + 13 * 256 + 1), "0"));
    EXPECT_FALSE(local_play_time("0", "0"));
    EXPECT_FALSE(local_play_time("soon", "0"));
}

TEST(TraktorNml, SettingsNameTheBrowserRoot) {
    // The entry is chosen by its Name, so the Audio.Latency value before it must be passed over,
    // and "&amp;" in the path is decoded.
    const std::string tsi =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<NIXML><TraktorSettings>"
        "<Entry Name=\"Audio.Latency\" Type=\"1\" Value=\"256\"></Entry>"
        "<Entry Name=\"Browser.Dir.Root\" Type=\"3\" Value=\"/Users/dj/Music/Traktor &amp; co/\">"
        "</Entry></TraktorSettings></NIXML>";
    EXPECT_EQ(settings_browser_root(tsi), "/Users/dj/Music/Traktor & co/");
    EXPECT_FALSE(settings_browser_root("<NIXML><TraktorSettings/></NIXML>"));
    // An empty value counts as no folder, the same as a missing entry.
    EXPECT_FALSE(settings_browser_root(
        "<NIXML><Entry Name=\"Browser.Dir.Root\" Type=\"3\" Value=\"\"/></NIXML>"));
    // Settings cut off inside the tag also give nothing, without an exception.
    EXPECT_FALSE(settings_browser_root("<NIXML><Entry Name=\"Browser.Dir.Root"));
}

}  // namespace
}  // namespace vorlo::traktor
