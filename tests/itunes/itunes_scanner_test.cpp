/*
 * Checks the iTunes library scan from finding the export on disk to the JSON it yields, mostly by
 * comparing JSON text, so key order and number form count too. Tests about files build a throwaway
 * home folder and go through scan_home or scan; tests about content pass a document in memory to
 * scan_text, which reads it by two routes and requires the same result and progress calls.
 * Failures come in two kinds: an unreadable file gives a result holding an error, while a readable
 * document of the wrong shape throws ScanFailure. The answer about the Music library package is
 * kept for the whole process, so tests that need a package must create it before the first scan of
 * that home.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include <sstream>

#include "../../tools/gen_itunes.h"
#include "core/locations.h"
#include "core/paths.h"
#include "core/track_id.h"
#include "itunes/itunes_test_support.h"
#include "scanners/itunes/itunes.h"
#include "scanners/itunes/itunes_internal.h"
#include "test_support.h"

namespace vorlo::itunes {
namespace {

namespace fs = std::filesystem;
using test::json;
using test::library_xml;
using test::location_xml;
using test::playlist_xml;
using test::TempHome;
using test::track_xml;

// Relative to the home folder. Tests that write here never tell the scan where the file is, so
// they also depend on the lookup finding this place.
const char* const kExportPath = "Music/iTunes/iTunes Library.xml";

// The application folders are replaced in every call, by an empty list unless the test gives some,
// so a Music.app installed on the machine running the tests can't turn a "nothing found" result
// into "needs export".
ScanResult scan_home(const TempHome& home, bool anonymize = true,
                     const ProgressCallback& progress = {}, std::vector<fs::path> apps = {}) {
    ScanContext context = home.context(anonymize, progress);
    context.applications = std::move(apps);
    return scan(context);
}

// The result for a document, read whole and read the way a file is (tracks a batch at a time
// where possible): both roads must agree, progress calls included.
ScanResult scan_text(const std::string& document, bool anonymize = true,
                     const ProgressCallback& progress = {}) {
    using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // Each route records its calls in its own list, since the check below compares the sequences
    // and not just the number of calls.
    Calls whole_calls, file_calls;
    // A document that can't be opened throws std::runtime_error, not ScanFailure, so a test
    // expecting ScanFailure can't pass merely because its sample is malformed.
    auto doc = PlistDocument::open(document);
    if (!doc) throw std::runtime_error(doc.error().message);
    // The document is already in memory, so the home given in the context is a mere placeholder
    // path. If this first route throws, the second one below is not run.
    const ScanResult whole = scan_document(
        doc.value(),
        vorlo::test::context_over("/nowhere", anonymize, [&](std::int64_t d, std::int64_t t) {
            whole_calls.emplace_back(d, t);
        }));
    // Only this route passes progress on to the caller, so a test that records calls sees each one
    // once even though the document is scanned twice.
    ScanResult from_file = scan_bytes(
        document,
        vorlo::test::context_over("/nowhere", anonymize, [&](std::int64_t d, std::int64_t t) {
            file_calls.emplace_back(d, t);
            if (progress) progress(d, t);
        }));
    // These have to be EXPECT checks: gtest's ASSERT macros return without a value, which does not
    // compile in a function that returns a result.
    EXPECT_EQ(json(from_file), json(whole));
    EXPECT_EQ(file_calls, whole_calls);
    return from_file;
}

// Keeps the order in which the object holds its keys, so comparing with a list checks order as
// well as presence, and an extra key also fails.
std::vector<std::string> keys_of(const JsonValue& object) {
    std::vector<std::string> keys;
    for (const auto& m : object.as_object())
        keys.emplace_back(m.key.view());
    return keys;
}

// The reference points into the result, which must outlive it. Passing a temporary works only
// while the value is used within the same full expression. The size check records a failure with
// the whole result printed, but does not stop the test.
const JsonValue& only_track(const ScanResult& result) {
    EXPECT_EQ(result.find("tracks")->size(), 1u) << json(result);
    return result.find("tracks")->as_array().at(0);
}

// ---------------------------------------------------------------------------------------------
// Result shapes

TEST(ItunesScan, NothingFoundIsAvailableFalseAlone) {
    // Two near misses: a Music folder without a library package in it, and an XML file on the
    // Desktop containing none of the markers that find_xml looks for. Neither may count as a
    // library.
    TempHome home;
    home.make_dir("Music/Music");
    home.write("Desktop/notes.xml", "<notes>nothing here</notes>");
    EXPECT_EQ(json(scan_home(home)), R"({"available": false})");
}

TEST(ItunesScan, NeedsExportWhenOnlyTheApplicationOrTheLibraryIsThere) {
    // The "\\n" pairs stand for a backslash and an n, because the JSON text holds line breaks in
    // escaped form, while accents and arrows are expected as plain characters rather than as JSON
    // escapes.
    const std::string expected =
        "{\"available\": true, \"needs_export\": true, \"error\": "
        "\"Apple Music d\u00e9tect\u00e9 mais aucun fichier XML trouv\u00e9.\\n"
        "Dans Music.app : Fichier \u2192 Biblioth\u00e8que \u2192 Exporter la biblioth\u00e8que\\n"
        "\u2192 Sauvegarde le fichier XML dans ton dossier Music\\n"
        "\u2192 Puis relance le scan.\"}";
    {
        // The application alone is enough. The missing folder listed before the real one shows
        // that an absent application folder is passed over and the next one is still looked at.
        TempHome home;
        const fs::path apps = home.make_dir("Applications");
        home.make_dir("Applications/Music.app");
        EXPECT_EQ(json(scan_home(home, true, {}, {home.path() / "nowhere", apps})), expected);
    }
    // A fresh home with no application folders, so here the library package is the only thing that
    // can lead to this answer.
    TempHome home;
    home.make_dir("Music/Music/Music Library.musiclibrary");
    EXPECT_EQ(json(scan_home(home)), expected);
}

// music_library keeps its answer, while find_music_library looks at the disk afresh. After the
// deletion the two disagree, and the scan must side with the kept one.
TEST(ItunesScan, LibraryPackageFoundAtTheFirstRunStillCountsAfterItIsDeleted) {
    TempHome home;
    home.make_dir("Music/Music Library.musiclibrary");
    const auto library = music_library(home.path());  // what the first run keeps
    ASSERT_EQ(library, home.path() / "Music/Music Library.musiclibrary");
    fs::remove_all(home.path() / "Music/Music Library.musiclibrary");
    EXPECT_FALSE(find_music_library(home.path()).has_value());
    EXPECT_EQ(*scan_home(home).find("needs_export"), JsonValue(true));
    // A second home shows that the kept answer belongs to one home: the package found above must
    // not make this one look as if it had a library.
    TempHome never_had_one;
    EXPECT_EQ(json(scan_home(never_had_one)), R"({"available": false})");
}

TEST(ItunesScan, MusicLibraryIsLookedForOncePerProcessAndHome) {
    TempHome home;
    const fs::path package = home.make_dir("Music/Music/Music Library.musiclibrary");
    const std::optional<fs::path> first = music_library(home.path());
    EXPECT_EQ(first, package);
    fs::remove_all(package);
    // This is the other place where a package is recognised, so a fresh look would now return it.
    // Getting the old path back therefore proves that the disk was not searched again.
    home.make_dir("Music/Music Library.musiclibrary");
    EXPECT_EQ(music_library(home.path()), first);  // the first answer stands
    // Absence is kept just like a find: once the answer for this home is "none", creating a
    // package later does not change it.
    TempHome other;
    EXPECT_EQ(music_library(other.path()), std::nullopt);
    other.make_dir("Music/Music Library.musiclibrary");
    EXPECT_EQ(music_library(other.path()), std::nullopt);
}

// Here the question is asked before the scan, and the scan runs after the package is gone. Without
// the kept answer the result would lose its "needs_export" and "error" keys.
TEST(ItunesScan, ScanKeepsTheFirstAnswerAboutTheLibraryPackage) {
    TempHome home;
    const fs::path package = home.make_dir("Music/Music/Music Library.musiclibrary");
    ASSERT_EQ(music_library(home.path()), package);  // as a run asks when it starts
    fs::remove_all(package);
    const ScanResult result = scan(home.context());
    EXPECT_EQ(keys_of(result), (std::vector<std::string>{"available", "needs_export", "error"}));
}

// A file that is found but can't be read or parsed yields a normal result with "available" true
// and the reason in "error". Nothing is thrown, and "needs_export" is absent, because an export
// does exist.
TEST(ItunesScan, UnreadableFilesGiveAvailableAndTheError) {
    struct Case {
        const char* what;
        std::string content;  // empty: a folder instead of a file
        std::string error_part;
    };
    // One case per stage: reading the bytes, recognising the form, and parsing. In the second
    // message, 69 is the hexadecimal code of the "i" that opens the text. In the third, a string
    // element is closed by a dict tag.
    const Case cases[] = {
        {"folder named Library.xml", "", "[Errno 21] Is a directory: '"},
        {"not XML", "iTunes? no, just text",
         "ne commence pas par « < » comme un document XML (octet 69 à la position 0)"},
        {"damaged XML", library_xml(track_xml(1, "<key>Name</key><string>x</dict>")), "mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        const fs::path target = home.path() / "Music/Library.xml";
        if (c.content.empty()) {
            home.make_dir("Music/Library.xml");
        } else {
            home.write("Music/Library.xml", c.content);
        }
        const ScanResult result = scan_home(home);
        EXPECT_EQ(keys_of(result), (std::vector<std::string>{"available", "error"}));
        EXPECT_EQ(*result.find("available"), JsonValue(true));
        EXPECT_NE(result.find("error")->as_text().find(c.error_part), std::string::npos)
            << result.find("error")->as_text();
    }
}

// The file is picked up because its text contains "plist", whatever it is about. A dictionary with
// neither Tracks nor Playlists is a valid, empty library, unlike one where those keys hold the
// wrong type, which makes the scan fail.
TEST(ItunesScan, UnrelatedPropertyListOnTheDesktopGivesAnEmptyLibrary) {
    TempHome home;
    home.write("Desktop/prefs.xml",
               test::plist_xml("<dict><key>Volume</key><real>0.5</real></dict>"));
    EXPECT_EQ(json(scan_home(home)),
              R"({"available": true, "source": "itunes", "track_count": 0, "tracks": [], )"
              R"("playlists": [], "session_count": 0, "total_plays": 0, "sessions": []})");
}

// Fixes the complete output for one track. The values change on the way: 215000 milliseconds
// become 215.0 seconds, a rating of 80 becomes 4 stars, and the year becomes text. The playlist
// names its track by number 7 in the document but by the hashed id in the result.
TEST(ItunesScan, LibraryReadThroughHomeWithEveryKeyInOrder) {
    TempHome home;
    home.write(kExportPath,
               library_xml(track_xml(7, location_xml("file:///Users/dj/Music/A%20B.mp3") +
                                            "<key>Name</key><string>Intro</string>"
                                            "<key>Artist</key><string>Björk</string>"
                                            "<key>Album</key><string>Post</string>"
                                            "<key>Genre</key><string>Pop</string>"
                                            "<key>Year</key><integer>1995</integer>"
                                            "<key>BPM</key><integer>128</integer>"
                                            "<key>Total Time</key><integer>215000</integer>"
                                            "<key>Play Count</key><integer>3</integer>"
                                            "<key>Rating</key><integer>80</integer>"),
                           playlist_xml("<key>Name</key><string>Été</string>", {7})));
    // The id is the hash of the decoded path, with a space in place of %20, so hashing the URL as
    // written would not match.
    const std::string id = hash_path("/Users/dj/Music/A B.mp3");
    EXPECT_EQ(json(scan(home.context())),
              R"({"available": true, "source": "itunes", "track_count": 1, "tracks": [{"id": ")" +
                  id +
                  R"(", "filename": "A B.mp3", "title": "Intro", "artist": "Björk", )"
                  R"("album": "Post", "genre": "Pop", "year": "1995", "bpm": 128, )"
                  R"("duration": 215.0, "plays": 3, "rating": 4, "n_cues": 0}], )"
                  R"("playlists": [{"name": "Été", "track_ids": [")" +
                  id + R"("]}], "session_count": 0, "total_plays": 3, "sessions": []})");
    // Without anonymizing, "filename" holds the full path instead of the last part alone.
    EXPECT_EQ(*only_track(scan(home.context(false))).find("filename"),
              JsonValue("/Users/dj/Music/A B.mp3"));
}

// ---------------------------------------------------------------------------------------------
// Finding the export

TEST(ItunesFindXml, FixedPlacesComeFirstInTheirOrder) {
    // Every candidate is created at once and then removed as soon as it has been found. Each round
    // thus shows that the candidate wins over all those after it, and the Desktop file gets its
    // turn when none is left. The content "x" has no marker, so a fixed place counts by its
    // presence alone.
    TempHome home;
    for (std::string_view c : locations::kItunesXmlCandidates)
        home.write(std::string(c), "x");
    home.write("Desktop/a.xml", "plist");
    for (std::string_view c : locations::kItunesXmlCandidates) {
        EXPECT_EQ(find_xml(home.path()), home.path() / c);
        fs::remove(home.path() / c);
    }
    EXPECT_EQ(find_xml(home.path()), home.path() / "Desktop/a.xml");
}

TEST(ItunesFindXml, DesktopThenDownloadsSearchRules) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // relative path, content
        const char* expected;                                    // nullptr: nothing found
    };
    // Starts its marker right after the first 200 bytes, just out of reach. The matching case uses
    // 195 spaces and the 5 letters of "plist", which end exactly at byte 200.
    const std::string late_marker = std::string(200, ' ') + "plist";
    // Within a folder the names are tried in byte order: "B" comes before "b", and a leading dot
    // before any letter. The first file whose opening bytes hold "plist", "iTunes" or "Tracks", in
    // exactly that case, is taken. In the second case both b.xml and c.xml have a marker, so b.xml
    // wins by name.
    const Case cases[] = {
        {"marker decides",
         {{"Desktop/A.xml", "<a/>"}, {"Desktop/b.xml", "<?xml?><plist>"}},
         "Desktop/b.xml"},
        {"each marker counts, case as written",
         {{"Desktop/a.xml", "ITUNES TRACKS PLIST"},
          {"Desktop/b.xml", "iTunes"},
          {"Desktop/c.xml", "Tracks"}},
         "Desktop/b.xml"},
        {"marker after byte 200 does not count", {{"Desktop/a.xml", late_marker}}, nullptr},
        {"marker ending at byte 200 counts",
         {{"Desktop/a.xml", std::string(195, ' ') + "plist"}},
         "Desktop/a.xml"},
        {"upper case sorts first",
         {{"Desktop/b.xml", "plist"}, {"Desktop/B.xml", "plist"}},
         "Desktop/B.xml"},
        {"upper-case extension never",
         {{"Desktop/X.XML", "plist"}, {"Desktop/y.Xml", "plist"}},
         nullptr},
        {"hidden names count",
         {{"Desktop/.lib.xml", "plist"}, {"Desktop/lib.xml", "plist"}},
         "Desktop/.lib.xml"},
        {"subfolders are not entered", {{"Desktop/sub/lib.xml", "plist"}}, nullptr},
        {"Desktop before Downloads",
         {{"Downloads/a.xml", "plist"}, {"Desktop/z.xml", "plist"}},
         "Desktop/z.xml"},
        {"Downloads when the Desktop has none",
         {{"Desktop/a.xml", "none"}, {"Downloads/a.xml", "Tracks"}},
         "Downloads/a.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        for (const auto& [path, content] : c.files)
            home.write(path, content);
        const auto found = find_xml(home.path());
        // The message after the check is built only when the check fails, that is when a path was
        // found, so the optional is not dereferenced while empty.
        if (c.expected == nullptr) {
            EXPECT_FALSE(found.has_value()) << *found;
        } else {
            EXPECT_EQ(found, home.path() / c.expected);
        }
    }
}

// Both bad entries sort before the good file, so the search has to meet them and carry on. One bad
// entry must not end the search or make it throw.
TEST(ItunesFindXml, UnreadableEntriesArePassedOver) {
    TempHome home;
    home.make_dir("Desktop/a.xml");  // a folder: reading fails
    // Opening a pipe for reading in the ordinary way waits for a writer, and none ever comes, so a
    // careless lookup would hang here instead of failing. The ASSERT makes sure that the pipe
    // really exists, as the test would otherwise prove nothing about it.
    ASSERT_EQ(::mkfifo((home.path() / "Desktop/b.xml").c_str(), 0600), 0);  // never blocks
    home.write("Desktop/c.xml", "plist");
    EXPECT_EQ(find_xml(home.path()), home.path() / "Desktop/c.xml");
}

// If a refusal were treated as absence, a user whose Music folder is closed to the program would
// be told that there is no library. Root passes permission checks, so the refusal could not be
// produced.
TEST(ItunesFindXml, RefusedAccessIsAFailureNotAbsence) {
    if (::geteuid() == 0) GTEST_SKIP() << "access checks do not apply to root";
    TempHome home;
    // With no rights on the folder, looking up a name inside it is refused. The check is an EXPECT
    // so that the rights are restored even when it fails; a folder without rights can't be listed
    // or emptied.
    const fs::path music = home.make_dir("Music");
    ::chmod(music.c_str(), 0);
    EXPECT_THROW(find_xml(home.path()), ScanFailure);
    ::chmod(music.c_str(), 0755);
}

// ---------------------------------------------------------------------------------------------
// Tracks

TEST(ItunesTracks, Locations) {
    // The shown name and the id follow different rules: a "localhost" host stays in the path that
    // a named run shows but is left out of the path that is hashed.
    struct Case {
        const char* location;  // nullptr: no Location key
        const char* path;      // what a named run shows; nullptr: skipped
        const char* base;
        const char* file;  // the file's path, whose id the track has
    };
    const Case cases[] = {
        {"file:///Users/dj/Music/A%20B.mp3", "/Users/dj/Music/A B.mp3", "A B.mp3",
         "/Users/dj/Music/A B.mp3"},
        {"file://localhost/Users/dj/x.mp3", "localhost/Users/dj/x.mp3", "x.mp3", "/Users/dj/x.mp3"},
        {"http://radio.example.com/live%20feed", "http://radio.example.com/live%20feed",
         "live%20feed", "http://radio.example.com/live%20feed"},
        {"file:///Music/Caf%C3%A9%2B%zz+.mp3", "/Music/Café+%zz+.mp3", "Café+%zz+.mp3",
         "/Music/Café+%zz+.mp3"},
        {"file:///Music/bad%FF.mp3", "/Music/bad\xEF\xBF\xBD.mp3", "bad\xEF\xBF\xBD.mp3",
         "/Music/bad\xEF\xBF\xBD.mp3"},
        {"file:///Users/dj/Album/", "/Users/dj/Album/", "Album", "/Users/dj/Album/"},
        {"file:///Users/dj/./", "/Users/dj/./", "dj", "/Users/dj/./"},
        {"file://localhost/C:/Users/dj/y.mp3", "localhost/C:/Users/dj/y.mp3", "y.mp3",
         "C:/Users/dj/y.mp3"},
        {"relative.mp3", "relative.mp3", "relative.mp3", "relative.mp3"},
        {nullptr, nullptr, nullptr, nullptr},
        {"file://", nullptr, nullptr, nullptr},
        {"file:///", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location ? c.location : "(absent)");
        const std::string doc =
            library_xml(track_xml(1, c.location ? location_xml(c.location) : ""));
        // The id is checked against the same hash in both modes: anonymizing changes the shown
        // name but must not change the id.
        for (bool anonymize : {true, false}) {
            const ScanResult result = scan_text(doc, anonymize);
            // A skipped entry is left out of the count too, so the count is 0 rather than 1 with
            // an empty track.
            if (c.path == nullptr) {
                EXPECT_EQ(*result.find("track_count"), JsonValue(0));
                continue;
            }
            const JsonValue& t = only_track(result);
            EXPECT_EQ(*t.find("id"), JsonValue(hash_path(c.file)));
            EXPECT_EQ(*t.find("filename"), JsonValue(anonymize ? c.base : c.path));
        }
    }
}

// file://localhost/… and file:///… name one file, and so does a name in decomposed form (as the
// Music library stores names) and its composed form: one id, for the tracks and the playlists
// alike; what the tracks show stays as stored.
TEST(ItunesTracks, OneFileOneIdWhateverTheUrlForm) {
    // An "e" followed by the combining accent U+0301, two characters where the composed form has
    // one. The two look alike on screen but differ in bytes.
    const std::string decomposed = "Cafe\xCC\x81";
    const std::string doc =
        library_xml(track_xml(1, location_xml("file://localhost/Users/dj/Music/A%20B.mp3")) +
                        track_xml(2, location_xml("file:///Users/dj/Music/A%20B.mp3")) +
                        track_xml(3, location_xml("file:///Users/dj/Music/Cafe%CC%81.mp3")) +
                        track_xml(4, location_xml("file://localhost/Users/dj/Music/Caf%C3%A9.mp3")),
                    playlist_xml("<key>Name</key><string>Set</string>", {4, 1, 3, 2}));
    const std::string a_b = hash_path("/Users/dj/Music/A B.mp3");
    const std::string cafe = hash_path("/Users/dj/Music/Café.mp3");
    for (bool anonymize : {true, false}) {
        SCOPED_TRACE(anonymize ? "anonymous" : "named");
        const ScanResult result = scan_text(doc, anonymize);
        const auto& tracks = result.find("tracks")->as_array();
        // Has to stop the test on a mismatch, because the loop below uses the track index to read
        // lists of four entries.
        ASSERT_EQ(tracks.size(), 4u);
        const std::vector<std::string> ids = {a_b, a_b, cafe, cafe};
        // The last name must stay in composed form in this source, since it is compared with the
        // stored bytes C3 A9. An editor that decomposes accents would break the check.
        const std::vector<std::string> named = {
            "localhost/Users/dj/Music/A B.mp3", "/Users/dj/Music/A B.mp3",
            "/Users/dj/Music/" + decomposed + ".mp3", "localhost/Users/dj/Music/Café.mp3"};
        const std::vector<std::string> base = {"A B.mp3", "A B.mp3", decomposed + ".mp3",
                                               "Café.mp3"};
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            EXPECT_EQ(*tracks[i].find("id"), JsonValue(ids[i])) << i;
            EXPECT_EQ(*tracks[i].find("filename"), JsonValue(anonymize ? base[i] : named[i])) << i;
        }
        // The playlist lists tracks 4, 1, 3, 2, which map to cafe, a_b, cafe, a_b. Entries that
        // now share an id are neither merged nor reordered.
        EXPECT_EQ(*result.find("playlists")->as_array().at(0).find("track_ids"),
                  JsonValue(JsonValue::Array{cafe, a_b, cafe, a_b}));
    }
}

// Each case adds its pairs to a track that already has a location, because a track without one is
// skipped and would have no value to compare.
TEST(ItunesTracks, NumberConversions) {
    struct Case {
        std::string pairs;
        const char* key;
        JsonValue expected;
    };
    // Durations are rounded to two decimals after dividing by 1000: 2.675 is stored slightly below
    // its written value and gives 2.67, 5 gives 0.01, and 4 rounds to zero, which becomes null.
    // Ratings are divided by 20 and rounded down, so 99 gives 4 and -1 gives -1, not 0. A zero BPM
    // or an empty title becomes null, but zero plays and year 0 are kept. When a key is repeated,
    // the last value wins.
    const Case cases[] = {
        {"<key>Total Time</key><integer>215000</integer>", "duration", JsonValue(215.0)},
        {"<key>Total Time</key><integer>1234</integer>", "duration", JsonValue(1.23)},
        {"<key>Total Time</key><integer>2675</integer>", "duration", JsonValue(2.67)},
        {"<key>Total Time</key><integer>4</integer>", "duration", JsonValue()},
        {"<key>Total Time</key><integer>5</integer>", "duration", JsonValue(0.01)},
        {"<key>Total Time</key><real>1500.5</real>", "duration", JsonValue(1.5)},
        {"", "duration", JsonValue()},
        {"<key>Rating</key><integer>100</integer>", "rating", JsonValue(5)},
        {"<key>Rating</key><integer>99</integer>", "rating", JsonValue(4)},
        {"<key>Rating</key><integer>10</integer>", "rating", JsonValue(0)},
        {"<key>Rating</key><integer>-1</integer>", "rating", JsonValue(-1)},
        {"<key>Rating</key><real>60.0</real>", "rating", JsonValue(3)},
        {"", "rating", JsonValue(0)},
        {"<key>BPM</key><integer>0</integer>", "bpm", JsonValue()},
        {"<key>BPM</key><integer>128</integer>", "bpm", JsonValue(128)},
        {"<key>BPM</key><real>127.5</real>", "bpm", JsonValue(127.5)},
        {"", "bpm", JsonValue()},
        {"", "plays", JsonValue(0)},
        {"<key>Play Count</key><integer>0</integer>", "plays", JsonValue(0)},
        {"<key>Play Count</key><integer>12</integer>", "plays", JsonValue(12)},
        {"<key>Year</key><integer>1999</integer>", "year", JsonValue("1999")},
        {"<key>Year</key><integer>0</integer>", "year", JsonValue("0")},
        {"<key>Year</key><string>1999</string>", "year", JsonValue("1999")},
        {"", "year", JsonValue()},
        {"<key>Name</key><string></string>", "title", JsonValue()},
        {"<key>Name</key><string> </string>", "title", JsonValue(" ")},
        {"<key>Name</key><integer>7</integer>", "title", JsonValue(7)},
        {"<key>Artist</key><string>A &amp; B</string>", "artist", JsonValue("A & B")},
        {"", "album", JsonValue()},
        {"<key>Genre</key><string>House</string><key>Genre</key><string>Techno</string>", "genre",
         JsonValue("Techno")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs + " -> " + c.key);
        const ScanResult result =
            scan_text(library_xml(track_xml(1, location_xml("file:///a.mp3") + c.pairs)));
        const JsonValue& t = only_track(result);
        // Compared as JSON text, where a whole number and a decimal one look different, so 5 in
        // place of 5.0 would be noticed.
        EXPECT_EQ(json(*t.find(c.key)), json(c.expected));
        EXPECT_EQ(*t.find("n_cues"), JsonValue(0));
    }
}

// The sum is 5 + 0 + 2 = 7. A track without a play count adds nothing, a URL track counts, and the
// 100 plays of the skipped track are left out, so the total agrees with the tracks listed.
TEST(ItunesTracks, TotalPlaysAddsUpTheListedTracks) {
    const ScanResult result = scan_text(library_xml(
        track_xml(1, location_xml("file:///a.mp3") + "<key>Play Count</key><integer>5</integer>") +
        track_xml(2, location_xml("file:///b.mp3")) +
        track_xml(3, "<key>Play Count</key><integer>100</integer>") +  // no location: skipped
        track_xml(4, location_xml("http://x/y") + "<key>Play Count</key><integer>2</integer>")));
    EXPECT_EQ(*result.find("track_count"), JsonValue(3));
    EXPECT_EQ(*result.find("total_plays"), JsonValue(7));
}

TEST(ItunesTracks, TracksComeInDocumentOrder) {
    // The ids are chosen so that sorting would show: in number order the names would read "acb",
    // and with the ids sorted as text "bca".
    const ScanResult result = scan_text(library_xml(track_xml(30, location_xml("file:///c")) +
                                                    track_xml(4, location_xml("file:///a")) +
                                                    track_xml(100, location_xml("file:///b"))));
    std::string names;
    for (const JsonValue& t : result.find("tracks")->as_array())
        names += t.find("filename")->as_text();
    EXPECT_EQ(names, "cab");
}

TEST(ItunesTracks, ProgressEveryTwoHundredEntriesSkippedOnesSilent) {
    std::string tracks;
    for (int i = 0; i < 450; ++i)
        tracks += track_xml(i, location_xml("file:///t" + std::to_string(i) + ".mp3"));
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    const ProgressCallback record = [&](std::int64_t done, std::int64_t total) {
        calls.emplace_back(done, total);
    };
    // Calls come at entry indexes 0, 200 and 400, with the index as the first number. There is no
    // closing call at 450, so a caller can't wait for done to reach total.
    const ScanResult result = scan_text(library_xml(tracks), true, record);
    EXPECT_EQ(*result.find("track_count"), JsonValue(450));
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                         {0, 450}, {200, 450}, {400, 450}}));

    // Entry 200 has no file name: no call for it, and none makes up for it.
    tracks.clear();
    // 401 entries are the fewest that include index 400, which shows that the calls resume at
    // their usual place after the silent one. The total stays 401 because skipped entries are part
    // of it.
    for (int i = 0; i < 401; ++i) {
        tracks += track_xml(
            i, i == 200 ? location_xml("file:///") : location_xml("file:///t" + std::to_string(i)));
    }
    calls.clear();
    scan_text(library_xml(tracks), true, record);
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 401}, {400, 401}}));
}

// ---------------------------------------------------------------------------------------------
// Playlists

TEST(ItunesPlaylists, UserPlaylistsWithLocalFilesOnly) {
    const std::string tracks = track_xml(1, location_xml("file:///m/one.mp3")) +
                               track_xml(2, location_xml("file:///m/two.mp3")) +
                               track_xml(3, location_xml("http://radio/stream")) +
                               track_xml(4, location_xml("file:///")) +  // skipped as a track
                               track_xml(5, "");                         // no location
    // In "Kept", the items 2, 99, 1, 2, 3, 5, 4 come out as two, one, two, root: the unknown 99,
    // the stream 3 and track 5 without a location drop out, while order and repeats stay. Master
    // set to false, a kind of 0 and an empty kind text all count as not set. A playlist left with
    // no items is omitted, a missing name becomes an empty one, and a Track ID written as text
    // still finds its track.
    const std::string playlists =
        playlist_xml("<key>Master</key><true/><key>Name</key><string>Library</string>", {1, 2}) +
        playlist_xml(
            "<key>Name</key><string>Music</string>"
            "<key>Distinguished Kind</key><integer>4</integer>",
            {1}) +
        playlist_xml(
            "<key>Name</key><string>Kept</string><key>Master</key><false/>"
            "<key>Distinguished Kind</key><integer>0</integer>",
            {2, 99, 1, 2, 3, 5, 4}) +
        playlist_xml("<key>Name</key><string>Unknown IDs</string>", {98, 99}) +
        playlist_xml("<key>Name</key><string>Streams only</string>", {3, 3}) +
        playlist_xml("<key>Name</key><string>Empty</string>", {}) +
        "<dict><key>Name</key><string>No items key</string></dict>\n" +
        playlist_xml("", {1}) +  // no name
        "<dict><key>Name</key><string>Text ID</string><key>Playlist Items</key><array>"
        "<dict><key>Track ID</key><string>2</string></dict><dict/></array></dict>\n" +
        playlist_xml(
            "<key>Distinguished Kind</key><string></string>"
            "<key>Name</key><string>Empty kind text</string>",
            {1});
    const ScanResult result = scan_text(library_xml(tracks, playlists));
    const std::string one = hash_path("/m/one.mp3");
    const std::string two = hash_path("/m/two.mp3");
    const std::string root = hash_path("/");
    // Tracks 1, 2 and 3: the stream counts as a track here although playlists leave it out.
    EXPECT_EQ(*result.find("track_count"), JsonValue(3));
    EXPECT_EQ(json(*result.find("playlists")),
              R"([{"name": "Kept", "track_ids": [")" + two + R"(", ")" + one + R"(", ")" + two +
                  R"(", ")" + root + R"("]}, {"name": "", "track_ids": [")" + one +
                  R"("]}, {"name": "Text ID", "track_ids": [")" + two +
                  R"("]}, {"name": "Empty kind text", "track_ids": [")" + one + R"("]}])");
}

// ---------------------------------------------------------------------------------------------
// Documents of the wrong shape

TEST(ItunesScan, WrongShapesMakeTheScanFail) {
    // Gives the track a usable location, so the wrongly typed value beside it is the reason for
    // the failure and the track isn't simply skipped.
    const std::string good_track = location_xml("file:///a.mp3");
    const std::pair<const char*, std::string> cases[] = {
        {"no value", test::plist_xml("")},
        {"top level array", test::plist_xml("<array/>")},
        {"Tracks an array", test::plist_xml("<dict><key>Tracks</key><array/></dict>")},
        {"track not a dictionary", library_xml("<key>1</key><string>x</string>")},
        {"Location not text", library_xml(track_xml(1, "<key>Location</key><integer>3</integer>"))},
        {"Location not text on a track without name",
         library_xml(track_xml(1, "<key>Location</key><true/>"))},
        {"Total Time text",
         library_xml(track_xml(1, good_track + "<key>Total Time</key><string>3</string>"))},
        {"Rating date", library_xml(track_xml(
                            1, good_track + "<key>Rating</key><date>2020-01-01T00:00:00Z</date>"))},
        {"Play Count text",
         library_xml(track_xml(1, good_track + "<key>Play Count</key><string>3</string>"))},
        {"Playlists a dictionary", test::plist_xml("<dict><key>Playlists</key><dict/></dict>")},
        {"playlist not a dictionary", library_xml("", "<string>x</string>")},
        {"playlist item not a dictionary",
         library_xml("",
                     "<dict><key>Playlist Items</key><array><integer>1</integer></array></dict>")},
    };
    for (const auto& [what, doc] : cases) {
        SCOPED_TRACE(what);
        // When the whole-document route throws, scan_text does not reach its second route. The
        // scan through the home folder below covers reading from a file.
        EXPECT_THROW(scan_text(doc), ScanFailure);
        // Through the file as well: the failure is not turned into an error result.
        TempHome home;
        home.write(kExportPath, doc);
        EXPECT_THROW(scan_home(home), ScanFailure);
    }
}

// ---------------------------------------------------------------------------------------------
// Binary form

TEST(ItunesScan, BinaryPropertyListGivesTheSameResultAsItsXmlTwin) {
    // Mixes value types on purpose: accented text, a date, a boolean, a negative integer and an
    // empty string, some under keys that the result does not show. Track 4 has no location and
    // playlist item 77 names no track, so skipping has to work in both forms as well.
    const std::string xml = library_xml(
        track_xml(10, location_xml("file:///Users/dj/Music/Caf%C3%A9%20Noir.mp3") +
                          "<key>Name</key><string>Café Noir</string>"
                          "<key>Artist</key><string>Françoise</string>"
                          "<key>Year</key><integer>1968</integer>"
                          "<key>BPM</key><integer>96</integer>"
                          "<key>Total Time</key><integer>187654</integer>"
                          "<key>Play Count</key><integer>9</integer>"
                          "<key>Rating</key><integer>60</integer>"
                          "<key>Date Added</key><date>2019-04-01T12:00:00Z</date>"
                          "<key>Compilation</key><true/>"
                          "<key>File Folder Count</key><integer>-1</integer>") +
            track_xml(2, location_xml("file://localhost/Volumes/USB/x%20y.aiff") +
                             "<key>Name</key><string></string>") +
            track_xml(3, location_xml("https://example.com/track/3")) + track_xml(4, ""),
        playlist_xml("<key>Master</key><true/>", {10, 2}) +
            playlist_xml("<key>Name</key><string>Warm-up ☕</string>", {2, 10, 3, 2, 77}));
    const std::string binary = test::binary_twin(xml);
    // If the twin were still XML, the comparisons below would compare a document with itself and
    // prove nothing.
    ASSERT_EQ(binary.substr(0, 8), "bplist00");
    for (bool anonymize : {true, false}) {
        std::vector<std::pair<std::int64_t, std::int64_t>> xml_calls, bin_calls;
        const std::string from_xml = json(scan_text(
            xml, anonymize, [&](std::int64_t d, std::int64_t t) { xml_calls.emplace_back(d, t); }));
        const std::string from_bin =
            json(scan_text(binary, anonymize,
                           [&](std::int64_t d, std::int64_t t) { bin_calls.emplace_back(d, t); }));
        EXPECT_EQ(from_bin, from_xml);
        EXPECT_EQ(bin_calls, xml_calls);
        // Equal results could both be wrong, for example both empty, so the count is pinned
        // separately: tracks 10, 2 and 3 have a location, track 4 has none.
        EXPECT_NE(from_xml.find("\"track_count\": 3"), std::string::npos) << from_xml;
    }
    // Read from the disk too, as a library export whose name says nothing of its form.
    TempHome home;
    home.write(kExportPath, binary);
    EXPECT_EQ(json(scan_home(home)), json(scan_text(xml)));
}

TEST(ItunesScan, GeneratedExportReadsBack) {
    gen::ItunesExportOptions options;
    options.tracks = 1500;
    options.playlists = 4;
    options.playlist_items = 30;
    std::ostringstream out;
    const gen::ItunesExportSummary summary = gen::write_itunes_export(out, options);
    // The counts below test skipping and URL handling only if the generated export contains both
    // kinds of track, so a change in the generator that drops one must show here.
    ASSERT_GT(summary.remote_tracks, 0);
    ASSERT_GT(summary.url_tracks, 0);
    std::vector<std::int64_t> calls;
    const ScanResult result =
        scan_text(out.str(), true, [&](std::int64_t done, std::int64_t) { calls.push_back(done); });
    // Expected figures come from the generator's own summary, not from constants, and remote
    // tracks are left out of the sum because they give no track.
    EXPECT_EQ(*result.find("track_count"), JsonValue(summary.file_tracks + summary.url_tracks));
    EXPECT_EQ(*result.find("total_plays"), JsonValue(summary.total_plays));
    EXPECT_EQ(result.find("playlists")->size(), 4u);  // the master and "Music" left out
    // With 1500 entries the calls fall at indexes 0, 200 and so on up to 1400, which makes 8. This
    // also needs each of those entries to give a track, since a skipped one makes no call.
    EXPECT_EQ(calls.size(), 8u);
    for (const JsonValue& t : result.find("tracks")->as_array()) {
        const std::string& name = t.find("filename")->as_text();
        // Locations that are not file URLs are shown without decoding, so this also relies on the
        // generator writing no escapes in the last part of its URLs.
        EXPECT_EQ(name.find('%'), std::string::npos) << name;  // decoded
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
    }
}

// ---------------------------------------------------------------------------------------------
// The real export kept beside the project

TEST(ItunesScan, RealExportFromITunes12) {
    // The export is not required to be present: without it the test is skipped, not failed.
    VORLO_SKIP_WITHOUT_FIXTURES("itunes/Test Library.xml");
    TempHome home;
    const auto bytes = read_whole_file(vorlo::test::shared_fixtures() / "itunes/Test Library.xml");
    ASSERT_TRUE(bytes.has_value());
    home.write("Music/iTunes/iTunes Music Library.xml", *bytes);
    std::vector<std::int64_t> calls;
    // The total is the number of entries in the document, 402, not the 395 that become tracks.
    const ScanResult result = scan_home(home, true, [&](std::int64_t done, std::int64_t total) {
        calls.push_back(done);
        EXPECT_EQ(total, 402);
    });
    // 402 entries: 388 file:// and 7 URL locations give tracks, the 7 remote ones have none.
    EXPECT_EQ(*result.find("track_count"), JsonValue(395));
    EXPECT_EQ(calls, (std::vector<std::int64_t>{0, 200}));  // entry 400 is a remote track
    // Play counts of the 395 listed tracks (the remote ones hold 5 more).
    EXPECT_EQ(*result.find("total_plays"), JsonValue(243));
    // 11 playlists: 8 master or distinguished ones, 3 user playlists of which only "Jazz" has
    // an item naming a local file.
    const JsonValue& playlists = *result.find("playlists");
    // Stops here on a mismatch, because the next lines read element 0.
    ASSERT_EQ(playlists.size(), 1u);
    EXPECT_EQ(*playlists.as_array()[0].find("name"), JsonValue("Jazz"));
    EXPECT_EQ(playlists.as_array()[0].find("track_ids")->size(), 1u);

    const JsonValue& first = result.find("tracks")->as_array().at(0);
    EXPECT_EQ(*first.find("id"),
              JsonValue(hash_path("/Users/nathan/Music/iTunes/iTunes Media/Music/Nina Simone/"
                                  "Four Women_ The Complete Nina Simone On Philips/"
                                  "3-16 That's All I Ask 1.m4a")));
    EXPECT_EQ(*first.find("title"), JsonValue("That's All I Ask"));
    EXPECT_EQ(*first.find("year"), JsonValue("2003"));
    // Has two decimals like any other duration, as the time in the file is converted from
    // milliseconds to seconds.
    EXPECT_EQ(*first.find("duration"), JsonValue(147.92));
    EXPECT_NO_THROW(json(result));
    EXPECT_EQ(json(scan_text(*bytes)), json(result));  // read whole, the same

    // Its binary twin reads the same.
    home.write("Music/iTunes/iTunes Music Library.xml", test::binary_twin(*bytes));
    EXPECT_EQ(json(scan_home(home)), json(result));
}

}  // namespace
}  // namespace vorlo::itunes
