// The collection run over fake scanners and a fake upload.
#include "collector/collection_run.h"
#include "collector/programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../../tools/gen_collection.h"
#include "collector/archive.h"
#include "collector/bundle.h"
#include "core/json_writer.h"
#include "core/numbers.h"
#include "core/source_result.h"
#include "platform/platform.h"
#include "test_support.h"

namespace vorlo {
namespace {

const std::string kNoCollection =
    "Aucune collection détectée.\nSerato, DJay Pro, Rekordbox, Traktor, VirtualDJ ou Engine DJ "
    "doivent être installés.";

JsonValue unavailable() {
    return JsonValue::object({{"available", false}});
}

JsonValue library(std::string_view source, std::int64_t tracks = 2) {
    JsonValue::Array list;
    for (std::int64_t i = 0; i < tracks; ++i) {
        list.push_back(JsonValue::object({{"id", "000000000000000" + std::to_string(i % 10)},
                                          {"title", "Track " + std::to_string(i)},
                                          {"bpm", 128.0}}));
    }
    return JsonValue::object({{"available", true},
                              {"source", source},
                              {"track_count", tracks},
                              {"tracks", JsonValue(std::move(list))},
                              {"playlists", JsonValue::array()}});
}

JsonValue export_needed() {
    return JsonValue::object({{"available", true},
                              {"needs_export", true},
                              {"error", "Exporte ta bibliothèque\nMusic.app → Fichier"}});
}

// Records everything a run reports.
struct Recorder {
    std::vector<std::pair<std::string, int>> progress;
    std::vector<JsonValue> done;
    std::vector<std::vector<std::string>> found;
    std::vector<std::string> errors;
    std::vector<std::string> events;  // "done" / "error" in call order

    RunCallbacks callbacks() {
        return {[this](const std::string& l, int p) { progress.emplace_back(l, p); },
                [this](const JsonValue& b, const std::vector<std::string>& f) {
                    done.push_back(b);
                    found.push_back(f);
                    events.emplace_back("done");
                },
                [this](const std::string& m) {
                    errors.push_back(m);
                    events.emplace_back("error");
                }};
    }
};

// The table of sources with each scanner replaced by a fake, and an upload that keeps what it
// was given.
struct FakeWorld {
    std::vector<std::string> called;
    std::vector<std::pair<std::string, std::string>> uploads;  // zip bytes, submission id

    RunEnvironment environment(std::vector<std::pair<std::string, ScanFunction>> fakes) {
        RunEnvironment env;
        env.sources.clear();
        for (const Source& row : scan_map()) {
            for (auto& [key, fn] : fakes) {
                if (key != row.key) continue;
                env.sources.push_back(
                    {row.key, row.label, [this, key = key, fn = fn](const ScanContext& context) {
                         called.push_back(key);
                         return fn(context);
                     }});
            }
        }
        env.upload = [this](const std::string& zip, const std::string& id) {
            uploads.emplace_back(zip, id);
        };
        return env;
    }
};

// The text of the bundle that on_done received, with "data" holding the whole results.
std::string sent_text(JsonValue bundle, std::vector<std::pair<std::string, JsonValue>> results) {
    JsonValue data = JsonValue::object();
    for (auto& [key, result] : results)
        data.set(key, std::move(result));
    bundle.set("data", std::move(data));
    return to_json_text(bundle).value();
}

ScanFunction returning(JsonValue v) {
    return [v = std::move(v)](const ScanContext&) { return v; };
}

// The run's table is the programs table, in card order; the first four keep their labels.
TEST(ScanMap, HoldsTheProgramsInCardOrderWithTheirLabels) {
    const auto& table = scan_map();
    ASSERT_GE(table.size(), 4u);
    ASSERT_EQ(table.size(), programs().size());
    const std::pair<const char*, const char*> expected[] = {{"djay", "Scan DJay…"},
                                                            {"serato", "Scan Serato…"},
                                                            {"rekordbox", "Scan Rekordbox…"},
                                                            {"itunes", "Scan iTunes/Apple Music…"}};
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].key, programs()[i].key);
        EXPECT_EQ(table[i].label, programs()[i].scan_label);
        EXPECT_TRUE(table[i].scan);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(table[i].key, expected[i].first);
        EXPECT_EQ(table[i].label, expected[i].second);
        EXPECT_TRUE(table[i].scan);
    }
}

TEST(Acceptance, DecidesWhichResultsCount) {
    const struct {
        const char* key;
        JsonValue result;
        bool found;
    } cases[] = {
        {"serato", unavailable(), false},
        {"itunes", unavailable(), false},
        {"djay", library("djay"), true},
        {"rekordbox", JsonValue::object({{"available", true}, {"error", ""}}), true},
        {"rekordbox", JsonValue::object({{"available", true}, {"error", nullptr}}), true},
        {"rekordbox", JsonValue::object({{"available", true}, {"error", "XML illisible"}}), false},
        {"itunes", JsonValue::object({{"available", true}, {"error", "illisible"}}), true},
        {"itunes", export_needed(), true},
        {"serato", export_needed(), false},
        {"djay", JsonValue::object({{"available", true}, {"needs_export", false}}), true},
        {"djay", JsonValue::object({{"source", "djay"}}), false},
        {"itunes", JsonValue::object({{"available", "yes"}}), false},
        {"djay", JsonValue(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + to_json_text(c.result).value());
        EXPECT_EQ(source_found(c.key, c.result), c.found);
    }
}

TEST(Run, ExportNeededByITunesIsFoundWarnedAndUploaded) {
    FakeWorld world;
    Recorder rec;
    run_scan(true, "", "ANONYME-123456", {"itunes"}, rec.callbacks(),
             world.environment({{"itunes", returning(export_needed())}}));
    ASSERT_EQ(rec.errors, std::vector<std::string>{});
    ASSERT_EQ(rec.done.size(), 1u);
    const JsonValue& b = rec.done[0];
    EXPECT_EQ(rec.found[0], std::vector<std::string>{"itunes"});
    EXPECT_EQ(*b.find("sources"), JsonValue(JsonValue::Array{"itunes"}));
    EXPECT_EQ(*b.find("warnings"),
              JsonValue(JsonValue::Array{"Exporte ta bibliothèque\nMusic.app → Fichier"}));
    EXPECT_EQ(*b.find("data"), JsonValue::object({{"itunes", export_needed()}}));
    EXPECT_EQ(world.uploads.size(), 1u);
}

TEST(Run, EndsWithTheFixedTextWhenNothingIsFound) {
    const std::vector<
        std::pair<std::vector<std::string>, std::vector<std::pair<std::string, ScanFunction>>>>
        cases = {
            {{}, {}},
            {{"serato", "itunes"},
             {{"serato", returning(unavailable())}, {"itunes", returning(unavailable())}}},
            {{"rekordbox"},
             {{"rekordbox", returning(JsonValue::object(
                                {{"available", true}, {"error", "export illisible"}}))}}},
        };
    for (const auto& [selected, fakes] : cases) {
        FakeWorld world;
        Recorder rec;
        run_scan(false, "DJ", "DJ's COLLECTION", selected, rec.callbacks(),
                 world.environment(fakes));
        EXPECT_EQ(rec.errors, std::vector<std::string>{kNoCollection});
        EXPECT_TRUE(rec.done.empty());
        EXPECT_TRUE(world.uploads.empty());
        EXPECT_EQ(world.called, selected);
        for (const auto& [label, percent] : rec.progress)
            EXPECT_NE(label, "Préparation du bundle…");
    }
}

// A scanner that finds its library there but unreadable, tells the report so, and returns
// `result`.
ScanFunction unreadable(std::string key, std::string reason, JsonValue result) {
    return [=](const ScanContext& context) {
        if (context.report != nullptr) context.report->unreadable_library(key, reason);
        return result;
    };
}

// A library that is there but could not be read is not absent: after the fixed text, one line per
// such program, in run order, with the reason the report was told, whether or not the caller
// asked for the report. A source found makes the run go on as usual.
TEST(Run, NamesTheLibrariesThatWereThereButUnreadable) {
    const JsonValue error_result =
        JsonValue::object({{"available", true}, {"error", "export illisible"}});
    for (const bool caller_report : {false, true}) {
        SCOPED_TRACE(caller_report);
        FakeWorld world;
        Recorder rec;
        RunReport report;
        RunEnvironment env = world.environment(
            {{"serato", returning(unavailable())},
             {"djay", unreadable("djay", "base verrouillée", unavailable())},
             {"rekordbox",
              unreadable("rekordbox",
                         "base illisible (la page 12 ne passe pas le contrôle d'authenticité) et "
                         "aucun export XML",
                         unavailable())},
             {"itunes", returning(unavailable())}});
        if (caller_report) env.report = &report;
        run_scan(false, "", "", {"djay", "serato", "rekordbox", "itunes"}, rec.callbacks(), env);
        EXPECT_EQ(
            rec.errors,
            std::vector<std::string>{
                kNoCollection + "\nDJay Pro : base verrouillée."
                                "\nRekordbox : base illisible (la page 12 ne passe pas le contrôle "
                                "d'authenticité) et aucun export XML."});
        EXPECT_EQ(report.unreadable_library_reason("rekordbox").empty(), !caller_report);
    }
    {
        FakeWorld world;
        Recorder rec;
        run_scan(false, "", "", {"serato", "rekordbox"}, rec.callbacks(),
                 world.environment(
                     {{"serato", returning(library("serato"))},
                      {"rekordbox", unreadable("rekordbox", "base illisible (x)", error_result)}}));
        EXPECT_TRUE(rec.errors.empty());
        EXPECT_EQ(world.uploads.size(), 1u);
    }
}

// A scanner whose library place the system refused: the result and the report name the place.
ScanFunction refused_at(std::string key, std::string place) {
    return [=](const ScanContext& context) { return access_refused_result(context, key, place); };
}

// A program whose place was refused may be installed: a run that finds nothing names the place
// and where access is granted instead of asking for the programs to be installed, and a run that
// finds another program sends it and shows the refusal after the warning sign.
TEST(Run, RefusedPlacesAreToldNotTakenForAbsence) {
    const std::string traktor = access_refused_message("~/Documents/Native Instruments");
    const std::string engine = access_refused_message("/Volumes/USB/Engine Library");
    {
        FakeWorld world;
        Recorder rec;
        RunEnvironment env = world.environment(
            {{"djay", returning(unavailable())},
             {"traktor", refused_at("traktor", "/Users/dj/Documents/Native Instruments")},
             {"engine", refused_at("engine", "/Volumes/USB/Engine Library")},
             {"rekordbox", unreadable("rekordbox", "base illisible (x)", unavailable())}});
        env.home = "/Users/dj";
        run_scan(true, "", "", {"djay", "rekordbox", "traktor", "engine"}, rec.callbacks(), env);
        EXPECT_EQ(rec.errors, std::vector<std::string>{"Aucune collection détectée.\nRekordbox : "
                                                       "base illisible (x).\nTraktor : " +
                                                       traktor + ".\nEngine DJ : " + engine + "."});
        EXPECT_TRUE(world.uploads.empty());
    }
    {
        FakeWorld world;
        Recorder rec;
        RunEnvironment env = world.environment(
            {{"serato", returning(library("serato"))},
             {"traktor", refused_at("traktor", "/Users/dj/Documents/Native Instruments")},
             {"itunes", returning(export_needed())}});
        env.home = "/Users/dj";
        run_scan(true, "", "", {"serato", "itunes", "traktor"}, rec.callbacks(), env);
        ASSERT_EQ(rec.errors, std::vector<std::string>{});
        ASSERT_EQ(rec.done.size(), 1u);
        EXPECT_EQ(rec.found[0], (std::vector<std::string>{"serato", "itunes"}));
        EXPECT_EQ(
            *rec.done[0].find("warnings"),
            JsonValue(JsonValue::Array{"Exporte ta bibliothèque\nMusic.app → Fichier", traktor}));
        const std::string summary = success_summary(rec.done[0], rec.found[0]);
        EXPECT_NE(
            summary.find("⚠\uFE0F Exporte ta bibliothèque\nMusic.app → Fichier\n\n" + traktor),
            std::string::npos)
            << summary;
    }
}

TEST(Run, KeepsEveryResultButListsOnlyFoundSources) {
    FakeWorld world;
    Recorder rec;
    run_scan(false, "DJ", "DJ's COLLECTION", {"djay", "serato"}, rec.callbacks(),
             world.environment(
                 {{"djay", returning(unavailable())}, {"serato", returning(library("serato"))}}));
    ASSERT_EQ(rec.done.size(), 1u);
    const JsonValue& b = rec.done[0];
    EXPECT_EQ(*b.find("sources"), JsonValue(JsonValue::Array{"serato"}));
    EXPECT_EQ(rec.found[0], std::vector<std::string>{"serato"});
    // data in run order (djay first), not in table or alphabetical order. on_done sees each
    // result without its record lists; the archive carries them.
    EXPECT_EQ(*b.find("data"),
              JsonValue::object({{"djay", unavailable()},
                                 {"serato", JsonValue::object({{"available", true},
                                                               {"source", "serato"},
                                                               {"track_count", 2}})}}));
    EXPECT_EQ(*b.find("warnings"), JsonValue::array());
    EXPECT_EQ(world.called, (std::vector<std::string>{"djay", "serato"}));
    ASSERT_EQ(world.uploads.size(), 1u);
    EXPECT_EQ(read_bundle_entry(world.uploads[0].first),
              sent_text(b, {{"djay", unavailable()}, {"serato", library("serato")}}));
}

TEST(Run, ReportsProgressInSteps) {
    FakeWorld world;
    Recorder rec;
    const ScanFunction loop300 = [](const ScanContext& context) {
        const ProgressCallback& p = context.progress;
        for (int i = 0; i < 300; ++i)
            report_progress(p, i, 300, 100);
        return library("serato");
    };
    const ScanFunction loop7 = [](const ScanContext& context) {
        const ProgressCallback& p = context.progress;
        for (int i = 0; i < 7; ++i)
            report_progress(p, i, 7, 2);
        p(5, 0);  // a total of zero is not reported
        return export_needed();
    };
    run_scan(false, "", "", {"serato", "itunes"}, rec.callbacks(),
             world.environment({{"serato", loop300}, {"itunes", loop7}}));
    const std::vector<std::pair<std::string, int>> expected = {
        {"Scan Serato…", 0},
        {"Scan Serato", 0},
        {"Scan Serato", 33},
        {"Scan Serato", 66},
        {"Scan iTunes/Apple Music…", 0},
        {"Scan iTunes/Apple Music", 0},
        {"Scan iTunes/Apple Music", 28},
        {"Scan iTunes/Apple Music", 57},
        {"Scan iTunes/Apple Music", 85},
        {"Préparation du bundle…", 90},
        {"Envoi…", 95},
    };
    EXPECT_EQ(rec.progress, expected);
    EXPECT_EQ(rec.events, std::vector<std::string>{"done"});
}

TEST(Run, PercentagesAreTruncatedInDoublePrecision) {
    std::vector<int> seen;
    const ProgressCallback p = prog("X", [&](const std::string& label, int percent) {
        EXPECT_EQ(label, "X");
        seen.push_back(percent);
    });
    p(29, 100);  // 0.29 * 100 is just below 29
    p(1, 3);
    p(99, 100);
    p(0, 0);
    p(999999999, 1000000000);
    EXPECT_EQ(seen, (std::vector<int>{28, 33, 99, 99}));
}

TEST(Run, AFailingScannerStopsTheRunBeforeTheNext) {
    FakeWorld world;
    Recorder rec;
    run_scan(false, "", "", {"djay", "rekordbox"}, rec.callbacks(),
             world.environment({{"djay",
                                 [](const ScanContext&) -> ScanResult {
                                     throw ScanFailure("base djay illisible : disque plein");
                                 }},
                                {"rekordbox", returning(library("rekordbox"))}}));
    EXPECT_EQ(rec.errors, std::vector<std::string>{"base djay illisible : disque plein"});
    EXPECT_EQ(world.called, std::vector<std::string>{"djay"});
    EXPECT_TRUE(rec.done.empty());
    EXPECT_TRUE(world.uploads.empty());
}

TEST(Run, RealScannersAreLookedUpInTheTable) {
    // Whatever each real scanner does, a run over one of them ends with exactly one call. The
    // home folder is an empty one, so no real library is read.
    const auto home = std::filesystem::temp_directory_path() /
                      ("vorlo-run-home-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(home);
    for (const Source& row : scan_map()) {
        Recorder rec;
        RunEnvironment env(test::context_over(home));
        env.upload = [](const std::string&, const std::string&) {};
        run_scan(true, "", "", {row.key}, rec.callbacks(), env);
        EXPECT_EQ(rec.events.size(), 1u) << row.key;
        ASSERT_FALSE(rec.progress.empty());
        EXPECT_EQ(rec.progress.front(), std::make_pair(row.label, 0));
    }
    std::filesystem::remove_all(home);
}

TEST(Run, UnknownSourceKeyEndsTheRun) {
    FakeWorld world;
    Recorder rec;
    run_scan(false, "", "", {"traktor"}, rec.callbacks(),
             world.environment({{"djay", returning(library("djay"))}}));
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_NE(rec.errors[0].find("traktor"), std::string::npos);
    EXPECT_TRUE(rec.done.empty());
}

TEST(Run, FailureInOnDoneIsReportedThroughOnError) {
    FakeWorld world;
    std::vector<std::string> events;
    RunCallbacks cb{{},
                    [&](const JsonValue&, const std::vector<std::string>&) {
                        events.emplace_back("done");
                        throw std::runtime_error("résumé impossible");
                    },
                    [&](const std::string& m) { events.push_back("error: " + m); }};
    run_scan(false, "", "", {"djay"}, cb,
             world.environment({{"djay", returning(library("djay"))}}));
    EXPECT_EQ(events, (std::vector<std::string>{"done", "error: résumé impossible"}));
}

TEST(Run, UploadFailureMessageReachesOnError) {
    FakeWorld world;
    Recorder rec;
    RunEnvironment env = world.environment({{"djay", returning(library("djay"))}});
    env.upload = [](const std::string&, const std::string&) {
        throw UploadError("Serveur a répondu 202");
    };
    run_scan(false, "", "", {"djay"}, rec.callbacks(), env);
    EXPECT_EQ(rec.errors, std::vector<std::string>{"Serveur a répondu 202"});
    EXPECT_TRUE(rec.done.empty());
    EXPECT_EQ(rec.progress.back(), std::make_pair(std::string("Envoi…"), 95));
}

TEST(Run, TextThatIsNotUtf8FailsBeforeAnythingIsSent) {
    FakeWorld world;
    Recorder rec;
    JsonValue bad = library("djay");
    bad.find("tracks")->as_array()[0].set("title", std::string("caf\xE9"));
    run_scan(false, "", "", {"djay"}, rec.callbacks(),
             world.environment({{"djay", returning(bad)}}));
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_FALSE(rec.errors[0].empty());
    EXPECT_TRUE(world.uploads.empty());
}

// A result's text is written as soon as its scanner returns, but a failure to write it still
// ends the run where writing the bundle does: after every scanner, once the run is at 90, and
// only when some source was found.
TEST(Run, TextFailureEndsTheRunAtTheBundleStep) {
    JsonValue bad = library("djay");
    bad.find("tracks")->as_array()[1].set("title", std::string("caf\xE9"));
    const std::string message = to_json_text(bad).error().message;
    {
        FakeWorld world;
        Recorder rec;
        run_scan(false, "", "", {"djay", "itunes"}, rec.callbacks(),
                 world.environment(
                     {{"djay", returning(bad)}, {"itunes", returning(library("itunes"))}}));
        EXPECT_EQ(world.called, (std::vector<std::string>{"djay", "itunes"}));
        EXPECT_EQ(rec.errors, std::vector<std::string>{message});
        ASSERT_FALSE(rec.progress.empty());
        EXPECT_EQ(rec.progress.back(), std::make_pair(std::string("Préparation du bundle…"), 90));
        EXPECT_TRUE(world.uploads.empty());
    }
    {
        FakeWorld world;
        Recorder rec;
        JsonValue bad_unavailable = bad;
        bad_unavailable.set("available", false);
        run_scan(false, "", "", {"djay"}, rec.callbacks(),
                 world.environment({{"djay", returning(bad_unavailable)}}));
        EXPECT_EQ(rec.errors, std::vector<std::string>{kNoCollection});
    }
}

TEST(Bundle, HasTenKeysInOrderAndTravelsExactlyInTheArchive) {
    FakeWorld world;
    Recorder rec;
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    run_scan(false, " \u00a0 DJ Crème\u3000\t", "  DJ Crème's COLLECTION \n", {"djay", "itunes"},
             rec.callbacks(),
             world.environment(
                 {{"djay", returning(library("djay", 3))}, {"itunes", returning(unavailable())}}));
    ASSERT_EQ(rec.done.size(), 1u);
    const JsonValue& b = rec.done[0];
    std::vector<std::string> keys;
    for (const JsonMember& m : b.as_object())
        keys.emplace_back(m.key.view());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "submission_id", "submitted_at", "os",
                                              "dj_name", "collection_name", "anonymous", "sources",
                                              "warnings", "data"}));
    EXPECT_EQ(*b.find("version"), JsonValue("0.1.0"));
    const std::string id = b.find("submission_id")->as_text();
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    ASSERT_TRUE(b.find("submitted_at")->is_float());
    const double at = b.find("submitted_at")->as_float();
    EXPECT_GE(at, before);
    EXPECT_LT(at, before + 60);
    // The system's version, as the system gives it ("14.5"; none but on macOS).
    ASSERT_TRUE(b.find("os")->is_text());
    EXPECT_EQ(b.find("os")->as_text(), platform::os_version());
    EXPECT_EQ(*b.find("dj_name"), JsonValue("DJ Crème"));
    EXPECT_EQ(*b.find("collection_name"), JsonValue("DJ Crème's COLLECTION"));
    EXPECT_EQ(*b.find("anonymous"), JsonValue(false));
    EXPECT_EQ(*b.find("sources"), JsonValue(JsonValue::Array{"djay"}));

    ASSERT_EQ(world.uploads.size(), 1u);
    EXPECT_EQ(world.uploads[0].second, id);
    const std::string text =
        sent_text(b, {{"djay", library("djay", 3)}, {"itunes", unavailable()}});
    EXPECT_EQ(read_bundle_entry(world.uploads[0].first), text);
    EXPECT_NE(text.find("\"dj_name\": \"DJ Crème\""), std::string::npos);
    EXPECT_NE(text.find("\"warnings\": [], \"data\": {\"djay\": "), std::string::npos);
}

TEST(Bundle, ResultsKeepTheirCountsAndFlagsWithoutTheirRecords) {
    const JsonValue counts = JsonValue::object({{"available", true},
                                                {"source", "serato"},
                                                {"track_count", 2},
                                                {"session_count", 1},
                                                {"total_plays", 40},
                                                {"error", nullptr}});
    JsonValue full = counts;
    full.set("tracks", JsonValue(JsonValue::Array{JsonValue::object({{"id", "1"}})}));
    full.set("sessions", JsonValue::array());
    full.set("database", JsonValue::object({{"pages", 4}}));
    full.set("needs_export", false);
    JsonValue expected = counts;
    expected.set("needs_export", false);
    EXPECT_EQ(result_without_records(full), expected);
    EXPECT_EQ(result_without_records(export_needed()), export_needed());
    EXPECT_EQ(result_without_records(JsonValue()), JsonValue());
}

TEST(Bundle, BlankNamesBecomeNullAndEachRunHasItsOwnId) {
    FakeWorld world;
    Recorder rec;
    for (int i = 0; i < 2; ++i) {
        run_scan(true, " \t\u2003 ", "", {"djay"}, rec.callbacks(),
                 world.environment({{"djay", returning(library("djay"))}}));
    }
    ASSERT_EQ(rec.done.size(), 2u);
    EXPECT_TRUE(rec.done[0].find("dj_name")->is_null());
    EXPECT_TRUE(rec.done[0].find("collection_name")->is_null());
    EXPECT_EQ(*rec.done[0].find("anonymous"), JsonValue(true));
    EXPECT_NE(to_json_text(rec.done[0]).value().find("\"dj_name\": null"), std::string::npos);
    EXPECT_NE(*rec.done[0].find("submission_id"), *rec.done[1].find("submission_id"));
}

TEST(SuccessSummary, ReadsTheAcceptedSourcesOnly) {
    JsonValue serato = library("serato", 0);
    serato.set("track_count", 12345);
    serato.set("session_count", 1234);
    serato.set("total_plays", 1234567);
    JsonValue itunes = library("itunes", 0);
    itunes.set("track_count", 1000000);
    itunes.set("session_count", 0);
    itunes.set("total_plays", 99);
    const JsonValue data = JsonValue::object(
        {{"djay", JsonValue::object({{"available", false}, {"track_count", 777}})},
         {"serato", serato},
         {"itunes", itunes}});
    const auto bundle = [&](JsonValue::Array warnings) {
        return JsonValue::object({{"submission_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                  {"warnings", JsonValue(std::move(warnings))},
                                  {"data", data}});
    };

    EXPECT_EQ(success_summary(bundle({}), {"serato", "itunes"}),
              "✅ Envoyé avec succès !\n\nSources : serato, itunes\nTracks : 1,012,345\n"
              "Sessions de mix : 1234 (1,234,567 plays)\nID : 0f8fad5b…\n\n"
              "Merci pour ta contribution 🙏");
    // The plays are those of the sessions: iTunes's total_plays (its library's play counts)
    // is not added, whichever sources are accepted.
    EXPECT_NE(success_summary(bundle({}), {"itunes", "serato"}).find("(1,234,567 plays)"),
              std::string::npos);
    // No sessions: no sessions line; a missing count adds 0.
    EXPECT_EQ(success_summary(bundle({}), {"itunes", "rekordbox"}),
              "✅ Envoyé avec succès !\n\nSources : itunes, rekordbox\nTracks : 1,000,000\n"
              "ID : 0f8fad5b…\n\nMerci pour ta contribution 🙏");
    // An iTunes result asking for an export: no counts, its text after the warning sign.
    const JsonValue needs =
        JsonValue::object({{"submission_id", "abcdef12-0000-4000-8000-000000000000"},
                           {"warnings", JsonValue::Array{"Exporte\nta bibliothèque", "Deuxième"}},
                           {"data", JsonValue::object({{"itunes", export_needed()}})}});
    EXPECT_EQ(success_summary(needs, {"itunes"}),
              "✅ Envoyé avec succès !\n\nSources : itunes\nTracks : 0\nID : abcdef12…\n\n"
              "Merci pour ta contribution 🙏\n\n⚠\uFE0F Exporte\nta bibliothèque\n\nDeuxième");
}

// The real scanners over a home folder holding a Serato, a djay and a rekordbox library, each
// with its play history: the summary's sessions line sums the three.
TEST(SuccessSummary, SessionsOfEveryProgramAddUp) {
    char templ[] = "/tmp/vorlo-run-sessions-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::filesystem::path home = templ;
    const test::ScopedEnv key_env("VORLO_REKORDBOX_KEY", std::nullopt);
    collection_gen::CollectionOptions o;
    o.serato_sessions = 4;
    o.serato_plays_per_session = 10;
    o.djay_history_sessions = 2;
    o.djay_items_per_session = 25;
    o.rekordbox_tracks = 120;
    o.rekordbox_history_lists = 3;
    o.rekordbox_songs_per_history = 20;
    gen_rekordbox::LibrarySummary rekordbox;
    collection_gen::write_collection(home, o, &rekordbox);
    ASSERT_GT(rekordbox.history_sessions, 0);

    Recorder rec;
    RunReport report;
    RunEnvironment env(test::context_over(home, true, {}, &report));
    env.upload = [](const std::string&, const std::string&) {};
    run_scan(true, "", "", {"djay", "serato", "rekordbox"}, rec.callbacks(), env);
    std::filesystem::remove_all(home);
    ASSERT_EQ(rec.done.size(), 1u) << (rec.errors.empty() ? "" : rec.errors[0]);
    ASSERT_EQ(rec.found[0], (std::vector<std::string>{"djay", "serato", "rekordbox"}));

    const JsonValue& data = *rec.done[0].find("data");
    const std::pair<const char*, std::pair<std::int64_t, std::int64_t>> expected[] = {
        {"serato", {4, 40}},
        {"djay", {2, 50}},
        {"rekordbox", {rekordbox.history_sessions, rekordbox.history_plays}},
    };
    std::int64_t sessions = 0, plays = 0;
    for (const auto& [key, counts] : expected) {
        const JsonValue& result = *data.find(key);
        EXPECT_EQ(*result.find("session_count"), JsonValue(counts.first)) << key;
        EXPECT_EQ(*result.find("total_plays"), JsonValue(counts.second)) << key;
        sessions += counts.first;
        plays += counts.second;
    }
    EXPECT_EQ(*data.find("rekordbox")->find("method"), JsonValue("db"));
    EXPECT_TRUE(report.lines_of("djay").empty()) << report.text();
    EXPECT_TRUE(report.lines_of("rekordbox").empty()) << report.text();
    const std::string line = "\nSessions de mix : " + std::to_string(sessions) + " (" +
                             group_thousands(plays) + " plays)\n";
    EXPECT_NE(success_summary(rec.done[0], rec.found[0]).find(line), std::string::npos)
        << success_summary(rec.done[0], rec.found[0]) << "\nwanted: " << line;
}

}  // namespace
}  // namespace vorlo
