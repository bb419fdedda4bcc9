// One file, one id, in every program: a home written by gen_collection with its shared part (files
// every program holds, each storing their paths in its own form), scanned by the seven readers,
// named and anonymous. A shared file must give the id of its absolute path in every program's
// tracks, playlists and sessions; every playlist member and session entry must find its track;
// rekordbox's database and its XML export must give the same ids. Every expectation is made from
// the generator's list of files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../../tools/gen_collection.h"
#include "core/text.h"
#include "core/track_id.h"
#include "safety/safety_support.h"
#include "scanners/djay/djay.h"
#include "scanners/engine/engine.h"
#include "scanners/itunes/itunes.h"
#include "scanners/rekordbox/rekordbox.h"
#include "scanners/rekordbox/xml_export.h"
#include "scanners/serato/serato.h"
#include "scanners/traktor/traktor.h"
#include "scanners/virtualdj/virtualdj.h"
#include "test_support.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;

struct Program {
    const char* key;
    ScanResult (*scan)(const ScanContext&);
    // How many sessions hold each shared file as the generator writes them: Serato's session
    // files and Serato DJ 4's history; one history list in djay and rekordbox, one history file
    // in Traktor and VirtualDJ, one history list of its library (home or drive) in Engine DJ; the
    // Music library keeps none.
    std::size_t sessions_per_file;
};

const Program kPrograms[] = {
    {"serato", &serato::scan, 2},       {"djay", &djay::scan, 1},
    {"rekordbox", &rekordbox::scan, 1}, {"itunes", &itunes::scan, 0},
    {"traktor", &traktor::scan, 1},     {"virtualdj", &virtualdj::scan, 1},
    {"engine", &engine::scan, 1},
};

std::vector<std::string> ids_of(const JsonValue& list) {
    std::vector<std::string> ids;
    for (const JsonValue& v : list.as_array())
        ids.push_back(v.as_text());
    return ids;
}

const JsonValue::Array& array_of(const JsonValue& result, std::string_view key) {
    static const JsonValue kEmpty = JsonValue::array();
    const JsonValue* v = result.find(key);
    return v != nullptr && v->is_array() ? v->as_array() : kEmpty.as_array();
}

std::vector<std::string> track_ids(const JsonValue& result) {
    std::vector<std::string> ids;
    for (const JsonValue& t : array_of(result, "tracks"))
        ids.push_back(t.find("id")->as_text());
    return ids;
}

// What a result says, as lists of ids: its tracks, each playlist's members and each session's
// entries (with the entries' file names).
struct Ids {
    std::vector<std::string> tracks;
    std::vector<std::pair<std::string, std::vector<std::string>>> playlists;  // name, members
    struct Entry {
        std::string id, filename;
    };
    std::vector<std::vector<Entry>> sessions;

    explicit Ids(const JsonValue& result) : tracks(track_ids(result)) {
        for (const JsonValue& p : array_of(result, "playlists"))
            playlists.emplace_back(p.find("name")->as_text(), ids_of(*p.find("track_ids")));
        for (const JsonValue& s : array_of(result, "sessions")) {
            std::vector<Entry>& entries = sessions.emplace_back();
            for (const JsonValue& e : s.find("tracks")->as_array())
                entries.push_back({e.find("id")->as_text(), e.find("filename")->as_text()});
        }
    }
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A home written once for every test here: gen_collection's sizes at a small scale, its volumes
// folder beside it, and the scanners' results named and anonymous.
struct Written {
    safety::TempDir temp;
    fs::path home = temp.path / "Users" / "zoë";
    fs::path volumes = temp.path / "Volumes";
    collection_gen::CollectionOptions options = collection_gen::collection_options(0.02);
    shared_gen::SharedFiles shared;
    std::map<std::string, JsonValue> named, anonymous;
    std::string failure;  // why the home could not be written

    Written() {
        options.volumes = volumes;
        const test::ScopedEnv key("VORLO_REKORDBOX_KEY", std::nullopt);
        try {
            collection_gen::write_collection(home, options);
        } catch (const std::exception& e) {
            failure = e.what();
            return;
        }
        shared = collection_gen::shared_files_of(home, options);
        for (const bool anonymize : {false, true}) {
            ScanContext context = test::context_over(home, anonymize);
            context.volumes = volumes;
            for (const Program& p : kPrograms)
                (anonymize ? anonymous : named)[p.key] = p.scan(context);
        }
    }

    ScanContext context() const {
        ScanContext context = test::context_over(home, true);
        context.volumes = volumes;
        return context;
    }
};

class SharedFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { written = std::make_unique<Written>(); }
    static void TearDownTestSuite() { written.reset(); }
    void SetUp() override {
        ASSERT_TRUE(written->failure.empty()) << written->failure;
        // A few hundred files, some on the drive, some whose names decompose.
        const auto& files = written->shared.files;
        ASSERT_GE(files.size(), 100u);
        ASSERT_TRUE(
            std::any_of(files.begin(), files.end(), [](const auto& f) { return f.on_drive(); }));
        ASSERT_TRUE(std::any_of(files.begin(), files.end(),
                                [](const auto& f) { return f.named_decomposed; }));
    }

    static std::unique_ptr<Written> written;
};

std::unique_ptr<Written> SharedFiles::written;

// The generator keeps each program's own form: the test below would prove nothing if every
// program stored the path the id is made of.
TEST_F(SharedFiles, EachProgramStoresThePathInItsOwnForm) {
    const Written& w = *written;
    const auto& files = w.shared.files;
    const auto accented = std::find_if(files.begin(), files.end(), [](const auto& f) {
        return !f.on_drive() && f.decomposed() != f.path;
    });
    const auto on_drive = std::find_if(files.begin(), files.end(), [](const auto& f) {
        return f.on_drive() && f.decomposed() != f.path;
    });
    ASSERT_NE(accented, files.end());
    ASSERT_NE(on_drive, files.end());
    const auto pfil = [](const std::string& text) {
        return serato_gen::chunk("pfil", serato_gen::utf16be(text));
    };
    const auto file_url = [](const std::string& path) {
        return gen::detail::url_encode_path(path);
    };
    const auto rekordbox_location = [](const std::string& path) {
        std::string location;
        gen_rekordbox::library_detail::append_location(location, path);
        return location;
    };
    const std::string serato_home = read_file(w.home / "Music/_Serato_/database V2");
    const std::string serato_drive =
        read_file(fs::path(w.shared.drive_root) / "_Serato_/database V2");
    const std::string itunes = read_file(collection_gen::itunes_export_path(w.home));
    const std::string rekordbox_xml = read_file(gen_rekordbox::xml_export_path(w.home));
    const fs::path drive(w.shared.drive_root);
    std::string traktor;
    for (const auto& e : fs::directory_iterator(w.home / "Documents/Native Instruments"))
        traktor = read_file(e.path() / "collection.nml");
    const auto traktor_location = [](const std::string& volume, const std::string& from_root) {
        const std::size_t slash = from_root.rfind('/');
        return "DIR=\"" +
               traktor_gen::xml_escaped(traktor_gen::nml_dir(from_root.substr(0, slash + 1))) +
               "\" FILE=\"" + traktor_gen::xml_escaped(from_root.substr(slash + 1)) +
               "\" VOLUME=\"" + volume + "\"";
    };
    const std::string virtualdj_home =
        read_file(virtualdj_gen::home_folder(w.home) / "database.xml");
    const std::string virtualdj_drive = read_file(drive / "VirtualDJ/database.xml");
    const auto file_path = [](const std::string& path) {
        return "FilePath=\"" + virtualdj_gen::xml_escaped(path) + "\"";
    };
    const std::string engine_home =
        read_file(engine_gen::library_folder(w.home) / "Database2/m.db");
    const std::string engine_drive = read_file(drive / "Engine Library/Database2/m.db");
    const std::string home_rest = accented->path.substr(accented->path.find("/Music/Shared/"));
    const struct {
        const char* what;
        const std::string& bytes;
        std::string stored;     // must be there
        std::string not_there;  // the file's path in another form, that must not
    } cases[] = {
        {"Serato home: no leading /", serato_home, pfil(accented->path.substr(1)),
         pfil(accented->path)},
        {"Serato drive: relative to the drive", serato_drive, pfil(on_drive->relative()),
         pfil(on_drive->path.substr(1))},
        {"Music: decomposed", itunes, file_url(accented->decomposed()), file_url(accented->path)},
        {"rekordbox XML: composed URL", rekordbox_xml, rekordbox_location(accented->path),
         rekordbox_location(accented->decomposed())},
        {"Traktor home: the start-up disk's volume", traktor,
         traktor_location("Macintosh HD", accented->path), traktor_location("", accented->path)},
        {"Traktor drive: the drive's volume, DIR from its root", traktor,
         traktor_location("SHARED", "/" + on_drive->relative()),
         traktor_location("Macintosh HD", on_drive->path)},
        {"VirtualDJ home: absolute", virtualdj_home, file_path(accented->path),
         file_path(accented->path.substr(1))},
        {"VirtualDJ drive: by the drive's letter", virtualdj_drive,
         file_path("E:/" + on_drive->relative()), file_path(on_drive->path)},
        {"Engine home: relative to its library", engine_home, ".." + home_rest.substr(6),
         accented->path},
        {"Engine drive: relative to the drive's library", engine_drive,
         "../" + on_drive->relative(), on_drive->path},
    };
    for (const auto& c : cases) {
        EXPECT_NE(c.bytes.find(c.stored), std::string::npos) << c.what;
        EXPECT_EQ(c.bytes.find(c.not_there), std::string::npos) << c.what;
    }
}

// Failures of one kind: how many, and the first few.
struct Misses {
    std::size_t count = 0;
    std::string examples;
    void add(const std::string& what) {
        if (++count <= 3) examples += "\n  " + what;
    }
};

// Each shared file has one id, that of its absolute path, among every program's tracks: one
// track of that id, and every track of its file name has it.
TEST_F(SharedFiles, EachFileHasTheIdOfItsPathInEveryProgram) {
    const Written& w = *written;
    for (const Program& p : kPrograms) {
        for (const bool anonymous : {false, true}) {
            const std::string run = std::string(p.key) + (anonymous ? " anonymous" : " named");
            const JsonValue& result = (anonymous ? w.anonymous : w.named).at(p.key);
            std::multiset<std::string> ids;
            std::map<std::string, std::set<std::string>> ids_by_name;  // NFC file name -> ids
            for (const JsonValue& t : array_of(result, "tracks")) {
                const std::string& id = t.find("id")->as_text();
                ids.insert(id);
                const JsonValue* name = t.find("filename");
                if (anonymous && name != nullptr && name->is_text())
                    ids_by_name[to_nfc(name->as_text())].insert(id);
            }
            Misses not_one, other_ids;
            for (const shared_gen::SharedFile& f : w.shared.files) {
                const std::string id = hash_path(f.path);
                if (ids.count(id) != 1)
                    not_one.add(f.path + ": " + std::to_string(ids.count(id)) + " tracks of id " +
                                id);
                if (!anonymous) continue;
                const std::set<std::string>& of_name = ids_by_name[f.file_name()];
                if (of_name != std::set<std::string>{id})
                    other_ids.add(f.file_name() + ": " + std::to_string(of_name.size()) +
                                  " ids, none or not only " + id);
            }
            EXPECT_EQ(not_one.count, 0u)
                << run << ", of " << w.shared.files.size() << " shared files:" << not_one.examples;
            EXPECT_EQ(other_ids.count, 0u) << run << ", tracks of a shared file's name with "
                                           << "another id:" << other_ids.examples;
        }
    }
}

// Whether a run is anonymous changes file names, never ids.
TEST_F(SharedFiles, IdsAreTheSameInNamedAndAnonymousRuns) {
    const Written& w = *written;
    for (const Program& p : kPrograms) {
        const Ids named(w.named.at(p.key)), anonymous(w.anonymous.at(p.key));
        EXPECT_TRUE(named.tracks == anonymous.tracks) << p.key << ": tracks";
        EXPECT_TRUE(named.playlists == anonymous.playlists) << p.key << ": playlists";
        ASSERT_EQ(named.sessions.size(), anonymous.sessions.size()) << p.key;
        Misses differ;
        for (std::size_t s = 0; s < named.sessions.size(); ++s) {
            ASSERT_EQ(named.sessions[s].size(), anonymous.sessions[s].size()) << p.key;
            for (std::size_t e = 0; e < named.sessions[s].size(); ++e)
                if (named.sessions[s][e].id != anonymous.sessions[s][e].id)
                    differ.add(named.sessions[s][e].filename);
        }
        EXPECT_EQ(differ.count, 0u) << p.key << ": session entries" << differ.examples;
    }
}

// Every playlist member and every session entry naming a file finds its track among its
// program's tracks (entries of titles that are not files, such as djay's streamed titles, are
// told apart in the named run: their location is not a path); and every shared file is in a
// playlist and in as many sessions as the generator put it in.
TEST_F(SharedFiles, PlaylistMembersAndSessionEntriesFindTheirTracks) {
    const Written& w = *written;
    for (const Program& p : kPrograms) {
        std::set<std::string> not_files;
        for (const auto& session : Ids(w.named.at(p.key)).sessions)
            for (const Ids::Entry& e : session)
                if (!e.filename.starts_with("/")) not_files.insert(e.id);
        for (const bool anonymous : {false, true}) {
            const Ids ids((anonymous ? w.anonymous : w.named).at(p.key));
            const std::string run = std::string(p.key) + (anonymous ? " anonymous" : " named");
            const std::set<std::string> tracks(ids.tracks.begin(), ids.tracks.end());
            std::size_t members = 0, entries = 0;
            Misses lost_members, lost_entries, unlisted, unplayed;
            std::set<std::string> listed;
            std::map<std::string, std::size_t> sessions_of;
            for (const auto& [name, list] : ids.playlists) {
                for (const std::string& id : list) {
                    ++members;
                    listed.insert(id);
                    if (!tracks.contains(id)) lost_members.add(name + ": " + id);
                }
            }
            for (const auto& session : ids.sessions) {
                std::set<std::string> in_session;
                for (const Ids::Entry& e : session) {
                    in_session.insert(e.id);
                    if (not_files.contains(e.id)) continue;
                    ++entries;
                    if (!tracks.contains(e.id)) lost_entries.add(e.filename + " (" + e.id + ")");
                }
                for (const std::string& id : in_session)
                    ++sessions_of[id];
            }
            for (const shared_gen::SharedFile& f : w.shared.files) {
                const std::string id = hash_path(f.path);
                if (!listed.contains(id)) unlisted.add(f.path);
                if (sessions_of[id] != p.sessions_per_file)
                    unplayed.add(f.path + ": " + std::to_string(sessions_of[id]) + " sessions");
            }
            EXPECT_GT(members, w.shared.files.size()) << run;
            EXPECT_EQ(lost_members.count, 0u)
                << run << ", of " << members << " playlist members:" << lost_members.examples;
            EXPECT_EQ(lost_entries.count, 0u)
                << run << ", of " << entries << " session entries:" << lost_entries.examples;
            EXPECT_EQ(unlisted.count, 0u)
                << run << ", shared files in no playlist:" << unlisted.examples;
            EXPECT_EQ(unplayed.count, 0u) << run << ", shared files not in " << p.sessions_per_file
                                          << " sessions:" << unplayed.examples;
        }
    }
}

// rekordbox's two roads to one library: its database and the XML export written from it give the
// same tracks' ids and the same members in each playlist.
TEST_F(SharedFiles, RekordboxDatabaseAndXmlExportGiveTheSameIds) {
    const Written& w = *written;
    const JsonValue& database = w.anonymous.at("rekordbox");
    ASSERT_NE(database.find("method"), nullptr);
    ASSERT_EQ(*database.find("method"), JsonValue("db"));
    const JsonValue xml = rekordbox::scan_xml(w.context());
    ASSERT_NE(xml.find("method"), nullptr)
        << (xml.find("error") ? xml.find("error")->as_text() : "");
    ASSERT_EQ(*xml.find("method"), JsonValue("xml"));

    std::vector<std::string> from_database = track_ids(database), from_xml = track_ids(xml);
    std::sort(from_database.begin(), from_database.end());
    std::sort(from_xml.begin(), from_xml.end());
    EXPECT_EQ(from_database.size(), from_xml.size());
    std::vector<std::string> only_one;
    std::set_symmetric_difference(from_database.begin(), from_database.end(), from_xml.begin(),
                                  from_xml.end(), std::back_inserter(only_one));
    EXPECT_TRUE(only_one.empty()) << only_one.size() << " ids given by one road only, such as "
                                  << (only_one.empty() ? "" : only_one.front());

    // The export names a playlist by its folders too ("ROOT/Folder 1/Playlist 3"); the database
    // by its own name.
    std::map<std::string, std::vector<std::string>> xml_lists;
    for (const auto& [name, members] : Ids(xml).playlists)
        xml_lists[name.substr(name.rfind('/') + 1)] = members;
    const Ids db(database);
    ASSERT_FALSE(db.playlists.empty());
    bool saw_shared = false;
    Misses differ;
    for (const auto& [name, members] : db.playlists) {
        saw_shared = saw_shared || name == "Shared";
        const auto xml_list = xml_lists.find(name);
        if (xml_list == xml_lists.end()) {
            differ.add(name + ": not in the export's playlists");
        } else if (xml_list->second != members) {
            differ.add(name + ": " + std::to_string(members.size()) + " members, " +
                       std::to_string(xml_list->second.size()) + " in the export, not the same");
        }
    }
    EXPECT_TRUE(saw_shared);
    EXPECT_EQ(differ.count, 0u) << "of " << db.playlists.size() << " playlists:" << differ.examples;
}

}  // namespace
}  // namespace vorlo
