// An anonymous run sends no folder name, for every program of the table: each program's sample
// library names a file of this machine and one of a library made on Windows, both under folders
// whose names must not leave the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../tools/json_reader.h"
#include "collector/archive.h"
#include "collector/collection_run.h"
#include "collector/programs.h"
#include "collector/sample_libraries.h"
#include "core/json_writer.h"
#include "test_support.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;

const test::SampleFiles kFiles = {
    "/Users/secretuser/SecretFolder/Se\xC3\xB1" "al.mp3",
    "C:\\Users\\secretuser\\SecretFolder\\Windows.mp3",
};

// The bundle as sent: the archive's entry, as text.
std::string run_bundle_text(const fs::path& home, bool anonymize) {
    RunEnvironment environment(test::context_over(home, anonymize));
    std::string text;
    environment.upload = [&](const std::string& zip, const std::string&) {
        text = read_bundle_entry(zip);
    };
    std::vector<std::string> keys;
    for (const Program& p : programs()) keys.emplace_back(p.key);
    std::string error;
    RunCallbacks callbacks;
    callbacks.on_error = [&](const std::string& m) { error = m; };
    run_scan(anonymize, "", "", keys, callbacks, environment);
    EXPECT_EQ(error, "");
    return text;
}

TEST(Privacy, AnAnonymousRunSendsNoFolderNameOfAnyProgram) {
    test::TempDir home;
    for (const Program& p : programs()) {
        const test::SampleLibrary* sample = nullptr;
        for (const test::SampleLibrary& s : test::sample_libraries())
            if (s.key == p.key) sample = &s;
        ASSERT_NE(sample, nullptr) << p.key << " has no sample library in sample_libraries.h";
        sample->write(home.path(), kFiles);
    }

    const std::string anonymous = run_bundle_text(home.path(), true);
    const JsonValue bundle = JsonReader(anonymous).document();
    ASSERT_TRUE(bundle.is_object()) << anonymous;
    for (const Program& p : programs()) {
        SCOPED_TRACE(std::string(p.key));
        const JsonValue* result = bundle.find("data")->find(p.key);
        ASSERT_NE(result, nullptr);
        // The sample was read: both files are tracks, so their names went through the rules.
        const JsonValue* count = result->find("track_count");
        ASSERT_NE(count, nullptr) << to_json_text(*result).value();
        EXPECT_EQ(count->as_integer(), 2);
    }
    for (const char* folder : {"secretuser", "SecretFolder", "Users"})
        EXPECT_EQ(anonymous.find(folder), std::string::npos) << folder << " in " << anonymous;
    // The file names themselves are sent.
    EXPECT_NE(anonymous.find("Windows.mp3"), std::string::npos);
    EXPECT_NE(anonymous.find("Se\xC3\xB1" "al.mp3"), std::string::npos);

    // A named run sends whole paths where the programs' records carry them (session entries),
    // which is what the anonymous run had to cut.
    EXPECT_NE(run_bundle_text(home.path(), false).find("SecretFolder"), std::string::npos);
}

}  // namespace
}  // namespace vorlo
