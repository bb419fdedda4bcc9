// What the readers tell the run report: one home folder holding a flaw in each of the four
// libraries, scanned by the real collection run with and without a report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../tools/gen_rekordbox_cipher.h"
#include "../../tools/gen_serato_files.h"
#include "../../tools/json_reader.h"
#include "collector/archive.h"
#include "collector/collection_run.h"
#include "core/json_writer.h"
#include "core/locations.h"
#include "djay/djay_library_builder.h"
#include "itunes/itunes_test_support.h"
#include "rekordbox/rekordbox_test_support.h"
#include "scanners/djay/library.h"
#include "test_support.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;
namespace sg = serato_gen;
namespace rt = test::rekordbox;

// Serato: two tracks, the audio file of the second one missing (its cue count can't be read).
void write_serato(const fs::path& home) {
    const fs::path serato = home / locations::SERATO_DB;
    const fs::path present = home / "audio" / "cued.mp3";
    sg::write_file(present, sg::tagged_mp3(0, 100, 3));
    sg::write_file(serato / "database V2",
                   sg::otrk({{"pfil", present.string().substr(1)}, {"tsng", "Cued"}}) +
                       sg::otrk({{"pfil", (home / "audio" / "gone.mp3").string().substr(1)}}));
}

// djay: two tracks and a location record that does not decode.
void write_djay(const fs::path& home) {
    djay_test::LibraryBuilder b(djay::library_path(home));
    for (int i = 0; i < 3; ++i) {
        const std::string k = djay_test::hex_key(static_cast<std::uint64_t>(i));
        b.add("mediaItems", k, djay_test::media_item_blob(k, {}));
        djay_test::Location l;
        l.uuid = k;
        l.title_id = {k, "T" + std::to_string(i), "", 200.0, true};
        l.urls = {"file:///m/" + std::to_string(i) + ".mp3"};
        b.add("localMediaItemLocations", k,
              i == 1 ? std::string("TSAF damaged") : djay_test::location_blob(l));
    }
}

// rekordbox: a library database with one damaged page, and its XML export.
void write_rekordbox(const fs::path& home) {
    const std::string plain = gen_rekordbox::plain_image(R"(
        CREATE TABLE djmdContent (ID, FolderPath, rb_local_deleted);
        INSERT INTO djmdContent VALUES ('1', '/m/a.mp3', 0);
    )");
    const std::string salt = "0123456789abcdef";
    std::string database =
        gen_rekordbox::encrypt(plain, gen_rekordbox::derive_keys(rt::kPassphrase, salt), salt);
    database[4096 + 10] = static_cast<char>(database[4096 + 10] ^ 0x40);  // page 2
    rt::write_file(home / locations::kRekordboxDatabase, database);
    rt::write_file(home / locations::XML_CANDIDATES[0],
                   "<DJ_PLAYLISTS><COLLECTION><TRACK Location=\"x.mp3\"/></COLLECTION>"
                   "</DJ_PLAYLISTS>");
}

// iTunes: two entries, the second without a location.
void write_itunes(const fs::path& home) {
    using namespace itunes::test;
    rt::write_file(home / locations::kItunesXmlCandidates[0],
                   library_xml(track_xml(1, location_xml("file:///m/one.mp3")) +
                               track_xml(2, "<key>Name</key><string>No file</string>")));
}

// The bundle a run over `home` sends, without its run-to-run parts (identifier and time).
std::string bundle_text(const fs::path& home, bool anonymize, RunReport* report) {
    RunEnvironment environment(test::context_over(home, anonymize, {}, report));
    JsonValue bundle;
    environment.upload = [&](const std::string& zip, const std::string&) {
        bundle = JsonReader(read_bundle_entry(zip)).document();
    };
    std::string error;
    run_scan(anonymize, "", "", {"djay", "serato", "rekordbox", "itunes"},
             {{}, {}, [&](const std::string& m) { error = m; }}, environment);
    EXPECT_EQ(error, "");
    if (!bundle.is_object()) return {};
    bundle.set("submission_id", nullptr);
    bundle.set("submitted_at", nullptr);
    return to_json_text(bundle).value();
}

TEST(RunReport, EachFlawIsToldOnceWithItsCountAndTheBundleStaysTheSame) {
    rt::TempHome home;
    write_serato(home.path());
    write_djay(home.path());
    write_rekordbox(home.path());
    write_itunes(home.path());
    const std::string gone = (home.path() / "audio" / "gone.mp3").string().substr(1);

    for (const bool anonymize : {true, false}) {
        SCOPED_TRACE(anonymize);
        RunReport report;
        const std::string with_report = bundle_text(home.path(), anonymize, &report);
        EXPECT_EQ(with_report, bundle_text(home.path(), anonymize, nullptr));
        ASSERT_NE(with_report.find("\"track_count\": 2"), std::string::npos) << with_report;

        const std::string shown_gone = anonymize ? "gone.mp3" : gone;
        EXPECT_EQ(report.text(),
                  "djay: 1 records that did not decode (e.g. localMediaItemLocations " +
                      djay_test::hex_key(1) +
                      ")\n"
                      "serato: 1 audio files whose cue count could not be read (e.g. " +
                      shown_gone +
                      ": No such file or directory)\n"
                      "rekordbox: database not used (cannot open the library database: page 2 "
                      "fails its authentication check (wrong passphrase or damaged page)); read "
                      "the XML export instead\n"
                      "itunes: 1 entries without a location (e.g. track 2)\n");
        if (anonymize) {
            EXPECT_EQ(report.text().find(home.path().string()), std::string::npos);
        }
    }
}

// A description that names a file under the home folder: in an anonymous run the file is told by
// its name, and no other path under the home folder shows.
TEST(RunReport, UnreadableFilesAreToldByNameInAnonymousRuns) {
    const fs::path home = "/home/someone";
    const fs::path crate = home / "Music/_Serato_/Subcrates/Secret Set.crate";
    const std::string why = "[Errno 13] Permission denied: '" + crate.string() + "'";
    for (const bool anonymize : {true, false}) {
        RunReport report;
        test::context_over(home, anonymize, {}, &report).unreadable_file("serato", crate, why);
        test::context_over(home, anonymize, {}, &report)
            .unreadable_file("serato", home / "Music/_Serato_/History/x.session",
                             "not a regular file");
        const std::string expected =
            anonymize ? "serato: 2 files that could not be read (e.g. [Errno 13] Permission "
                        "denied: 'Secret Set.crate'; x.session: not a regular file)\n"
                      : "serato: 2 files that could not be read (e.g. " + why +
                            "; /home/someone/Music/_Serato_/History/x.session: not a regular "
                            "file)\n";
        EXPECT_EQ(report.text(), expected);
    }
}

TEST(RunReport, MergeAddsCountsAndKeepsTheFirstExamples) {
    RunReport kept, later;
    kept.skipped("djay", "records that did not decode", "a");
    kept.skipped("djay", "records that did not decode", "b");
    later.skipped("djay", "records that did not decode", "c");
    later.skipped("djay", "records that did not decode", "d");
    later.note("rekordbox", "database not used (x); read the XML export instead");
    later.skipped("itunes", "entries without a location");
    kept.merge(later);
    EXPECT_EQ(kept.text(),
              "djay: 4 records that did not decode (e.g. a; b; c)\n"
              "rekordbox: database not used (x); read the XML export instead\n"
              "itunes: 1 entries without a location\n");
}

TEST(RunReport, ShownTextHidesTheHomeFolderOnlyInAnonymousRuns) {
    const struct {
        const char* text;
        const char* anonymous;
    } cases[] = {
        {"cannot list folder: Permission denied [/home/bob/Music/_Serato_/History]",
         "cannot list folder: Permission denied [~/Music/_Serato_/History]"},
        {"'/home/bob' and /home/bob", "'~' and ~"},
        {"/home/bobby/x is someone else's", "/home/bobby/x is someone else's"},
        {"no path here", "no path here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::context_over("/home/bob/", true).shown_text(c.text), c.anonymous);
        EXPECT_EQ(test::context_over("/home/bob", false).shown_text(c.text), c.text);
    }
    EXPECT_EQ(test::context_over("/", true).shown_text("/etc/x"), "/etc/x");  // no home to hide
}

}  // namespace
}  // namespace vorlo
