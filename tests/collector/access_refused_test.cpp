// Every program of the table with its library's place refused by the system, as macOS refuses
// Music, Documents and removable drives to a program the user has not allowed: its result names
// the place and the setting where access is granted, through its scan and through a whole run,
// and is never taken for a missing library. Each program's place is that of its sample library
// (sample_libraries.h): the folder holding all its files, or each of those files.
//
// File modes do not bind the superuser: these tests skip as root, and .ci/run runs them again as
// an unprivileged user (gtest filter AccessRefused*), where none may skip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collector/collection_run.h"
#include "collector/programs.h"
#include "collector/sample_libraries.h"
#include "core/json_writer.h"
#include "core/locations.h"
#include "core/source_result.h"
#include "test_support.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;

#define VORLO_SKIP_AS_ROOT()                                                                \
    do {                                                                                    \
        if (::geteuid() == 0)                                                               \
            GTEST_SKIP() << "must run unprivileged: file modes never refuse the superuser " \
                            "(.ci/run runs AccessRefused* as nobody)";                      \
    } while (0)

const test::SampleFiles kFiles = {"/Users/dj/Music/a.mp3", "C:\\Users\\dj\\Music\\b.mp3"};

const std::string kInstallLine = "doivent être installés";
const std::string kSetting =
    "Réglages Système \u2192 Confidentialité et sécurité \u2192 Accès complet au disque";

// Makes `path` unreadable (mode 000) for the object's life; its mode comes back afterwards, so
// that the temporary home can be removed.
class Unreadable {
  public:
    explicit Unreadable(fs::path path) : path_(std::move(path)) {
        struct stat st {};
        EXPECT_EQ(::stat(path_.c_str(), &st), 0) << path_;
        mode_ = st.st_mode & 07777;
        EXPECT_EQ(::chmod(path_.c_str(), 0), 0) << path_;
    }
    ~Unreadable() { ::chmod(path_.c_str(), mode_); }
    Unreadable(const Unreadable&) = delete;
    Unreadable& operator=(const Unreadable&) = delete;

  private:
    fs::path path_;
    mode_t mode_ = 0700;
};

const test::SampleLibrary& sample_of(std::string_view key) {
    for (const test::SampleLibrary& s : test::sample_libraries())
        if (s.key == key) return s;
    ADD_FAILURE() << key << " has no sample library in sample_libraries.h";
    return test::sample_libraries().front();
}

// What a program's sample library writes: its files, relative to the home folder, and the
// deepest folder holding them all.
struct Layout {
    std::vector<fs::path> files;
    fs::path folder;
};

Layout layout_of(std::string_view key) {
    test::TempDir home;
    sample_of(key).write(home.path(), kFiles);
    Layout layout;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(home.path())) {
        if (!e.is_regular_file()) continue;
        const fs::path file = fs::relative(e.path(), home.path());
        layout.files.push_back(file);
        const fs::path parent = file.parent_path();
        if (layout.files.size() == 1) {
            layout.folder = parent;
            continue;
        }
        fs::path common;
        auto a = layout.folder.begin();
        for (auto b = parent.begin(); a != layout.folder.end() && b != parent.end() && *a == *b;
             ++a, ++b)
            common /= *a;
        layout.folder = common;
    }
    EXPECT_FALSE(layout.files.empty()) << key;
    EXPECT_FALSE(layout.folder.empty()) << key << ": its files lie right in the home folder";
    return layout;
}

const std::map<std::string, Layout, std::less<>>& layouts() {
    static const std::map<std::string, Layout, std::less<>> all = [] {
        std::map<std::string, Layout, std::less<>> m;
        for (const Program& p : programs())
            m.emplace(std::string(p.key), layout_of(p.key));
        return m;
    }();
    return all;
}

// Whether one of two folders (relative to the home) holds the other.
bool nested(const fs::path& a, const fs::path& b) {
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end() && j != b.end(); ++i, ++j)
        if (*i != *j) return false;
    return true;
}

// How a whole run over `home` reading `keys` ends: its error message, or its success summary.
struct RunEnd {
    bool done = false;
    std::string text;
    std::vector<std::string> found;
    JsonValue bundle;
};

RunEnd run_over(const fs::path& home, const std::vector<std::string>& keys) {
    RunEnvironment environment(test::context_over(home, false));
    environment.upload = [](const std::string&, const std::string&) {};
    RunEnd end;
    RunCallbacks callbacks;
    callbacks.on_done = [&](const JsonValue& bundle, const std::vector<std::string>& found) {
        end.done = true;
        end.found = found;
        end.bundle = bundle;
        end.text = success_summary(bundle, found);
    };
    callbacks.on_error = [&](const std::string& message) { end.text = message; };
    run_scan(false, "", "", keys, callbacks, environment);
    return end;
}

// `text` tells the refusal of a place under `place` (as the user sees it) and the setting, and
// does not ask for the program to be installed.
void expect_refusal_told(const std::string& text, const std::string& place) {
    EXPECT_NE(text.find("Accès refusé à " + place), std::string::npos) << text;
    EXPECT_NE(text.find(kSetting), std::string::npos) << text;
    EXPECT_EQ(text.find(kInstallLine), std::string::npos) << text;
}

// Each program's library made unreadable (its whole folder, or each of its files), with another
// program's library beside it in the same home.
void check_every_program(bool whole_folder) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(std::string(p.key) + (whole_folder ? ": folder refused" : ": files refused"));
        const Layout& mine = layouts().find(p.key)->second;
        // Another program whose library neither holds this one's folder nor lies in it.
        const Program* other = nullptr;
        for (const Program& q : programs()) {
            if (q.key != p.key && !nested(layouts().find(q.key)->second.folder, mine.folder)) {
                other = &q;
                break;
            }
        }
        ASSERT_NE(other, nullptr);
        test::TempDir home;
        sample_of(p.key).write(home.path(), kFiles);
        sample_of(other->key).write(home.path(), kFiles);
        std::vector<std::unique_ptr<Unreadable>> refused;
        if (whole_folder) {
            refused.push_back(std::make_unique<Unreadable>(home.path() / mine.folder));
        } else {
            for (const fs::path& file : mine.files)
                refused.push_back(std::make_unique<Unreadable>(home.path() / file));
        }

        // The program's scan, in an anonymous run: the place under "~".
        RunReport report;
        const ScanResult result = p.scan(test::context_over(home.path(), true, {}, &report));
        const JsonValue* error = result.find("error");
        ASSERT_TRUE(error != nullptr && error->is_text()) << to_json_text(result).value();
        expect_refusal_told(error->as_text(), "~/" + mine.folder.string());
        EXPECT_TRUE(is_access_refused_message(report.unreadable_library_reason(p.key)))
            << report.text();

        // A whole run of this program alone, named: the place in full.
        const std::string place = (home.path() / mine.folder).string();
        expect_refusal_told(run_over(home.path(), {std::string(p.key)}).text, place);

        // With the other program: that one is sent, the refusal follows the warning sign.
        const RunEnd both = run_over(home.path(), {std::string(p.key), std::string(other->key)});
        ASSERT_TRUE(both.done) << both.text;
        EXPECT_NE(std::find(both.found.begin(), both.found.end(), other->key), both.found.end());
        EXPECT_EQ(both.bundle.find("data")->find(other->key)->find("error"), nullptr);
        expect_refusal_told(both.text, place);
        EXPECT_NE(both.text.find("⚠"), std::string::npos);
    }
}

TEST(AccessRefused, EveryProgramTellsItsRefusedFolder) {
    VORLO_SKIP_AS_ROOT();
    check_every_program(true);
}

TEST(AccessRefused, EveryProgramTellsItsRefusedFiles) {
    VORLO_SKIP_AS_ROOT();
    check_every_program(false);
}

// The presence test tells a place that is there, one the system refused, and none apart: each
// fixed place of a program (refused itself, or behind its folder), and its sample library's
// folder refused.
TEST(AccessRefused, PresenceTellsARefusedPlaceFromAMissingOne) {
    VORLO_SKIP_AS_ROOT();
    for (const Program& p : programs()) {
        SCOPED_TRACE(std::string(p.key));
        for (std::string_view place : p.presence) {
            SCOPED_TRACE(std::string(place));
            test::TempDir home;
            const fs::path at = home.path() / place;
            fs::create_directories(at.parent_path());
            serato_gen::write_file(at, "x");
            EXPECT_EQ(program_present(p, home.path()), PlaceState::Present);
            for (const fs::path& refused : {at, at.parent_path()}) {
                Unreadable unreadable(refused);
                EXPECT_EQ(program_present(p, home.path()), PlaceState::Refused) << refused;
                const std::vector<std::string> keys = detect_sources(home.path());
                EXPECT_NE(std::find(keys.begin(), keys.end(), p.key), keys.end());
            }
        }
        test::TempDir home;
        EXPECT_EQ(program_present(p, home.path()), PlaceState::Absent);
        sample_of(p.key).write(home.path(), kFiles);
        if (program_present(p, home.path()) != PlaceState::Present) continue;  // an export alone
        Unreadable unreadable(home.path() / layouts().find(p.key)->second.folder);
        EXPECT_EQ(program_present(p, home.path()), PlaceState::Refused);
    }
}

// A drive whose library folder the system refused is told for that drive, and the home library
// is read as usual; with no other library, the drive's refusal is the result.
TEST(AccessRefused, ARefusedDriveIsToldAndTheHomeLibraryRead) {
    VORLO_SKIP_AS_ROOT();
    const struct {
        const char* key;
        std::string_view drive_folder;
        bool drive_alone_is_read;  // VirtualDJ reads drives only beside a home library
    } cases[] = {
        {"serato", locations::kSeratoDriveFolder, true},
        {"engine", locations::kEngineDriveFolder, true},
        {"virtualdj", locations::kVirtualDjDriveFolder, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Program* program = find_program(c.key);
        ASSERT_NE(program, nullptr);
        test::TempDir home;
        const fs::path drive = home.path() / "Volumes" / "USB" / c.drive_folder;
        fs::create_directories(drive / "Library");
        const std::string shown = "~/Volumes/USB/" + std::string(c.drive_folder);
        Unreadable unreadable(drive);

        const ScanResult alone = program->scan(test::context_over(home.path()));
        if (c.drive_alone_is_read) {
            const JsonValue* error = alone.find("error");
            ASSERT_TRUE(error != nullptr && error->is_text()) << to_json_text(alone).value();
            expect_refusal_told(error->as_text(), shown);
        } else {
            EXPECT_EQ(alone, not_available_result());
        }

        sample_of(c.key).write(home.path(), kFiles);
        RunReport report;
        const ScanResult result = program->scan(test::context_over(home.path(), true, {}, &report));
        EXPECT_EQ(result.find("error"), nullptr) << to_json_text(result).value();
        ASSERT_NE(result.find("track_count"), nullptr);
        EXPECT_EQ(result.find("track_count")->as_integer(), 2);
        EXPECT_NE(report.text().find("Accès refusé à " + shown), std::string::npos)
            << report.text();
    }
}

}  // namespace
}  // namespace vorlo
