// The Music library file (Library.musicdb): the format reader over real libraries written by the
// Music application, its refusals of damaged files, and the iTunes scanner's choice between the
// library file and the XML export.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../tools/gen_musicdb.h"
#include "core/paths.h"
#include "core/track_id.h"
#include "itunes/itunes_test_support.h"
#include "scanners/itunes/itunes.h"
#include "scanners/itunes/itunes_internal.h"
#include "scanners/itunes/musicdb.h"
#include "test_support.h"

namespace vorlo::itunes {
namespace {

namespace fs = std::filesystem;
namespace gen = vorlo::gen::musicdb;
using test::TempHome;

constexpr std::string_view kPackageFile = "Music/Music/Music Library.musiclibrary/Library.musicdb";
constexpr std::string_view kExportFile = "Music/Library.xml";

fs::path musicdb_fixtures() {
    return vorlo::test::shared_fixtures() / "musicdb";
}

std::string read_file(const fs::path& path) {
    std::string error;
    std::optional<std::string> bytes = read_whole_file(path, &error);
    if (!bytes) throw std::runtime_error(error);
    return *bytes;
}

std::vector<std::string> texts(const JsonValue& array, std::string_view key) {
    std::vector<std::string> out;
    for (const JsonValue& v : array.as_array()) {
        const JsonValue* field = v.find(key);
        out.push_back(field != nullptr && field->is_text() ? field->as_text() : "<not text>");
    }
    return out;
}

std::string report_text(const RunReport& report) {
    return report.text();
}

// ---------------------------------------------------------------------------------------------
// Real libraries written by Music 1.5 on macOS 15 (the same library saved four times). Every
// expected value below was read by hand from a decoding made apart from this reader.

struct FixtureCase {
    std::string file;
    std::vector<std::uint64_t> favourites;  // members of the smart list "Mis en favoris"
};

constexpr std::uint64_t kNarcissist = 0x8c13052978039301;
constexpr std::uint64_t kRussianStrings = 0x950ad6a5ec358571;
constexpr std::uint64_t kBarbaric = 0xb1e600cf9961d1d0;
constexpr std::uint64_t kStCharles = 0xfee8f10dfedd5b6f;
constexpr std::uint64_t kEverglades = 0x7879ad4d076c6d23;
constexpr std::uint64_t kTheBallad = 0xb9ce1da04ede441b;

void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.file;
}

class MusicdbFixture : public ::testing::TestWithParam<FixtureCase> {
  protected:
    void SetUp() override {
        path_ = musicdb_fixtures() / GetParam().file;
        if (!fs::exists(path_)) GTEST_SKIP() << "no sample libraries at " << path_;
    }
    fs::path path_;
};

TEST_P(MusicdbFixture, TracksAndPlaylistsAsDecodedByHand) {
    musicdb::ReadFailure failure;
    const auto library = musicdb::read_library(read_file(path_), musicdb::kDefaultKey, &failure);
    ASSERT_TRUE(library) << failure.reason;

    const std::vector<std::uint64_t> ids = {kNarcissist, kRussianStrings, kBarbaric,
                                            kStCharles,  kEverglades,     kTheBallad};
    const std::vector<std::string> titles = {"THE NARCISSIST",
                                             "RUSSIAN STRINGS",
                                             "BARBARIC",
                                             "ST. CHARLES SQUARE",
                                             "THE EVERGLADES (FOR LEONARD)",
                                             "THE BALLAD"};
    const std::vector<std::uint32_t> lengths = {245289, 218044, 248842, 235389, 176431, 217704};
    const std::vector<std::uint32_t> plays = {0, 0, 0, 1, 0, 0};
    const std::vector<int> ratings = {20, 0, 0, 0, 0, 0};
    ASSERT_EQ(library->tracks.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const musicdb::Track& t = library->tracks[i];
        SCOPED_TRACE(titles[i]);
        EXPECT_EQ(t.persistent_id, ids[i]);
        EXPECT_EQ(t.title, titles[i]);
        EXPECT_EQ(t.artist, "BLUR");
        EXPECT_EQ(t.album, "THE BALLAD OF DARREN (DELUXE)");
        EXPECT_EQ(t.genre, "ROCK");
        EXPECT_EQ(t.year, 2023u);
        EXPECT_EQ(t.bpm, 0u);
        EXPECT_EQ(t.duration_ms, lengths[i]);
        EXPECT_EQ(t.plays, plays[i]);
        EXPECT_EQ(t.rating, ratings[i]);
    }
    EXPECT_EQ(library->tracks[0].location,
              "file:///Users/bpitet/Music/Music/Media.localized/Music/BLUR/"
              "THE%20BALLAD%20OF%20DARREN%20(DELUXE)/1-06%20THE%20NARCISSIST.mp3");

    struct ListRow {
        std::string name;
        bool master, folder;
        std::uint16_t kind;
        std::uint64_t parent;
        std::vector<std::uint64_t> members;
    };
    const std::uint64_t doss1 = 0x06defbc481c00b82;
    const std::uint64_t doss2 = 0x8db68d5586e1ca5c;
    const std::vector<std::uint64_t> music = {kTheBallad,      kStCharles,  kBarbaric,
                                              kRussianStrings, kEverglades, kNarcissist};
    const std::vector<ListRow> lists = {
        {"####!####", true, false, 0, 0, ids},
        {"Clips vidéo", false, false, 47, 0, {}},
        {"Musique", false, false, 4, 0, music},
        {"Séries et films", false, false, 64, 0, {}},
        {"Téléchargé", false, false, 65, 0, music},
        {"Genius", false, false, 26, 0, {}},
        {"Doss1", false, true, 0, 0, {kNarcissist, kBarbaric, kStCharles, kEverglades}},
        {"Doss2", false, true, 0, doss1, {kBarbaric}},
        {"Ma Super Playlist1", false, false, 0, doss2, {kBarbaric}},
        {"Playlist", false, false, 0, doss1, {kNarcissist}},
        {"Play2", false, false, 0, doss1, {kStCharles, kEverglades}},
        {"Mis en favoris", false, false, 0, 0, GetParam().favourites},
    };
    ASSERT_EQ(library->playlists.size(), lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const musicdb::Playlist& p = library->playlists[i];
        SCOPED_TRACE(lists[i].name);
        EXPECT_EQ(p.name, lists[i].name);
        EXPECT_EQ(p.master, lists[i].master);
        EXPECT_EQ(p.folder, lists[i].folder);
        EXPECT_EQ(p.system_kind, lists[i].kind);
        EXPECT_EQ(p.parent_id, lists[i].parent);
        EXPECT_EQ(p.members, lists[i].members);
    }
    EXPECT_EQ(library->playlists[0].persistent_id, 5u);
    // Each track's block 0x38 and the view settings 0xCD of four lists: not known, passed over.
    EXPECT_EQ(library->unknown_sections, 0);
    EXPECT_EQ(library->unknown_blocks, 10);
}

TEST_P(MusicdbFixture, ScanGivesTheExportRoadsRecords) {
    TempHome home;
    // The sample is read where it lies, through a link.
    const fs::path file = home.path() / kPackageFile;
    fs::create_directories(file.parent_path());
    fs::create_symlink(path_, file);
    RunReport report;
    const ScanResult result = scan(home.context(true, {}, &report));
    ASSERT_EQ(result.find("error"), nullptr) << result.find("error")->as_text();
    EXPECT_TRUE(result.find("available")->as_bool());
    EXPECT_EQ(result.find("source")->as_text(), "itunes");
    ASSERT_EQ(result.find("track_count")->as_integer(), 6);
    EXPECT_EQ(result.find("total_plays")->as_integer(), 1);

    const JsonValue& tracks = *result.find("tracks");
    const JsonValue& first = tracks.as_array()[0];
    EXPECT_EQ(first.find("id")->as_text(),
              hash_path("/Users/bpitet/Music/Music/Media.localized/Music/BLUR/"
                        "THE BALLAD OF DARREN (DELUXE)/1-06 THE NARCISSIST.mp3"));
    EXPECT_EQ(first.find("filename")->as_text(), "1-06 THE NARCISSIST.mp3");
    EXPECT_EQ(first.find("title")->as_text(), "THE NARCISSIST");
    EXPECT_EQ(first.find("artist")->as_text(), "BLUR");
    EXPECT_EQ(first.find("album")->as_text(), "THE BALLAD OF DARREN (DELUXE)");
    EXPECT_EQ(first.find("genre")->as_text(), "ROCK");
    EXPECT_EQ(first.find("year")->as_text(), "2023");
    EXPECT_TRUE(first.find("bpm")->is_null());
    EXPECT_DOUBLE_EQ(first.find("duration")->as_float(), 245.29);
    EXPECT_EQ(first.find("plays")->as_integer(), 0);
    EXPECT_EQ(first.find("rating")->as_integer(), 1);
    EXPECT_EQ(tracks.as_array()[3].find("plays")->as_integer(), 1);
    EXPECT_EQ(texts(tracks, "title")[3], "ST. CHARLES SQUARE");

    // The master list and the system's lists (French names here) are out; folders stay.
    const JsonValue& playlists = *result.find("playlists");
    EXPECT_EQ(texts(playlists, "name"),
              (std::vector<std::string>{"Doss1", "Doss2", "Ma Super Playlist1", "Playlist", "Play2",
                                        "Mis en favoris"}));
    const JsonValue& doss1 = playlists.as_array()[0];
    ASSERT_EQ(doss1.find("track_ids")->size(), 4u);
    EXPECT_EQ(doss1.find("track_ids")->as_array()[0].as_text(), first.find("id")->as_text());
    EXPECT_EQ(playlists.as_array()[5].find("track_ids")->size(), GetParam().favourites.size());
    EXPECT_NE(report_text(report).find("blocks of an unknown kind"), std::string::npos)
        << report_text(report);
}

TEST_P(MusicdbFixture, NamedRunSendsTheWholeDecodedPath) {
    TempHome home;
    const fs::path file = home.path() / kPackageFile;
    fs::create_directories(file.parent_path());
    fs::create_symlink(path_, file);
    const ScanResult result = scan(home.context(false));
    ASSERT_EQ(result.find("error"), nullptr);
    EXPECT_EQ(result.find("tracks")->as_array()[5].find("filename")->as_text(),
              "/Users/bpitet/Music/Music/Media.localized/Music/BLUR/"
              "THE BALLAD OF DARREN (DELUXE)/1-01 THE BALLAD.mp3");
}

INSTANTIATE_TEST_SUITE_P(
    Samples, MusicdbFixture,
    ::testing::Values(FixtureCase{"MiniLibraryV4.musicdb", {kNarcissist}},
                      FixtureCase{"MiniLibraryV5.musicdb", {kNarcissist, kRussianStrings}},
                      FixtureCase{"MiniLibraryV6.musicdb", {kNarcissist}},
                      FixtureCase{"MiniLibraryV7.musicdb", {kNarcissist, kRussianStrings}}),
    [](const auto& row) { return row.param.file.substr(11, 2); });

// ---------------------------------------------------------------------------------------------
// One library through both roads: the library file and the XML export of the same library.

gen::Library small_library(int tracks = 300) {
    gen::LibraryOptions options;
    options.tracks = tracks;
    return gen::make_library(options);
}

ScanResult scan_home_with(std::string_view relative, std::string_view bytes,
                          RunReport* report = nullptr, bool anonymize = true) {
    TempHome home;
    home.write(std::string(relative), bytes);
    return scan(home.context(anonymize, {}, report));
}

// Tracks keyed by id (the library file has no Track ID: its order is its own).
std::map<std::string, JsonValue> tracks_by_id(const ScanResult& result) {
    std::map<std::string, JsonValue> out;
    for (const JsonValue& t : result.find("tracks")->as_array())
        out.emplace(t.find("id")->as_text(), t);
    return out;
}

struct FramingCase {
    std::string name;
    gen::PayloadOptions options;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

class MusicdbBothRoads : public ::testing::TestWithParam<FramingCase> {};

TEST_P(MusicdbBothRoads, SameTracksAndPlaylists) {
    const gen::Library library = small_library();
    for (const bool anonymize : {true, false}) {
        SCOPED_TRACE(anonymize ? "anonymous" : "named");
        RunReport file_report, export_report;
        const ScanResult from_file = scan_home_with(
            kPackageFile, gen::library_file(library, GetParam().options), &file_report, anonymize);
        const ScanResult from_export =
            scan_home_with(kExportFile, gen::xml_export(library), &export_report, anonymize);
        ASSERT_EQ(from_file.find("error"), nullptr) << from_file.find("error")->as_text();
        ASSERT_EQ(from_export.find("error"), nullptr);

        const auto a = tracks_by_id(from_file);
        const auto b = tracks_by_id(from_export);
        // Three store items without a file (tracks 50, 147, 244) are left out on both roads.
        EXPECT_EQ(a.size(), 297u);
        EXPECT_EQ(a.size(), from_file.find("tracks")->size());  // no id given twice
        EXPECT_EQ(a, b);
        EXPECT_EQ(*from_file.find("playlists"), *from_export.find("playlists"));
        EXPECT_EQ(*from_file.find("total_plays"), *from_export.find("total_plays"));
        EXPECT_EQ(file_report.count("itunes", "entries without a location"), 3);
        EXPECT_EQ(export_report.count("itunes", "entries without a location"), 3);
        // Master, "Musique", "Téléchargé" and the empty lists out; two folders, two lists in
        // them, six sets and the smart list in.
        EXPECT_EQ(from_file.find("playlists")->size(), 11u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Framings, MusicdbBothRoads,
    ::testing::Values(FramingCase{"Music15", {}},
                      FramingCase{"LongSectionLengths", {.long_lengths = true}},
                      FramingCase{"PlaylistHeader324", {.playlist_header = 324}},
                      FramingCase{"PlaylistHeader328", {.playlist_header = 328}},
                      FramingCase{"NewMemberBlocks", {.new_members = true}},
                      FramingCase{"UnknownSection", {.unknown_section = true}}),
    [](const auto& row) { return row.param.name; });

TEST(MusicdbRecords, ValuesFollowTheExportRules) {
    gen::Library library;
    gen::Track t;
    t.persistent_id = 0x1234;
    t.title = "Café";
    t.artist = "";  // no block: null
    t.album = "Été";
    t.genre = "House";
    t.year = 0;  // null, as the export leaves the key out
    t.bpm = 124;
    t.duration_ms = 4;  // 0.004 s rounds to 0: null
    t.plays = 7;
    t.rating = 59;  // 2 stars, rounded down
    t.location = "file:///Users/dj/Music/Fran%C3%A7ois/Franc%CC%A7ois.mp3";
    library.tracks.push_back(t);
    const ScanResult result = scan_home_with(kPackageFile, gen::library_file(library));
    ASSERT_EQ(result.find("track_count")->as_integer(), 1);
    const JsonValue& r = result.find("tracks")->as_array()[0];
    // The id is of the decoded path in NFC, although the file name is stored decomposed.
    EXPECT_EQ(r.find("id")->as_text(), hash_path("/Users/dj/Music/François/François.mp3"));
    EXPECT_EQ(r.find("filename")->as_text(), "Franc\xCC\xA7ois.mp3");
    EXPECT_EQ(r.find("title")->as_text(), "Café");
    EXPECT_TRUE(r.find("artist")->is_null());
    EXPECT_TRUE(r.find("year")->is_null());
    EXPECT_EQ(r.find("bpm")->as_integer(), 124);
    EXPECT_TRUE(r.find("duration")->is_null());
    EXPECT_EQ(r.find("plays")->as_integer(), 7);
    EXPECT_EQ(r.find("rating")->as_integer(), 2);
    EXPECT_EQ(result.find("total_plays")->as_integer(), 7);
    EXPECT_EQ(result.find("playlists")->size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Which road.

TEST(MusicdbRoad, LibraryFileWinsOverTheExportAndSaysSo) {
    TempHome home;
    home.write(std::string(kPackageFile), gen::library_file(small_library(20)));
    home.write(std::string(kExportFile), gen::xml_export(small_library(5)));
    RunReport report;
    const ScanResult result = scan(home.context(true, {}, &report));
    EXPECT_EQ(result.find("track_count")->as_integer(), 20);
    EXPECT_NE(report.text().find("XML export not used"), std::string::npos) << report.text();
}

TEST(MusicdbRoad, PackageWithoutLibraryFileStillAsksForAnExport) {
    TempHome home;
    home.make_dir("Music/Music/Music Library.musiclibrary");
    const ScanResult result = scan(home.context());
    EXPECT_TRUE(result.find("needs_export")->as_bool());
    EXPECT_EQ(result.find("error")->as_text(), needs_export_message());
    EXPECT_EQ(library_file_access(home.path()), LibraryFileAccess::Absent);
}

TEST(MusicdbRoad, LibraryFileAccess) {
    TempHome home;
    EXPECT_EQ(library_file_access(home.path()), LibraryFileAccess::Absent);
    home.write("Music/Music Library.musiclibrary/Library.musicdb", "x");
    EXPECT_EQ(library_file_access(home.path()), LibraryFileAccess::Readable);
    if (::geteuid() != 0) {
        const fs::path dir = home.path() / "Music/Music Library.musiclibrary";
        fs::permissions(dir, fs::perms::none);
        EXPECT_EQ(library_file_access(home.path()), LibraryFileAccess::Refused);
        fs::permissions(dir, fs::perms::owner_all);
    }
}

TEST(MusicdbRoad, RefusalSaysWhereToGrantAccess) {
    TempHome home;
    LibraryFileRead read;
    read.present = true;
    read.refused = true;
    read.place = home.path() / kPackageFile;
    read.problem = "accès refusé";
    // The refusal names the file (the home folder as "~" in an anonymous run), then the export
    // as the other way.
    const std::string refused = unreadable_library_file_message(read, home.context(true));
    EXPECT_TRUE(refused.starts_with(access_refused_message("~/" + std::string(kPackageFile))))
        << refused;
    EXPECT_NE(refused.find("Confidentialité et sécurité \u2192 Accès complet au disque"),
              std::string::npos);
    EXPECT_NE(refused.find("Exporter la bibliothèque"), std::string::npos);
    EXPECT_NE(unreadable_library_file_message(read, home.context(false)).find(read.place.string()),
              std::string::npos);
    read.refused = false;
    read.problem = "fichier endommagé : x";
    EXPECT_EQ(unreadable_library_file_message(read, home.context()).find("Accès complet"),
              std::string::npos);
}

TEST(MusicdbRoad, RefusedFileWithoutExportGivesTheReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser is never refused";
    TempHome home;
    const fs::path file =
        home.write(std::string(kPackageFile), gen::library_file(small_library(3)));
    fs::permissions(file, fs::perms::none);
    RunReport report;
    const ScanResult result = scan(home.context(true, {}, &report));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(result.find("needs_export")->as_bool());
    EXPECT_NE(result.find("error")->as_text().find("Accès complet au disque"), std::string::npos);
    EXPECT_EQ(report.unreadable_library_reason("itunes"),
              access_refused_message("~/" + std::string(kPackageFile)));
}

TEST(MusicdbRoad, KeySetting) {
    const gen::Library library = small_library(4);
    const std::string other_key = "0123456789abcdef";
    const std::string sealed = gen::seal(gen::payload(library), other_key);
    {
        vorlo::test::ScopedEnv env("VORLO_MUSICDB_KEY", std::nullopt);
        EXPECT_EQ(musicdb::library_key(), musicdb::kDefaultKey);
        const ScanResult result = scan_home_with(kPackageFile, sealed);
        EXPECT_TRUE(result.find("needs_export")->as_bool());
    }
    vorlo::test::ScopedEnv env("VORLO_MUSICDB_KEY", other_key);
    const ScanResult result = scan_home_with(kPackageFile, sealed);
    ASSERT_EQ(result.find("error"), nullptr);
    EXPECT_EQ(result.find("track_count")->as_integer(), 4);
}

// ---------------------------------------------------------------------------------------------
// Damage: every case gives a clear reason, the export when there is one, and no crash.

std::size_t find_or_die(std::string_view in, std::string_view what, std::size_t from = 0) {
    const std::size_t at = in.find(what, from);
    if (at == std::string_view::npos) throw std::runtime_error("not found: " + std::string(what));
    return at;
}

struct DamageCase {
    std::string name;
    std::function<std::string()> file;  // the damaged file
    std::string reason;                 // a part of the reason
};

std::string damaged_payload(const std::function<void(std::string&)>& damage) {
    std::string payload = gen::payload(small_library(5));
    damage(payload);
    return gen::seal(payload);
}

// A payload whose one track has a UTF-16 title block holding `bytes`.
std::string payload_with_title_bytes(const std::string& bytes) {
    using namespace gen::detail;
    std::string text(16, '\0');
    put_u32(text, 0, 1);
    put_u32(text, 4, static_cast<std::uint32_t>(bytes.size()));
    const std::string track = item("itma", 376, {block(0x02, text + bytes)});
    return section(1, list("ltma", 92, {track}), false);
}

std::string fixed_length(std::string file) {
    gen::detail::put_u32(file, 8, static_cast<std::uint32_t>(file.size()));
    return file;
}

std::vector<DamageCase> damage_cases() {
    const std::string good = gen::library_file(small_library(5));
    return {
        {"NotALibrary", [] { return std::string(400, 'z'); }, "hfma"},
        {"ShorterThanItsHeader", [good] { return good.substr(0, 100); }, "trop court"},
        {"TruncatedBody", [good] { return good.substr(0, good.size() - 10); }, "l'en-tête annonce"},
        {"LengthOneTooMany",
         [good] {
             std::string f = good;
             gen::detail::put_u32(f, 8, static_cast<std::uint32_t>(f.size() + 1));
             return f;
         },
         "l'en-tête annonce"},
        {"HeaderLengthPastTheEnd",
         [good] {
             std::string f = good;
             gen::detail::put_u32(f, 4, 0x7FFFFFF0);
             return f;
         },
         "en-tête de"},
        {"TruncatedWithItsLengthMended",
         [good] { return fixed_length(good.substr(0, good.size() - 10)); }, "flux zlib"},
        {"WrongKey", [] { return gen::seal(gen::payload(small_library(5)), "AAAAAAAAAAAAAAAA"); },
         "clé incorrecte"},
        {"BrokenZlibStream",
         [] {
             std::string z = gen::compress(gen::payload(small_library(5)));
             for (std::size_t i = z.size() / 2; i < z.size() / 2 + 8; ++i)
                 z[i] = static_cast<char>(~z[i]);
             return gen::seal_compressed(z);
         },
         "zlib"},
        {"BytesAfterTheStream",
         [] { return gen::seal_compressed(gen::compress(gen::payload(small_library(5))) + "xx"); },
         "après la fin du flux"},
        {"InflatesPastItsBound", [] { return gen::seal(std::string(std::size_t{48} << 20, '\0')); },
         "dépasse"},
        {"SectionClaimsMoreThanIsLeft",
         [] {
             return damaged_payload([](std::string& p) {
                 const std::size_t list = find_or_die(p, "ltma");
                 gen::detail::put_u32(p, list - 56 + 8, 0x7FFFFFFF);
             });
         },
         "il en reste"},
        {"LongSectionLengthClaimsMoreThanIsLeft",
         [] {
             return damaged_payload([](std::string& p) {
                 const std::size_t list = find_or_die(p, "ltma");
                 gen::detail::put_u32(p, list - 56 + 8, 0);
                 gen::detail::put_u64(p, list - 56 + 16, ~std::uint64_t{0});
             });
         },
         "il en reste"},
        {"SectionHeaderPastItsEnd",
         [] {
             return damaged_payload([](std::string& p) {
                 const std::size_t list = find_or_die(p, "ltma");
                 gen::detail::put_u32(p, list - 56 + 4, 0xFFFFFFF0);
             });
         },
         "en-tête"},
        {"ItemClaimsMoreThanIsLeft",
         [] {
             return damaged_payload([](std::string& p) {
                 gen::detail::put_u32(p, find_or_die(p, "itma") + 8, 0x00FFFFFF);
             });
         },
         "il en reste"},
        {"ListCountsMoreItemsThanItHolds",
         [] {
             return damaged_payload([](std::string& p) {
                 gen::detail::put_u32(p, find_or_die(p, "ltma") + 8, 0xFFFFFFFF);
             });
         },
         "dépasse la section"},
        {"BlockClaimsMoreThanIsLeft",
         [] {
             return damaged_payload([](std::string& p) {
                 const std::size_t item = find_or_die(p, "itma");
                 gen::detail::put_u32(p, find_or_die(p, "boma", item) + 8, 0x0FFFFFFF);
             });
         },
         "il en reste"},
        {"BlockCountPastTheItem",
         [] {
             return damaged_payload([](std::string& p) {
                 gen::detail::put_u32(p, find_or_die(p, "itma") + 12, 1000);
             });
         },
         "dépasse l'élément"},
        {"LoneSurrogateInATitle",
         [] {
             return gen::seal(
                 payload_with_title_bytes(std::string("a\0\0\xD8"
                                                      "b\0",
                                                      6)));
         },
         "UTF-16 invalide"},
        {"OddLengthUtf16Text",
         [] { return gen::seal(payload_with_title_bytes(std::string("a\0b", 3))); },
         "UTF-16 invalide"},
        {"InvalidUtf8Location",
         [] {
             return damaged_payload([](std::string& p) {
                 const std::size_t at = find_or_die(p, "file:///");
                 p[at + 8] = '\xFF';
             });
         },
         "UTF-8 invalide"},
        {"NoTracksSection",
         [] {
             return damaged_payload([](std::string& p) {
                 const std::size_t list = find_or_die(p, "ltma");
                 gen::detail::put_u32(p, list - 56 + 12, 99);
             });
         },
         "aucune section de pistes"},
        {"SomethingElseWhereASectionShouldBe",
         [] { return damaged_payload([](std::string& p) { p.replace(0, 4, "xxxx"); }); },
         "au lieu d'une section"},
    };
}

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class MusicdbDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(MusicdbDamage, ClearReasonAndTheExportRead) {
    const std::string file = GetParam().file();
    musicdb::ReadFailure failure;
    EXPECT_FALSE(musicdb::read_library(file, musicdb::kDefaultKey, &failure));
    EXPECT_NE(failure.reason.find(GetParam().reason), std::string::npos) << failure.reason;

    // With an export: the export's tracks, and the report says why the library file was not used.
    TempHome home;
    home.write(std::string(kPackageFile), file);
    home.write(std::string(kExportFile), gen::xml_export(small_library(7)));
    RunReport report;
    const ScanResult result = scan(home.context(true, {}, &report));
    ASSERT_EQ(result.find("error"), nullptr);
    EXPECT_EQ(result.find("track_count")->as_integer(), 7);
    EXPECT_NE(report.text().find("library file not used"), std::string::npos) << report.text();
    EXPECT_NE(report.text().find(GetParam().reason), std::string::npos) << report.text();

    // Without one: the reason, and the export asked for.
    fs::remove(home.path() / kExportFile);
    RunReport alone;
    const ScanResult asked = scan(home.context(true, {}, &alone));
    EXPECT_TRUE(asked.find("needs_export")->as_bool());
    EXPECT_NE(asked.find("error")->as_text().find(GetParam().reason), std::string::npos)
        << asked.find("error")->as_text();
    EXPECT_FALSE(alone.unreadable_library_reason("itunes").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MusicdbDamage, ::testing::ValuesIn(damage_cases()),
                         [](const auto& row) { return row.param.name; });

TEST(MusicdbDamage, TruncatedAnywhere) {
    const std::string good = gen::library_file(small_library(5));
    for (std::size_t cut = 0; cut < good.size(); cut += 7) {
        SCOPED_TRACE(cut);
        musicdb::ReadFailure failure;
        // As cut, and with the header's length mended to the cut size.
        EXPECT_FALSE(musicdb::read_library(good.substr(0, cut), musicdb::kDefaultKey, &failure));
        EXPECT_FALSE(failure.reason.empty());
        if (cut >= musicdb::kMinHeaderSize) {
            failure = {};
            EXPECT_FALSE(musicdb::read_library(fixed_length(good.substr(0, cut)),
                                               musicdb::kDefaultKey, &failure));
            EXPECT_FALSE(failure.reason.empty());
        }
    }
}

TEST(MusicdbDamage, PayloadTruncatedAnywhere) {
    const std::string payload = gen::payload(small_library(3));
    for (std::size_t cut = 0; cut < payload.size(); cut += 5) {
        SCOPED_TRACE(cut);
        musicdb::ReadFailure failure;
        const auto library =
            musicdb::read_sections(std::string_view(payload).substr(0, cut), &failure);
        // Cut before the end of the tracks section: refused, with a reason. Cut later, any cut
        // but the one between the two sections is refused too.
        if (cut < find_or_die(payload, "lPma") - 56) {
            EXPECT_FALSE(library);
            EXPECT_FALSE(failure.reason.empty());
        } else {
            EXPECT_EQ(bool(library), cut == find_or_die(payload, "lPma") - 56) << failure.reason;
        }
    }
}

TEST(MusicdbWalk, UnknownSectionsAndBlocksAreCounted) {
    gen::PayloadOptions options;
    options.unknown_section = true;
    const auto library = musicdb::read_sections(gen::payload(small_library(4), options));
    ASSERT_TRUE(library);
    EXPECT_EQ(library->unknown_sections, 1);
    EXPECT_EQ(library->unknown_blocks, 4);  // one block 0x38 a track
    EXPECT_EQ(library->unknown_examples, (std::vector<std::string>{"section 8", "bloc 0x38"}));
}

}  // namespace
}  // namespace vorlo::itunes
