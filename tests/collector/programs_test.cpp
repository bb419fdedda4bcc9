#include "collector/programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "test_support.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;

// A half-added program fails here rather than in a user's window: every row names its key, its
// texts, a logo that is in assets/, where it is looked for, its scan and the shape of its result.
TEST(ProgramsTable, EveryRowIsComplete) {
    std::set<std::string_view> keys, labels;
    for (const Program& p : programs()) {
        SCOPED_TRACE(std::string(p.key));
        EXPECT_FALSE(p.key.empty());
        EXPECT_TRUE(keys.insert(p.key).second) << "key twice";
        EXPECT_FALSE(p.name.empty());
        EXPECT_FALSE(p.card_label.empty());
        EXPECT_TRUE(labels.insert(p.card_label).second) << "card label twice";
        EXPECT_TRUE(p.scan_label.starts_with("Scan ") && p.scan_label.ends_with("…"));
        EXPECT_TRUE(fs::is_regular_file(fs::path(VORLO_SOURCE_DIR) / "assets" / p.logo)) << p.logo;
        EXPECT_TRUE(!p.presence.empty() || p.present != nullptr) << "no presence test";
        for (std::string_view place : p.presence)
            EXPECT_FALSE(place.empty());
        EXPECT_NE(p.scan, nullptr);
        ASSERT_NE(p.shape, nullptr);
        EXPECT_EQ(p.shape->source, p.key);
        const auto layout = track_keys(p.shape->layout);
        ASSERT_GE(layout.size(), 3u);
        EXPECT_EQ(layout.front(), "id");
        EXPECT_EQ(layout[1], "filename");
        EXPECT_EQ(layout.back(), "n_cues");
        EXPECT_EQ(find_program(p.key), &p);
        EXPECT_NE(keys_in_words().find(p.key), std::string::npos);
    }
    EXPECT_EQ(find_program("winamp"), nullptr);
}

class PresenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ =
            fs::temp_directory_path() /
            ("vorlo-presence-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
    }
    void TearDown() override { fs::remove_all(home_); }
    void touch(const fs::path& rel) {
        fs::create_directories((home_ / rel).parent_path());
        std::ofstream(home_ / rel) << "x";
    }
    bool present(std::string_view key) const {
        return program_present(*find_program(key), home_) == PlaceState::Present;
    }
    fs::path home_;
};

TEST_F(PresenceTest, NothingDetectedInAnEmptyHome) {
    EXPECT_TRUE(detect_sources(home_).empty());
}

TEST_F(PresenceTest, EachProgramByItsPathInCardOrder) {
    touch("Music/iTunes/iTunes Music Library.xml");
    touch("Library/Pioneer/rekordbox/master.db");
    fs::create_directories(home_ / "Music/_Serato_");
    touch("Music/djay/djay Media Library.djayMediaLibrary/MediaLibrary.db");
    EXPECT_EQ(detect_sources(home_),
              (std::vector<std::string>{"djay", "serato", "rekordbox", "itunes"}));
}

TEST_F(PresenceTest, SeratoFourLibraryAloneCountsForSerato) {
    touch("Library/Application Support/Serato/Library/master.sqlite");
    EXPECT_EQ(detect_sources(home_), std::vector<std::string>{"serato"});
    // Its folder alone is not enough: Serato 4 has not made its library there yet.
    fs::remove(home_ / "Library/Application Support/Serato/Library/master.sqlite");
    EXPECT_FALSE(present("serato"));
}

TEST_F(PresenceTest, MusicLibraryPackageAloneCountsForItunes) {
    fs::create_directories(home_ / "Music/Music/Music Library.musiclibrary");
    EXPECT_EQ(detect_sources(home_), std::vector<std::string>{"itunes"});
}

TEST_F(PresenceTest, TraktorByAVersionFolderHoldingACollection) {
    fs::create_directories(home_ / "Documents/Native Instruments/Traktor 3.10.1/History");
    touch("Documents/Native Instruments/Traktor Audio 2/settings.xml");
    EXPECT_FALSE(present("traktor")) << "folders without collection.nml";
    touch("Documents/Native Instruments/Traktor/collection.nml");
    EXPECT_EQ(detect_sources(home_), std::vector<std::string>{"traktor"});
}

TEST_F(PresenceTest, EngineByEitherLibraryDatabase) {
    fs::create_directories(home_ / "Music/Engine Library/Database2");
    EXPECT_FALSE(present("engine"));  // the folders alone: Engine made no library there yet
    for (const char* db : {"Music/Engine Library/Database2/m.db", "Music/Engine Library/m.db"}) {
        touch(db);
        EXPECT_EQ(detect_sources(home_), std::vector<std::string>{"engine"}) << db;
        fs::remove(home_ / db);
    }
}

TEST_F(PresenceTest, BrokenLinkIsNotPresent) {
    fs::create_directories(home_ / "Music");
    fs::create_symlink(home_ / "nowhere", home_ / "Music/_Serato_");
    EXPECT_FALSE(present("serato"));
}

}  // namespace
}  // namespace vorlo
