// Every place where the collector looks for a library, holding in turn a named pipe, a socket, a
// link to a device and a link to itself: the command never blocks, never crashes and ends with
// a result or a message. Each case is a run of vorlo-scan over the place's program, and a plain
// run where the presence tests look, each in a child process with a timeout.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "../../tools/gen_collection.h"
#include "../../tools/gen_hostile_files.h"
#include "core/locations.h"
#include "safety/safety_support.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;
namespace sg = serato_gen;
using namespace std::chrono_literals;

const std::string kScan = std::string(VORLO_BINARY_DIR) + "/vorlo-scan";

// A run that ends by itself takes well under a second; a blocked one never ends.
constexpr auto kTimeout = 30s;

struct Place {
    std::string source;              // the program whose place it is
    std::string path;                // under the home folder
    std::vector<std::string> aside;  // moved away meanwhile, so that the place is reached
    // Looked at by the presence tests that choose the sources of a plain run (no --source).
    bool presence = false;
};

// The places of the programs: the table of locations the scanners and the presence tests
// read, and what lies inside or beside them.
std::vector<Place> library_places() {
    namespace loc = locations;
    const std::string serato = std::string(loc::SERATO_DB) + "/";
    const std::string djay(loc::DJAY_DB);
    const std::string master(loc::kRekordboxDatabase);
    const std::string itunes_export(loc::kItunesXmlCandidates[1]);  // where the home has it
    // The export is read only when the database road fails.
    const std::vector<std::string> no_database = {master, master + "-wal"};
    std::vector<Place> places = {
        {"serato", std::string(loc::SERATO_DB), {}, true},
        {"serato", serato + "database V2", {}},
        {"serato", serato + "Subcrates", {}},
        {"serato", serato + "Subcrates/Crate 0.crate", {}},
        {"serato", serato + "SmartCrates", {}},
        {"serato", serato + "SmartCrates/Smart.scrate", {}},
        {"serato", serato + "History", {}},
        {"serato", serato + "History/Sessions", {}},
        {"serato", serato + "History/Sessions/1.session", {}},
        {"serato", serato + "History/0.session", {}},
        {"serato", serato + "History Export", {}},
        {"serato", serato + "History Export/export.csv", {}},
        {"serato", sg::track_path("", 0), {}},  // an audio file database V2 names
        {"djay", "Music/djay", {}},
        {"djay", fs::path(djay).parent_path().string(), {}},
        {"djay", djay, {}, true},
        {"djay", djay + "-wal", {}},
        {"djay", djay + "-shm", {}},
        {"djay", djay + "-journal", {}},
        {"rekordbox", master, {}, true},
        {"rekordbox", master + "-wal", {}},
    };
    // Engine DJ: the 2.x databases, and the 1.x ones once the 2.x library is moved away.
    const std::string engine(loc::kEngineDatabase);
    const std::string engine_history =
        (fs::path(loc::kEngineDatabase).parent_path() / "hm.db").string();
    const std::string prime(loc::kEnginePrimeDatabase);
    const std::string performance = (fs::path(prime).parent_path() / "p.db").string();
    for (const std::string& db : {engine, engine + "-wal", engine_history, engine_history + "-wal"})
        places.push_back({"engine", db, {}, db == engine});
    for (const std::string& db : {prime, prime + "-wal", performance, performance + "-wal"})
        places.push_back({"engine", db, {engine}, db == prime});
    for (std::string_view xml : loc::XML_CANDIDATES)
        places.push_back({"rekordbox", std::string(xml), no_database});
    for (std::string_view xml : loc::kItunesXmlCandidates)
        places.push_back({"itunes", std::string(xml), {itunes_export}, true});
    for (std::string_view package : loc::kMusicLibraryPackages) {
        places.push_back({"itunes", std::string(package), {itunes_export}, true});
        // The library file is read before any export: reached with the export in place.
        places.push_back({"itunes", std::string(package) + "/Library.musicdb", {}, true});
    }
    for (std::string_view folder : loc::kItunesExportFolders)
        places.push_back({"itunes", std::string(folder) + "/Collection.xml", {itunes_export}});
    const std::string traktor = "Documents/Native Instruments/Traktor 3.10.1";
    places.push_back({"traktor", traktor, {}, true});
    places.push_back({"traktor", traktor + "/collection.nml", {}, true});
    places.push_back({"traktor", traktor + "/Traktor Settings.tsi", {}});
    places.push_back({"traktor", traktor + "/History", {}});
    places.push_back({"traktor", traktor + "/History/history_2020y01m01d_04h00m00s.nml", {}});
    // VirtualDJ: either home folder (the other moved aside), what lies in it, and a drive's
    // folder under the volumes folder (home/Volumes in these runs).
    const std::string vdj = std::string(loc::kVirtualDjHomes[0]) + "/";
    const std::string old_vdj = std::string(loc::kVirtualDjHomes[1]) + "/";
    const std::string drive = "Volumes/MUSIC/VirtualDJ/";
    const std::string list = virtualdj_gen::list_name(0) + ".vdjfolder";
    places.push_back({"virtualdj", std::string(loc::kVirtualDjHomes[0]), {}});
    places.push_back({"virtualdj", vdj + "database.xml", {}, true});
    places.push_back({"virtualdj", old_vdj + "database.xml", {vdj + "database.xml"}, true});
    for (const std::string& in :
         {std::string("MyLists"), std::string("MyLists/order"), "MyLists/" + list,
          std::string("History"), "History/" + virtualdj_gen::history_file_name(0),
          std::string("Playlists"), std::string("Folders")})
        places.push_back({"virtualdj", vdj + in, {}});
    for (const std::string& in : {std::string("database.xml"), std::string("MyLists"),
                                  std::string("MyLists/Drive crate.vdjfolder")})
        places.push_back({"virtualdj", drive + in, {}});
    places.push_back({"virtualdj", "Volumes/MUSIC/VirtualDJ", {}});
    return places;
}

struct Kind {
    const char* name;
    std::function<void(const fs::path&)> make;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> k = {
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a socket", [](const fs::path& p) { hostile_gen::make_socket(p); }},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }},
    };
    return k;
}

// A small home holding a library of every program, the places above that are files included (a
// VirtualDJ drive under home/Volumes, the volumes folder of these runs).
void write_home(const fs::path& home) {
    collection_gen::CollectionOptions o;
    o.serato_tracks = 3;
    o.serato_audio_files = 1;
    o.serato_crates = 1;
    o.serato_sessions = 1;
    o.djay_tracks = 3;
    o.djay_playlists = 1;
    o.djay_history_sessions = 1;
    o.djay_items_per_session = 2;
    o.itunes_tracks = 3;
    o.itunes_playlists = 1;
    o.traktor_tracks = 3;
    o.traktor_playlists = 1;
    o.traktor_history_files = 1;
    o.traktor_plays_per_history = 2;
    o.engine_tracks = 3;
    o.engine_playlists = 1;
    o.engine_tracks_per_playlist = 2;
    o.engine_sessions = 1;
    o.engine_plays_per_session = 2;
    o.virtualdj_songs = 3;
    o.virtualdj_lists = 1;
    o.virtualdj_songs_per_list = 2;
    o.virtualdj_history_files = 1;
    o.virtualdj_plays_per_file = 2;
    collection_gen::write_collection(home, o);
    const fs::path rekordbox = home / "Library" / "Pioneer" / "rekordbox";
    fs::create_directories(rekordbox);
    const fs::path data = fs::path(VORLO_SOURCE_DIR) / "tests" / "rekordbox" / "data";
    fs::copy_file(data / "library.db", rekordbox / "master.db");
    fs::copy_file(data / "library.db-wal", rekordbox / "master.db-wal");
    const fs::path serato = home / "Music" / "_Serato_";
    sg::write_file(serato / "SmartCrates" / "Smart.scrate", sg::crate_file({"Music/a.mp3"}));
    const std::string session = sg::version_chunk("2.0/Serato Scratch LIVE Review") +
                                sg::session_entry(1, "/Music/a.mp3", 1700000000u);
    sg::write_file(serato / "History" / "0.session", session);
    sg::write_file(serato / "History Export" / "export.csv", "name,title,artist\na,b,c\n");
}

bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// Puts `kind` at `place` in `home` (what was there, and the place's `aside` paths, moved away),
// runs the command, and puts everything back.
std::vector<safety::Outcome> run_with(const fs::path& home, const fs::path& scratch,
                                      const Place& place, const Kind& kind) {
    std::vector<std::pair<fs::path, fs::path>> moved;
    auto move_aside = [&](const fs::path& p) {
        if (!exists_no_follow(p)) return;
        const fs::path away = p.string() + ".away";
        fs::rename(p, away);
        moved.emplace_back(p, away);
    };
    for (const std::string& a : place.aside)
        move_aside(home / a);
    const fs::path target = home / place.path;
    move_aside(target);
    fs::create_directories(target.parent_path());
    kind.make(target);

    // The place's program, whatever the presence tests say; and a plain run where they look.
    std::vector<safety::Outcome> outcomes;
    std::vector<std::vector<std::string>> commands = {{kScan, "--source", place.source}};
    if (place.presence) commands.push_back({kScan});
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const fs::path out = scratch / std::to_string(i);
        fs::create_directories(out);
        outcomes.push_back(safety::run(
            {.argv = commands[i],
             .env = {{"HOME", home.string()}, {"VORLO_VOLUMES_DIR", (home / "Volumes").string()}},
             .working_dir = {},
             .scratch = out,
             .fd3 = false,
             .timeout = kTimeout}));
    }

    fs::remove(target);
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        fs::rename(it->second, it->first);
    return outcomes;
}

TEST(LibraryPlaces, NothingButAFileAtAnyPlaceBlocksOrBreaksTheRun) {
    safety::TempDir root;
    // One home per kind, so that the kinds of one place run side by side.
    std::vector<fs::path> homes;
    for (std::size_t k = 0; k < kinds().size(); ++k) {
        homes.push_back(root.path / ("home" + std::to_string(k)));
        if (k == 0) {
            write_home(homes[0]);
        } else {
            fs::copy(homes[0], homes[k], fs::copy_options::recursive);
        }
    }
    std::size_t runs = 0, expected_runs = 0;
    for (const Place& place : library_places()) {
        expected_runs += kinds().size() * (place.presence ? 2 : 1);
        std::vector<std::future<std::vector<safety::Outcome>>> running;
        for (std::size_t k = 0; k < kinds().size(); ++k) {
            const fs::path scratch = root.path / ("scratch" + std::to_string(k));
            fs::create_directories(scratch);
            running.push_back(std::async(std::launch::async, [&, k, scratch] {
                return run_with(homes[k], scratch, place, kinds()[k]);
            }));
        }
        for (std::size_t k = 0; k < kinds().size(); ++k) {
            SCOPED_TRACE(kinds()[k].name + std::string(" at ") + place.path);
            for (const safety::Outcome& o : running[k].get()) {
                ++runs;
                EXPECT_FALSE(o.timed_out) << "the run blocks";
                EXPECT_EQ(o.signal, 0) << o.err;
                EXPECT_TRUE(o.status == 0 || o.status == 1) << o.status << "\n" << o.err;
                // A run that fails says why, in a line of its own after the progress lines.
                if (o.status == 1) {
                    EXPECT_FALSE(o.err.empty());
                }
                EXPECT_EQ(o.err.find("bad_alloc"), std::string::npos) << o.err;
            }
        }
    }
    EXPECT_EQ(runs, expected_runs);
}

}  // namespace
}  // namespace vorlo
