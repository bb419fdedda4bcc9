#include "scanners/djay/record_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/float_text.h"
#include "core/paths.h"
#include "core/source_result.h"
#include "djay/tsaf_writer.h"
#include "scanners/djay/bookmark.h"
#include "scanners/djay/djay.h"
#include "test_support.h"

namespace vorlo::djay {
namespace {

using djay_test::TsafWriter;

const std::string kFFFD = "\xef\xbf\xbd";

std::filesystem::path djay_fixtures() {
    return test::shared_fixtures() / "djay";
}

std::string read_fixture(const std::filesystem::path& p) {
    auto bytes = read_whole_file(p);
    EXPECT_TRUE(bytes.has_value()) << p;
    return bytes.value_or("");
}

// --- Rendering decoded values the way EXPECTED_DECODED.txt writes them -------------------------

std::string py_float(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    std::string s;
    append_shortest(d, s);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Civil date of a day count since 1970-01-01.
void civil(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

std::string render_date(const TsafNode& n) {
    const bool from_2001 = n.type == 0x30;
    const double raw = from_2001 ? n.number - 978307200.0 : n.number;
    const std::int64_t micros = std::llround(raw * 1e6) + (from_2001 ? 978307200LL * 1000000 : 0);
    const std::int64_t secs = micros / 1000000;
    int y;
    unsigned m, d;
    civil(secs / 86400, y, m, d);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s %04d-%02u-%02uT%02d:%02d:%02d.%06d",
                  from_2001 ? "date2001" : "date1970", y, m, d,
                  static_cast<int>(secs % 86400 / 3600), static_cast<int>(secs % 3600 / 60),
                  static_cast<int>(secs % 60), static_cast<int>(micros % 1000000));
    return buf;
}

std::string render(const TsafRecord& r, std::uint32_t index, bool inline_form) {
    const TsafNode& n = r.node(index);
    switch (n.kind) {
        case TsafKind::Nil:
            return "None";
        case TsafKind::Boolean:
            return n.integer ? "True" : "False";
        case TsafKind::Integer:
            return std::to_string(n.integer);
        case TsafKind::Float:
            return py_float(n.number);
        case TsafKind::Text:
            return inline_form ? "'" + std::string(n.bytes) + "'" : std::string(n.bytes);
        case TsafKind::Url:
            return "URL('" + std::string(n.bytes) + "')";
        case TsafKind::Date:
            return render_date(n);
        case TsafKind::Data: {
            std::string start;
            for (char c : n.bytes.substr(0, 4))
                start.push_back(c);
            return "<data " + std::to_string(n.bytes.size()) + " bytes, starts b'" + start + "'>";
        }
        case TsafKind::Object: {
            std::string s = "{$class='" + std::string(n.bytes) + "'";
            for (const TsafMember& m : r.members(index))
                s += ", " + std::string(r.node(m.key).bytes) + "=" + render(r, m.value, true);
            return s + "}";
        }
        case TsafKind::Array:
        case TsafKind::Set:
        case TsafKind::OrderedSet: {
            std::string s = "[";
            bool first = true;
            for (std::uint32_t item : r.items(index)) {
                if (!first) s += "; ";
                first = false;
                s += render(r, item, true);
            }
            return s + "]";
        }
        case TsafKind::Dictionary:
            return "<dictionary>";
    }
    return "?";
}

struct ExpectedSection {
    std::string file;
    std::size_t size = 0;
    std::vector<std::size_t> header;
    std::vector<std::pair<std::string, std::string>> lines;
};

std::vector<ExpectedSection> read_expected() {
    std::vector<ExpectedSection> sections;
    std::ifstream in(djay_fixtures() / "EXPECTED_DECODED.txt");
    const std::regex title(
        R"(^== (\S+)  \((\d+) bytes\) hdr=\((\d+), (\d+), (\d+), (\d+), (\d+)\)$)");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, title)) {
            ExpectedSection s;
            s.file = m[1];
            s.size = std::stoul(m[2]);
            for (int i = 3; i <= 7; ++i)
                s.header.push_back(std::stoul(m[i]));
            sections.push_back(s);
        } else if (line.starts_with("   ") && !sections.empty()) {
            const auto eq = line.find(" = ");
            sections.back().lines.emplace_back(line.substr(3, eq - 3), line.substr(eq + 3));
        }
    }
    return sections;
}

// The file name a track of that path is sent with (a named run).
std::optional<std::string> sent_name(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    return std::string(ResultBuilder(kResultShape, false).file_name(*path));
}

TEST(DjayRealRecords, DecodeToTheExpectedValues) {
    VORLO_SKIP_WITHOUT_FIXTURES("djay/EXPECTED_DECODED.txt");
    const auto sections = read_expected();
    std::size_t bins = 0;  // every record in the folder is listed
    for (const auto& e : std::filesystem::recursive_directory_iterator(djay_fixtures()))
        bins += e.path().extension() == ".bin" ? 1 : 0;
    ASSERT_EQ(sections.size(), bins);
    TsafRecord r;
    for (const ExpectedSection& s : sections) {
        SCOPED_TRACE(s.file);
        const std::string blob = read_fixture(djay_fixtures() / s.file);
        ASSERT_EQ(blob.size(), s.size);
        ASSERT_TRUE(r.decode(blob));
        EXPECT_EQ(r.bytes_read(), blob.size());
        EXPECT_EQ(r.objects_read(), s.header[2]);
        EXPECT_EQ(r.strings_read(), s.header[4]);

        std::set<std::string> expected_keys;
        for (const auto& [lhs, rhs] : s.lines) {
            SCOPED_TRACE(lhs);
            std::string path = lhs;
            const bool is_set = path.ends_with("[set]");
            if (is_set) path.resize(path.size() - 5);
            std::vector<std::string> parts;
            std::stringstream ss(path);
            for (std::string part; std::getline(ss, part, '.');)
                parts.push_back(part);
            expected_keys.insert(parts[0]);
            std::uint32_t at = r.root();
            for (const auto& part : parts) {
                if (part == "$class") break;
                ASSERT_TRUE(r.is(at, TsafKind::Object));
                at = r.field(at, part);
                ASSERT_NE(at, TsafRecord::npos);
            }
            if (parts.back() == "$class") {
                EXPECT_EQ(r.node(at).bytes, rhs);
            } else if (rhs == "<object alias>") {
                // The key comes twice: the second time as a reference to the same object.
                std::vector<std::uint32_t> values;
                for (const TsafMember& m : r.members(r.root()))
                    if (r.node(m.key).bytes == parts[0]) values.push_back(m.value);
                ASSERT_EQ(values.size(), 2u);
                EXPECT_EQ(values[0], values[1]);
                EXPECT_TRUE(r.is(values[0], TsafKind::Object));
            } else {
                if (is_set) {
                    EXPECT_EQ(r.node(at).kind, TsafKind::Set);
                }
                EXPECT_EQ(render(r, at, false), rhs);
            }
        }
        std::set<std::string> decoded_keys;
        for (const TsafMember& m : r.members(r.root()))
            decoded_keys.emplace(r.node(m.key).bytes);
        expected_keys.erase("$class");
        EXPECT_EQ(decoded_keys, expected_keys);
    }
}

// --- Fields of the real records ----------------------------------------------------------------

std::string json_value(const std::string& json, const std::string& key) {
    const std::regex re("\"" + key + "\": \"?([^\",\\n]*)\"?");
    std::smatch m;
    return std::regex_search(json, m, re) ? std::string(m[1]) : std::string();
}

TEST(DjayRealRecords, MacLocationsTakeTheirPathFromTheBookmark) {
    VORLO_SKIP_WITHOUT_FIXTURES("djay/tsaf-parser_macos");
    const auto dir = djay_fixtures() / "tsaf-parser_macos";
    int locations = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with("-localMediaItemLocations.bin")) continue;
        SCOPED_TRACE(name);
        ++locations;
        const std::string key = name.substr(0, 32);
        const std::string json = read_fixture(dir / (key + ".json"));
        const LocationFields f = extract_location(read_fixture(e.path()));
        ASSERT_TRUE(f.path.has_value());
        EXPECT_TRUE(f.path->starts_with("/Users/aokeeffe/Music/Music/Media/")) << *f.path;
        EXPECT_EQ(f.path->find(kFFFD), std::string::npos);
        EXPECT_EQ(sent_name(f.path), f.path->substr(f.path->rfind('/') + 1));
        EXPECT_EQ(f.title, json_value(json, "title"));
        EXPECT_EQ(f.artist, json_value(json, "artist"));
        ASSERT_TRUE(f.duration.has_value());
        EXPECT_EQ(py_float(*f.duration), json_value(json, "duration"));
        EXPECT_FALSE(f.album || f.genre || f.year);

        const ExtraFields a =
            extract_analyzed(read_fixture(dir / (key + "-mediaItemAnalyzedData.bin")));
        ASSERT_TRUE(a.bpm.has_value());
        EXPECT_EQ(py_float(*a.bpm), json_value(json, "bpm"));
        EXPECT_FALSE(a.plays.has_value());
    }
    EXPECT_EQ(locations, 7);
    const LocationFields four_tet = extract_location(
        read_fixture(dir / "0a0ee380dae0f2a51f9f292e7f95cadd-localMediaItemLocations.bin"));
    EXPECT_EQ(four_tet.path,
              "/Users/aokeeffe/Music/Music/Media/Music/Four Tet/Dialogue/01 The Space Of Two "
              "Weeks.mp3");
    EXPECT_EQ(sent_name(four_tet.path), "01 The Space Of Two Weeks.mp3");
}

TEST(DjayRealRecords, UserDataPlayCounts) {
    VORLO_SKIP_WITHOUT_FIXTURES("djay/tsaf-parser_macos");
    const auto dir = djay_fixtures() / "tsaf-parser_macos";
    const std::map<std::string, std::optional<std::int64_t>> expected = {
        {"0a4bdf9bf523f79294da4ca00538d0d9", 43},
        {"d8a452ad23698cb4076d1baed024844b", 41},
        {"dc11bf9b77216b8c5f295030613d72f1", 2},
        {"df6376b59fbc6e4fd56d55f3e64b5d2e", 24},
        {"f6fa142fbda6a56deb6dfa71dbef389e", std::nullopt}};
    for (const auto& [key, plays] : expected) {
        const ExtraFields f =
            extract_userdata(read_fixture(dir / (key + "-mediaItemUserData.bin")));
        EXPECT_EQ(f.plays, plays) << key;
        EXPECT_FALSE(f.bpm.has_value());
    }
}

TEST(DjayRealRecords, WindowsLocationsAndHistory) {
    VORLO_SKIP_WITHOUT_FIXTURES("djay/djay-connect_win-5.6.4");
    const auto dir = djay_fixtures() / "djay-connect_win-5.6.4";
    const LocationFields local = extract_location(
        read_fixture(dir / "localMediaItemLocations-307b767ff2463cce064180664e6b4c89.bin"));
    EXPECT_EQ(local.path, "/D:\\NP3-TEST-MP3\\14187302_Voodoo_People_(Pendulum_Mix).mp3");
    EXPECT_EQ(local.title, "Voodoo People (Pendulum Mix)");
    EXPECT_EQ(local.artist, "The Prodigy");
    EXPECT_EQ(local.duration, 307.879150390625);

    // Streaming locations have no local path.
    for (const char* name : {"globalMediaItemLocations-dd4e91fdf5dc9a469c5e3b9588de228b.bin",
                             "globalMediaItemLocations-f19cbc67ffa03730d4ba9261861f699d.bin"}) {
        const LocationFields f = extract_location(read_fixture(dir / name));
        EXPECT_FALSE(f.path) << name;
        EXPECT_TRUE(f.title.has_value());
    }

    TsafRecord r;
    const std::string history =
        read_fixture(dir / "historySessionItems-212C5976-EB1D-8D0D-71F0-8E5D4B2ABA12.bin");
    ASSERT_TRUE(r.decode(history));
    EXPECT_EQ(history_title_uuid(r), "307b767ff2463cce064180664e6b4c89");
}

// --- Fields of records written here -----------------------------------------------------------

std::string location_with(const std::vector<std::string>& urls,
                          const std::vector<std::string>& bookmark = {}) {
    djay_test::Location l;
    l.uuid = "0a0ee380dae0f2a51f9f292e7f95cadd";
    l.title_id = {l.uuid, "T", "A", 1.5, false};
    l.urls = urls;
    l.bookmark = bookmark;
    return djay_test::location_blob(l);
}

TEST(DjayLocationFields, PathFromTheFirstFileUrl) {
    const struct {
        std::vector<std::string> urls;
        std::optional<std::string> path;
        std::optional<std::string> filename;
    } cases[] = {
        {{"file:///Users/dj/Caf%C3%A9.mp3"}, "/Users/dj/Café.mp3", "Café.mp3"},
        {{"file:///Users/dj/My%20Song.mp3"}, "/Users/dj/My Song.mp3", "My Song.mp3"},
        {{"file://localhost/Users/a.mp3"}, "localhost/Users/a.mp3", "a.mp3"},
        {{"file:///a/%zz%"}, "/a/%zz%", "%zz%"},
        {{"file:///a/%FF%FE"}, "/a/" + kFFFD + kFFFD, kFFFD + kFFFD},
        {{"file:///a/b\xff.mp3"}, "/a/b" + kFFFD + ".mp3", "b" + kFFFD + ".mp3"},
        {{"file:///Music/"}, "/Music/", ""},
        {{"file://x"}, "x", "x"},
        {{"file://", "com.apple.iTunes:1", "file:///second.mp3", "file:///third.mp3"},
         "/second.mp3",
         "second.mp3"},
        {{"File:///upper.mp3", "beatport:track:1"}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.urls.empty() ? "(none)" : c.urls[0]);
        const LocationFields f = extract_location(location_with(c.urls));
        EXPECT_EQ(f.path, c.path);
        EXPECT_EQ(sent_name(f.path), c.filename);
        EXPECT_EQ(f.title, "T");  // read whether or not there is a path
    }
}

TEST(DjayLocationFields, BookmarkWhenThereIsNoFileUrl) {
    const std::vector<std::string> components = {"Users", "dj", "Music", "Déjà vu.m4a"};
    EXPECT_EQ(extract_location(location_with({"com.apple.iTunes:42"}, components)).path,
              "/Users/dj/Music/Déjà vu.m4a");
    EXPECT_EQ(extract_location(location_with({"file:///url.mp3"}, components)).path, "/url.mp3");

    const std::string bookmark = djay_test::bookmark_bytes(components);
    EXPECT_EQ(bookmark_path(bookmark), "/Users/dj/Music/Déjà vu.m4a");
    EXPECT_EQ(bookmark_path(djay_test::bookmark_bytes({})), std::nullopt);
    for (std::size_t n = 0; n + 4 < bookmark.size(); ++n)  // the last 4 bytes are flags
        EXPECT_EQ(bookmark_path(bookmark.substr(0, n)), std::nullopt) << n;
    std::string looped = bookmark;  // a table of contents that names itself as the next one
    const auto toc_at = 48 + static_cast<unsigned char>(bookmark[48]);
    looped[toc_at + 12] = bookmark[48];
    looped[toc_at + 16] = 1;  // one entry (the volume), so the path key is never found
    EXPECT_EQ(bookmark_path(looped), std::nullopt);
}

TEST(DjayLocationFields, TextsNumbersAndAbsentFields) {
    djay_test::Location l;
    l.uuid = "k";
    l.title_id = {"k", "", "Artist", std::numeric_limits<double>::quiet_NaN(), true};
    l.urls = {"file:///a.mp3"};
    l.album = "Album";
    l.year = "1999 ";
    LocationFields f = extract_location(djay_test::location_blob(l));
    EXPECT_EQ(f.title, std::nullopt);  // an empty text is absent
    EXPECT_EQ(f.artist, "Artist");
    EXPECT_EQ(f.album, "Album");
    EXPECT_EQ(f.genre, std::nullopt);
    EXPECT_EQ(f.year, "1999 ");
    ASSERT_TRUE(f.duration.has_value());
    EXPECT_TRUE(std::isnan(*f.duration));

    // Album, genre and year may stand in the title-id object; a numeric year becomes its text.
    TsafWriter w;
    w.begin_object("ADCMediaItemLocation");
    w.begin_set(1);
    w.begin_object("ADCMediaItemTitleID");
    w.text("G\xff");
    w.key("genre");
    w.i16(2004);
    w.key("year");
    w.f64(-3.0);
    w.key("duration");
    w.end_object();
    w.key("titleIDs");
    w.end_object();
    f = extract_location(w.finish());
    EXPECT_EQ(f.genre, "G" + kFFFD);
    EXPECT_EQ(f.year, "2004");
    EXPECT_EQ(f.duration, -3.0);
    EXPECT_EQ(f.path, std::nullopt);

    // A blob that does not decode gives nothing.
    TsafWriter bad;
    bad.raw(
        "\x08"
        "file:///a.mp3");  // a string without its NUL
    f = extract_location(bad.finish());
    EXPECT_FALSE(f.path || f.title || f.duration);
}

TEST(DjayExtraFields, BpmRangeAndRounding) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double bpm;
        std::optional<double> expected;
    } cases[] = {{128.0, 128.0},      {20.0, std::nullopt},   {250.0, std::nullopt},
                 {0.0, std::nullopt}, {-120.0, std::nullopt}, {nan, std::nullopt},
                 {20.001, 20.0},      {249.996, 250.0},       {120.125, 120.12}};
    for (const auto& c : cases) {
        TsafWriter w;
        w.begin_object("ADCMediaItemAnalyzedData");
        w.f64(c.bpm);
        w.key("bpm");
        w.end_object();
        EXPECT_EQ(extract_analyzed(w.finish()).bpm, c.expected) << c.bpm;
    }
    // Any numeric type; other kinds are no tempo.
    TsafWriter w;
    w.begin_object("ADCMediaItemAnalyzedData");
    w.i16(128);
    w.key("bpm");
    w.end_object();
    EXPECT_EQ(extract_analyzed(w.finish()).bpm, 128.0);
    TsafWriter t;
    t.begin_object("ADCMediaItemAnalyzedData");
    t.text("128");
    t.key("bpm");
    t.end_object();
    EXPECT_EQ(extract_analyzed(t.finish()).bpm, std::nullopt);
    EXPECT_EQ(extract_analyzed(djay_test::analyzed_blob("k", 122.0)).bpm, 122.0);
}

TEST(DjayExtraFields, PlayCounts) {
    const auto with = [](auto write) {
        TsafWriter w;
        w.begin_object("ADCMediaItemUserData");
        write(w);
        w.key("playCount");
        w.end_object();
        return w.finish();
    };
    EXPECT_EQ(extract_userdata(with([](TsafWriter& w) { w.zero(); })).plays, 0);
    EXPECT_EQ(extract_userdata(with([](TsafWriter& w) { w.i8(0); })).plays, 0);
    EXPECT_EQ(extract_userdata(with([](TsafWriter& w) { w.i16(300); })).plays, 300);
    EXPECT_EQ(extract_userdata(with([](TsafWriter& w) { w.i64(5000000000LL); })).plays,
              5000000000LL);
    EXPECT_EQ(extract_userdata(with([](TsafWriter& w) { w.f64(3.0); })).plays, std::nullopt);
    EXPECT_EQ(extract_userdata(with([](TsafWriter& w) { w.i8(-1); })).plays, std::nullopt);
    EXPECT_EQ(extract_userdata(djay_test::userdata_blob("k", -1)).plays, std::nullopt);
    EXPECT_EQ(extract_analyzed(djay_test::analyzed_blob("k", 100, 7)).plays, 7);
    EXPECT_EQ(extract_userdata(djay_test::userdata_blob("k", 200, "fp")).plays, 200);
}

TEST(DjayRecordFields, ArtistsPlaylistsAndHistory) {
    TsafRecord r;
    std::string blob;  // the record reads into it: it must outlive each check
    const auto decode = [&](std::string b) {
        blob = std::move(b);
        return r.decode(blob);
    };
    ASSERT_TRUE(decode(djay_test::artist_blob("a1", "Four Tet")));
    EXPECT_EQ(artist_name(r), "Four Tet");
    ASSERT_TRUE(decode(djay_test::artist_blob("a1", "")));
    EXPECT_EQ(artist_name(r), std::nullopt);

    ASSERT_TRUE(decode(djay_test::media_item_blob("m", {"x", "y"})));
    EXPECT_EQ(artist_uuids(r), (std::vector<std::string_view>{"x", "y"}));
    ASSERT_TRUE(decode(djay_test::artist_blob("m", "no uuids")));
    EXPECT_EQ(artist_uuids(r), std::nullopt);

    ASSERT_TRUE(decode(djay_test::playlist_blob("p", "Warm-up")));
    EXPECT_EQ(playlist_name(r), "Warm-up");
    ASSERT_TRUE(decode(djay_test::playlist_blob("p", "")));
    EXPECT_EQ(playlist_name(r), std::nullopt);
    ASSERT_TRUE(decode(djay_test::playlist_item_blob("i", "p", "m")));
    const PlaylistItemFields item = playlist_item_fields(r);
    EXPECT_EQ(item.playlist_uuid, "p");
    EXPECT_EQ(item.media_item_uuid, "m");

    ASSERT_TRUE(decode(djay_test::history_blob("h", "0123456789abcdef0123456789abcdef")));
    EXPECT_EQ(history_title_uuid(r), "0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(decode(djay_test::playlist_blob("h", "no titleID")));
    EXPECT_EQ(history_title_uuid(r), std::nullopt);
}

TEST(DjayRecordFields, HexTokens) {
    const std::string a(32, 'a');
    const struct {
        std::string bytes;
        std::vector<std::string> tokens;
    } cases[] = {
        {"xx" + a + "yy", {a}},
        {std::string(40, '1'), {std::string(32, '1')}},  // first 32 digits of a longer run
        {std::string(64, 'b'), {std::string(32, 'b'), std::string(32, 'b')}},
        {std::string(31, 'c') + "G" + a, {a}},
        {std::string(32, 'A'), {}},  // upper case does not count
        {a.substr(0, 16) + std::string(1, '\0') + a.substr(0, 16), {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for_each_hex_token(c.bytes, [&](std::string_view t) {
            got.emplace_back(t);
            return false;
        });
        EXPECT_EQ(got, c.tokens) << c.bytes;
    }
    int calls = 0;
    for_each_hex_token(std::string(96, 'd'), [&](std::string_view) { return ++calls == 2; });
    EXPECT_EQ(calls, 2);  // stops when asked
}

}  // namespace
}  // namespace vorlo::djay
