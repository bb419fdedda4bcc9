#include "scanners/virtualdj/database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanners/virtualdj/markup.h"

namespace vorlo::virtualdj {
namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VirtualDJ_Database Version=\"2026\">\r\n";
const std::string kTail = "</VirtualDJ_Database>\r\n";

std::string song(const std::string& path, const std::string& inside = "") {
    return " <Song FilePath=\"" + path + "\" FileSize=\"100\">\r\n" + inside + " </Song>\r\n";
}

struct Read {
    std::vector<Song> songs;
    DatabaseReading reading;
};

Read read(std::string_view bytes) {
    Read r;
    r.reading = read_database(bytes, [&](Song&& s) { r.songs.push_back(std::move(s)); });
    EXPECT_EQ(r.reading.songs, static_cast<std::int64_t>(r.songs.size()));
    return r;
}

std::vector<std::string> paths(const Read& r) {
    std::vector<std::string> out;
    for (const Song& s : r.songs)
        out.push_back(s.file_path);
    return out;
}

TEST(VirtualDjDatabase, FieldsOfASong) {
    const JsonValue null;
    const struct {
        const char* what;
        std::string inside;
        JsonValue TrackRecord::*field;
        JsonValue value;
    } cases[] = {
        {"title", "<Tags Title=\"Intro\" />", &TrackRecord::title, "Intro"},
        {"artist is Author", "<Tags Author=\"A &amp; B\" />", &TrackRecord::artist, "A & B"},
        {"empty album is null", "<Tags Album=\"\" />", &TrackRecord::album, null},
        {"genre", "<Tags Genre=\"House\" />", &TrackRecord::genre, "House"},
        {"label", "<Tags Label=\"Defected\" />", &TrackRecord::label, "Defected"},
        {"year is text", "<Tags Year=\"1999\" />", &TrackRecord::year, "1999"},
        {"stars", "<Tags Stars=\"4\" />", &TrackRecord::rating, std::int64_t{4}},
        {"no stars", "<Tags Title=\"x\" />", &TrackRecord::rating, null},
        {"scan bpm in seconds per beat", "<Scan Bpm=\"0.468764\" />", &TrackRecord::bpm, 128.0},
        {"scan bpm before tag bpm", "<Tags Bpm=\"0.5\" /><Scan Bpm=\"0.4\" />", &TrackRecord::bpm,
         150.0},
        {"tag bpm when no scan", "<Tags Bpm=\"0.5\" />", &TrackRecord::bpm, 120.0},
        {"zero bpm is null", "<Scan Bpm=\"0\" />", &TrackRecord::bpm, null},
        {"zero scan bpm falls back to the tag", "<Tags Bpm=\"0.5\" /><Scan Bpm=\"0\" />",
         &TrackRecord::bpm, 120.0},
        {"scan key first", "<Tags Key=\"8A\" /><Scan Key=\"Am\" />", &TrackRecord::key, "Am"},
        {"tag key when no scan key", "<Tags Key=\"8A\" /><Scan Bpm=\"0.5\" />", &TrackRecord::key,
         "8A"},
        {"no key", "<Scan Bpm=\"0.5\" />", &TrackRecord::key, null},
        {"duration 2 decimals", "<Infos SongLength=\"72.915782\" />", &TrackRecord::duration,
         72.92},
        {"bitrate whole", "<Infos Bitrate=\"1411\" />", &TrackRecord::bitrate, std::int64_t{1411}},
        {"plays", "<Infos PlayCount=\"7\" />", &TrackRecord::plays, std::int64_t{7}},
        {"no plays is 0", "<Infos Bitrate=\"1\" />", &TrackRecord::plays, std::int64_t{0}},
        {"first Tags counts", "<Tags Title=\"One\" /><Tags Title=\"Two\" />", &TrackRecord::title,
         "One"},
        {"text inside a comment element", "<Comment>a &lt; b</Comment><Tags Title=\"T\" />",
         &TrackRecord::title, "T"},
    };
    for (const auto& c : cases) {
        const Read r = read(kHead + song("/m/a.mp3", c.inside) + kTail);
        ASSERT_EQ(r.songs.size(), 1u) << c.what;
        EXPECT_EQ(r.songs[0].record.*c.field, c.value) << c.what;
        EXPECT_TRUE(r.reading.damage.empty()) << c.what << ": " << r.reading.damage;
    }
}

TEST(VirtualDjDatabase, OnlyHotCuesCount) {
    const struct {
        const char* what;
        std::string pois;
        std::int64_t cues;
    } cases[] = {
        {"typed cues, Pos missing on one",
         "<Poi Pos=\"6.0\" Num=\"1\" Type=\"cue\" /><Poi Num=\"2\" Type=\"cue\" />", 2},
        {"2018 cue: Num and no Type", "<Poi Name=\"Cue 1\" Pos=\"15.9\" Num=\"1\" />", 1},
        {"loops, grids, automix and remix are not cues",
         "<Poi Pos=\"38\" Num=\"4\" Type=\"loop\" Size=\"8.0\" /><Poi Pos=\"3.7\" "
         "Type=\"beatgrid\" /><Poi Type=\"automix\" Point=\"realStart\" /><Poi Pos=\"9\" "
         "Type=\"remix\" Num=\"1\" Name=\"Break 1\" />",
         0},
        {"no Type and no Num", "<Poi Pos=\"3.7\" />", 0},
    };
    for (const auto& c : cases) {
        const Read r = read(kHead + song("/m/a.mp3", c.pois) + kTail);
        ASSERT_EQ(r.songs.size(), 1u) << c.what;
        EXPECT_EQ(r.songs[0].record.n_cues, c.cues) << c.what;
    }
}

// A database being rewritten: every complete Song is read, the damage is told, and only a file
// with nothing readable before its damage is unreadable.
TEST(VirtualDjDatabase, FilesBeingRewritten) {
    const std::string a = song("/m/a.mp3", "  <Tags Title=\"A\" />\r\n");
    const std::string b = song("E:\\DnB\\b.mp3");
    const std::string c = song("netsearch://dz123");
    const std::string spaces(536, ' ');
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> paths;
        bool damaged;
        bool unreadable;
    } cases[] = {
        {"whole",
         kHead + a + b + c + kTail,
         {"/m/a.mp3", "E:\\DnB\\b.mp3", "netsearch://dz123"},
         false,
         false},
        {"trailing spaces on a Song line",
         kHead + a.substr(0, a.size() - 2) + spaces + "\r\n" + b + kTail,
         {"/m/a.mp3", "E:\\DnB\\b.mp3"},
         false,
         false},
        {"spaces, line ends and NULs after the root",
         kHead + a + kTail + "  \r\n\n" + std::string(4096, '\0'),
         {"/m/a.mp3"},
         false,
         false},
        {"cut inside a Song",
         kHead + a + b + c.substr(0, 30),
         {"/m/a.mp3", "E:\\DnB\\b.mp3"},
         true,
         false},
        {"cut inside a Song, NULs after",
         kHead + a + c.substr(0, 30) + std::string(100, '\0'),
         {"/m/a.mp3"},
         true,
         false},
        {"cut in an attribute's name, NULs after",
         kHead + a + song("/m/b.mp3", "  <Tags Tit").substr(0, 50) + std::string(100, '\0'),
         {"/m/a.mp3"},
         true,
         false},
        {"cut before the closing tag", kHead + a + b, {"/m/a.mp3", "E:\\DnB\\b.mp3"}, true, false},
        {"cut inside the closing tag", kHead + a + "</VirtualDJ_Datab", {"/m/a.mp3"}, true, false},
        {"a Song rewritten over an unfinished one",
         kHead + a + c.substr(0, 40) + b + kTail,
         {"/m/a.mp3", "E:\\DnB\\b.mp3"},
         true,
         false},
        {"NULs inside, then more Songs",
         kHead + a + std::string(64, '\0') + b + kTail,
         {"/m/a.mp3", "E:\\DnB\\b.mp3"},
         true,
         false},
        {"empty database", kHead + kTail, {}, false, false},
        {"cut in the first Song", kHead + a.substr(0, 50), {}, true, true},
        {"cut after the root's start", kHead, {}, true, true},
        {"NULs only", std::string(100, '\0'), {}, false, true},
        {"another program's XML",
         "<?xml version=\"1.0\"?><DJ_PLAYLISTS Version=\"1.0.0\"/>",
         {},
         false,
         true},
        {"a document type",
         "<!DOCTYPE x [<!ENTITY e \"boom\">]><VirtualDJ_Database/>",
         {},
         false,
         true},
    };
    for (const auto& k : cases) {
        const Read r = read(k.bytes);
        EXPECT_EQ(paths(r), k.paths) << k.what;
        EXPECT_EQ(!r.reading.damage.empty(), k.damaged) << k.what << ": " << r.reading.damage;
        EXPECT_EQ(!r.reading.unreadable.empty(), k.unreadable)
            << k.what << ": " << r.reading.unreadable;
    }
}

TEST(VirtualDjDatabase, DamageIsToldWithItsLineAndLostSongs) {
    // A cut before NUL bytes is a cut, not damage to pass over.
    const std::string nuls =
        kHead + song("/m/a.mp3") + " <Song FilePath=\"/m/b.mp3\">\r\n  <Ta" + std::string(64, '\0');
    EXPECT_EQ(read(nuls).reading.damage, "fichier coupé dans un Song, ligne 6");

    const std::string bytes =
        kHead + song("/m/a.mp3") + " <Song FilePath=\"/m/b.mp3\">\r\n  <Tags Title=\"B\" />\r\n";
    const Read r = read(bytes);
    EXPECT_EQ(r.reading.lost, 1);
    EXPECT_EQ(r.reading.damage, "fichier coupé dans un Song, ligne 7");
    EXPECT_EQ(r.songs[0].offset, kHead.size() + 1);  // its "<"
}

TEST(VirtualDjMarkup, ReferencesInValues) {
    const struct {
        const char* raw;
        const char* text;
    } cases[] = {
        {"a &amp; b", "a & b"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&#233;t&#xE9;", "\xC3\xA9t\xC3\xA9"},
        {"bare & stays", "bare & stays"},
        {"&unknown; stays", "&unknown; stays"},
        {"&#0; and &#xD800; stay", "&#0; and &#xD800; stay"},
        {"&#99999999999; stays", "&#99999999999; stays"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(markup_text(c.raw), c.text) << c.raw;
}

TEST(VirtualDjMarkup, ValueEndsAtItsQuoteWhereverItFalls) {
    // Values are scanned eight bytes at a time: put the byte that matters at every place of the
    // first two steps and past them, in values of both quotes.
    for (const char quote : {'"', '\''}) {
        const char other = quote == '"' ? '\'' : '"';
        for (std::size_t at = 0; at < 20; ++at) {
            const std::string before(at, 'x');
            const auto tag = [&](const std::string& value) {
                return std::string("<Tags Title=") + quote + value + quote + " Year=" + quote +
                       "1999" + quote + " />";
            };
            // The other quote and bytes of other scripts are data; the value ends at its quote.
            {
                const std::string value = before + other + "\xC3\xA9" + "\x80y";
                const std::string bytes = tag(value);
                MarkupReader r(bytes);
                ASSERT_EQ(r.next(), MarkupReader::Event::StartTag) << at;
                ASSERT_NE(r.attribute("Title"), nullptr);
                EXPECT_EQ(*r.attribute("Title"), value) << at;
                ASSERT_NE(r.attribute("Year"), nullptr);
                EXPECT_EQ(*r.attribute("Year"), "1999") << at;
            }
            // A "<" or a NUL byte means the value never ended (a file rewritten from there on).
            for (const char stop : {'<', '\0'}) {
                const std::string bytes = tag(before + stop + "y");
                MarkupReader r(bytes);
                EXPECT_EQ(r.next(), MarkupReader::Event::Problem) << at << " " << int(stop);
                EXPECT_EQ(r.problem(), "valeur d'attribut non fermée");
                EXPECT_FALSE(r.cut());
            }
            // The bytes end inside the value: cut.
            const std::string cut_bytes = std::string("<Tags Title=") + quote + before;
            MarkupReader cut(cut_bytes);
            EXPECT_EQ(cut.next(), MarkupReader::Event::Problem) << at;
            EXPECT_TRUE(cut.cut()) << at;
        }
    }
}

}  // namespace
}  // namespace vorlo::virtualdj
