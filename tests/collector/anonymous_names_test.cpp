// Libraries made on Windows hold paths such as C:\Users\someone\Music\a.mp3: an anonymous run
// sends the file name alone, whatever separator the path uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../tools/gen_serato_files.h"
#include "../../tools/json_reader.h"
#include "collector/archive.h"
#include "collector/collection_run.h"
#include "core/json_writer.h"
#include "core/locations.h"
#include "core/track_id.h"
#include "djay/djay_library_builder.h"
#include "scanners/djay/library.h"
#include "serato/serato_test_support.h"
#include "test_support.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;
namespace sg = serato_gen;

constexpr std::string_view kWindowsPath = "C:\\Users\\someone\\Music\\a.mp3";

void write_libraries(const fs::path& home) {
    const fs::path serato = home / locations::SERATO_DB;
    sg::write_file(serato / "database V2", sg::otrk({{"pfil", std::string(kWindowsPath)}}));
    sg::write_file(serato / "History" / "Sessions" / "1.session",
                   sg::session_entry(1, kWindowsPath, 5));

    djay_test::LibraryBuilder b(djay::library_path(home));
    const std::string k = djay_test::hex_key(1);
    b.add("mediaItems", k, djay_test::media_item_blob(k, {}));
    djay_test::Location l;
    l.uuid = k;
    l.title_id = {k, "A", "", 200.0, true};
    l.urls = {"file://" + std::string(kWindowsPath)};
    b.add("localMediaItemLocations", k, djay_test::location_blob(l));
}

// The bundle as sent: the archive's entry read back into a tree.
JsonValue run_bundle(const fs::path& home, bool anonymize) {
    RunEnvironment environment(test::context_over(home, anonymize));
    JsonValue bundle;
    environment.upload = [&](const std::string& zip, const std::string&) {
        bundle = JsonReader(read_bundle_entry(zip)).document();
    };
    run_scan(anonymize, "", "", {"djay", "serato"}, {}, environment);
    return bundle;
}

const JsonValue& first(const JsonValue& result, const char* list) {
    return result.find(list)->as_array().at(0);
}

TEST(AnonymousNames, WindowsPathsAreCutToTheFileName) {
    test::TempHome home;
    write_libraries(home.root());

    const JsonValue anonymous = run_bundle(home.root(), true);
    ASSERT_TRUE(anonymous.is_object());
    const JsonValue& data = *anonymous.find("data");
    const JsonValue& djay = *data.find("djay");
    const JsonValue& serato = *data.find("serato");
    EXPECT_EQ(*first(djay, "tracks").find("filename"), JsonValue("a.mp3"));
    EXPECT_EQ(*first(serato, "tracks").find("filename"), JsonValue("a.mp3"));
    const JsonValue& entry = first(first(serato, "sessions"), "tracks");
    EXPECT_EQ(*entry.find("filename"), JsonValue("a.mp3"));
    // The identifiers are still those of the whole paths.
    EXPECT_EQ(*entry.find("id"), JsonValue(hash_path(kWindowsPath)));
    EXPECT_EQ(*first(djay, "tracks").find("id"), JsonValue(hash_path(kWindowsPath)));
    // A Windows path of the home library is its own location: the track and the session join.
    EXPECT_EQ(*first(serato, "tracks").find("id"), *entry.find("id"));
    const std::string text = to_json_text(anonymous).value();
    EXPECT_EQ(text.find("someone"), std::string::npos) << text;

    // A named run keeps the rules as they were: "/" alone separates, and a session entry
    // carries its whole path.
    const JsonValue named = run_bundle(home.root(), false);
    const JsonValue& named_serato = *named.find("data")->find("serato");
    EXPECT_EQ(*first(*named.find("data")->find("djay"), "tracks").find("filename"),
              JsonValue(kWindowsPath));
    EXPECT_EQ(*first(first(named_serato, "sessions"), "tracks").find("filename"),
              JsonValue(kWindowsPath));
}

}  // namespace
}  // namespace vorlo
