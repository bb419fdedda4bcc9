// Giant, sparse and foreign files at each library place: every reader refuses them with a reason
// before reading them whole (the time and memory this takes are measured by
// bench_giant_inputs). Sparse files are made with ftruncate and take no disk space.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../tools/gen_hostile_files.h"
#include "../../tools/gen_serato_files.h"
#include "core/input_limits.h"
#include "scanners/itunes/itunes.h"
#include "scanners/rekordbox/library_database.h"
#include "scanners/rekordbox/xml_export.h"
#include "scanners/serato/serato.h"
#include "scanners/traktor/traktor.h"
#include "scanners/virtualdj/virtualdj.h"
#include "test_support.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;
namespace hg = hostile_gen;
namespace sg = serato_gen;
namespace limits = input_limits;

constexpr std::uint64_t kGiant = (std::uint64_t{2} << 30) + 1;

// What a reader made of the file, as one text: its failure's description, its result's error,
// or "read" when it took the file.
using Reader = std::function<std::string(const fs::path& home)>;

std::string outcome(const std::function<JsonValue()>& scan) {
    try {
        const JsonValue r = scan();
        if (const JsonValue* e = r.find("error"); e != nullptr && e->is_text()) return e->as_text();
        return "read";
    } catch (const std::exception& e) {
        return e.what();
    }
}

const std::string kDatabaseHead = sg::version_chunk("2.0/Serato Scratch LIVE Database");
const std::string kXmlHead =
    "\xEF\xBB\xBF  \n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS>";

TEST(GiantInputs, EachReaderRefusesWithAReasonBeforeReadingWhole) {
    const Reader serato = [](const fs::path& home) {
        return outcome([&] { return serato::scan(test::context_over(home)); });
    };
    const Reader rekordbox_database = [](const fs::path& home) {
        try {
            (void)rekordbox::LibraryDatabase::open(rekordbox::library_database_path(home),
                                                   rekordbox::library_passphrase());
            return std::string("read");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    const Reader rekordbox_xml = [](const fs::path& home) {
        return outcome([&] { return rekordbox::scan_xml(test::context_over(home)); });
    };
    const Reader itunes = [](const fs::path& home) {
        return outcome([&] { return itunes::scan(test::context_over(home)); });
    };
    const Reader traktor = [](const fs::path& home) {
        return outcome([&] { return traktor::scan(test::context_over(home)); });
    };
    const Reader virtualdj = [](const fs::path& home) {
        return outcome([&] { return virtualdj::scan(test::context_over(home)); });
    };

    const std::string db = "Music/_Serato_/database V2";
    const std::string master = "Library/Pioneer/rekordbox/master.db";
    const std::string xml = "Music/rekordbox.xml";
    const std::string itunes_xml = "Music/iTunes/iTunes Music Library.xml";
    const std::string nml = "Documents/Native Instruments/Traktor 3.10.1/collection.nml";
    const std::string nml_head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
        "<NML VERSION=\"19\"><COLLECTION>";
    const std::string vdj = "Library/Application Support/VirtualDJ/database.xml";
    const std::string kVdjHead =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VirtualDJ_Database Version=\"2026\">\r\n";
    struct Case {
        const char* name;
        std::string place;
        std::function<void(const fs::path&)> make;
        Reader read;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"database V2 of 2 GiB", db,
         [&](const fs::path& p) { hg::write_sparse(p, kDatabaseHead, kGiant); }, serato,
         "la limite pour « base database V2 de Serato » est de 2048 Mo"},
        {"database V2 with a hole", db,
         [&](const fs::path& p) { hg::write_sparse(p, kDatabaseHead, 1 << 20); }, serato,
         "fichier creux"},
        {"empty database V2", db, [](const fs::path& p) { sg::write_file(p, ""); }, serato,
         "fichier vide"},
        {"database V2 of random bytes", db,
         [](const fs::path& p) {
             sg::write_file(p, std::string("\x8f\x00\x13\xfe\x55\x02\x00\x01", 8));
         },
         serato, "ne commence pas par un en-tête de bloc Serato"},
        {"master.db of 4 GiB and a page", master,
         [](const fs::path& p) {
             hg::write_sparse(p, std::string(4096, 'k'),
                              limits::kRekordboxDatabase.max_bytes + 4096);
         },
         rekordbox_database, "la limite pour « base master.db de rekordbox » est de 4096 Mo"},
        {"master.db with a hole", master,
         [](const fs::path& p) { hg::write_sparse(p, std::string(4096, 'k'), 1 << 20); },
         rekordbox_database, "fichier creux"},
        {"master.db not of whole pages", master,
         [](const fs::path& p) { sg::write_file(p, std::string(5000, 'k')); }, rekordbox_database,
         "sa taille (5000 octets) n'est pas un nombre entier de pages de 4096 octets"},
        {"master.db whose first page fails its check", master,
         [](const fs::path& p) { sg::write_file(p, std::string(8192, 'k')); }, rekordbox_database,
         "la page 1 ne passe pas le contrôle d'authenticité"},
        {"rekordbox.xml of 2 GiB", xml,
         [&](const fs::path& p) { hg::write_sparse(p, kXmlHead, kGiant); }, rekordbox_xml,
         "la limite pour « export XML de rekordbox » est de 2048 Mo"},
        {"rekordbox.xml with a hole", xml,
         [&](const fs::path& p) { hg::write_sparse(p, kXmlHead, 1 << 20); }, rekordbox_xml,
         "fichier creux"},
        {"rekordbox.xml that is not XML", xml,
         [](const fs::path& p) { sg::write_file(p, "\n\t DJ_PLAYLISTS"); }, rekordbox_xml,
         "ne commence pas par « < » comme un document XML (octet 44 à la position 3)"},
        {"iTunes export of 2 GiB", itunes_xml,
         [&](const fs::path& p) { hg::write_sparse(p, kXmlHead, kGiant); }, itunes,
         "la limite pour « export de la bibliothèque iTunes / Musique » est de 2048 Mo"},
        {"iTunes export with a hole", itunes_xml,
         [&](const fs::path& p) { hg::write_sparse(p, kXmlHead, 1 << 20); }, itunes,
         "fichier creux"},
        {"iTunes export of zeros", itunes_xml,
         [](const fs::path& p) { sg::write_file(p, std::string(100, '\0')); }, itunes,
         "rien que des blancs ou des octets nuls"},
        {"collection.nml of 2 GiB with holes", nml,
         [&](const fs::path& p) { hg::write_sparse(p, nml_head, kGiant); }, traktor,
         "fichier creux"},
        {"collection.nml of 4 GiB and a byte", nml,
         [&](const fs::path& p) {
             hg::write_sparse(p, nml_head, limits::kTraktorCollection.max_bytes + 1);
         },
         traktor, "la limite pour « collection Traktor (collection.nml) » est de 4096 Mo"},
        {"collection.nml that is not NML", nml,
         [](const fs::path& p) { sg::write_file(p, "<?plist?>"); }, traktor,
         "ne commence ni par une déclaration XML ni par « <NML »"},
        {"VirtualDJ database of 2 GiB", vdj,
         [&](const fs::path& p) { hg::write_sparse(p, kVdjHead, kGiant); }, virtualdj,
         "la limite pour « base database.xml de VirtualDJ » est de 1024 Mo"},
        {"VirtualDJ database with a hole", vdj,
         [&](const fs::path& p) { hg::write_sparse(p, kVdjHead, 1 << 20); }, virtualdj,
         "fichier creux"},
        {"VirtualDJ database of zeros", vdj,
         [](const fs::path& p) { sg::write_file(p, std::string(100, '\0')); }, virtualdj,
         "rien que des blancs ou des octets nuls"},
        {"VirtualDJ database of another program", vdj,
         [](const fs::path& p) { sg::write_file(p, "<?xml version=\"1.0\"?><DJ_PLAYLISTS/>"); },
         virtualdj, "pas une base VirtualDJ (élément racine « DJ_PLAYLISTS »)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        c.make(home.path() / c.place);
        const std::string got = c.read(home.path());
        EXPECT_NE(got.find(c.reason), std::string::npos) << got;
        // The reason names the file.
        EXPECT_NE(got.find(fs::path(c.place).filename().string()), std::string::npos) << got;
    }
}

// What begins as its format does is still read: the first-bytes checks refuse only what can never
// be a library file.
TEST(GiantInputs, WhatBeginsRightIsStillRead) {
    test::TempDir home;
    sg::write_file(home.path() / "Music" / "rekordbox.xml",
                   "\xEF\xBB\xBF\r\n<DJ_PLAYLISTS><COLLECTION/></DJ_PLAYLISTS>");
    const JsonValue r = rekordbox::scan_xml(test::context_over(home.path()));
    EXPECT_EQ(r.find("error"), nullptr);
    EXPECT_EQ(*r.find("track_count"), JsonValue(0));
}

// Crates, smart crates, session files and History Exports that are giant, sparse or of another
// kind are left out; the others are read.
TEST(GiantInputs, SeratoFilesBesideTheDatabaseAreLeftOut) {
    test::TempDir home;
    const fs::path serato = home.path() / "Music" / "_Serato_";
    sg::write_file(serato / "database V2", kDatabaseHead);
    sg::write_file(serato / "Subcrates" / "Good.crate", sg::crate_file({"Music/a.mp3"}));
    hg::write_sparse(serato / "Subcrates" / "Giant.crate", kDatabaseHead, kGiant);
    hg::write_sparse(serato / "SmartCrates" / "Holed.scrate", kDatabaseHead, 1 << 20);
    sg::write_file(serato / "SmartCrates" / "Text.scrate", "not a crate at all");
    const std::string session = sg::version_chunk("2.0/Serato Scratch LIVE Review") +
                                sg::session_entry(1, "/Music/a.mp3", 1700000000u);
    sg::write_file(serato / "History" / "Sessions" / "1.session", session);
    hg::write_sparse(serato / "History" / "Sessions" / "2.session", session, kGiant);
    sg::write_file(serato / "History Export" / "good.csv", "name,title\na.mp3,A\n");
    hg::write_sparse(serato / "History Export" / "holed.csv", "name,title\na.mp3,A\n", 1 << 20);
    sg::write_file(serato / "History Export" / "binary.csv", std::string("\0\0\0\x01", 4));

    RunReport report;
    const JsonValue r = serato::scan(test::context_over(home.path(), true, {}, &report));
    const JsonValue::Array& playlists = r.find("playlists")->as_array();
    ASSERT_EQ(playlists.size(), 1u);
    EXPECT_EQ(*playlists[0].find("name"), JsonValue("Good"));
    EXPECT_EQ(*r.find("session_count"), JsonValue(2));
    const JsonValue::Array& sessions = r.find("sessions")->as_array();
    EXPECT_EQ(*sessions[0].find("session_file"), JsonValue("1.session"));
    EXPECT_EQ(*sessions[1].find("session_file"), JsonValue("good.csv"));
    // Each file left out counts in the run report, the first ones with their reasons.
    EXPECT_EQ(report.count("serato", "files that could not be read"), 6) << report.text();
    const std::string text = report.text();
    for (const char* part : {"Giant.crate", "trop volumineux", "Holed.scrate", "fichier creux",
                             "Text.scrate", "ne commence pas par un en-tête de bloc Serato"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

// VirtualDJ's lists, history files and drive databases that are giant, sparse or of another kind
// are left out; the others are read.
TEST(GiantInputs, VirtualDjFilesBesideTheHomeDatabaseAreLeftOut) {
    test::TempDir home;
    const fs::path vdj = home.path() / "Library" / "Application Support" / "VirtualDJ";
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VirtualDJ_Database Version=\"2026\">\r\n";
    sg::write_file(vdj / "database.xml",
                   head + " <Song FilePath=\"/m/a.mp3\" />\r\n</VirtualDJ_Database>\r\n");
    const std::string list = "<VirtualFolder><song path=\"/m/a.mp3\" idx=\"0\"/></VirtualFolder>";
    sg::write_file(vdj / "MyLists" / "Good.vdjfolder", list);
    hg::write_sparse(vdj / "MyLists" / "Giant.vdjfolder", list, kGiant);
    hg::write_sparse(vdj / "Playlists" / "Holed.m3u", "/m/a.mp3\n", 1 << 20);
    const std::string play = "#EXTVDJ:<lastplaytime>1700000000</lastplaytime>\n/m/a.mp3\n";
    sg::write_file(vdj / "History" / "2023-11-14.m3u", play);
    hg::write_sparse(vdj / "History" / "2023-11-15.m3u", play, kGiant);
    hg::write_sparse(home.path() / "Volumes" / "MUSIC" / "VirtualDJ" / "database.xml", head,
                     kGiant);

    RunReport report;
    const JsonValue r = virtualdj::scan(test::context_over(home.path(), true, {}, &report));
    EXPECT_EQ(r.find("error"), nullptr);
    EXPECT_EQ(*r.find("track_count"), JsonValue(1));
    const JsonValue::Array& playlists = r.find("playlists")->as_array();
    ASSERT_EQ(playlists.size(), 1u);
    EXPECT_EQ(*playlists[0].find("name"), JsonValue("Good"));
    EXPECT_EQ(*r.find("session_count"), JsonValue(1));
    EXPECT_EQ(report.count("virtualdj", "files that could not be read"), 4) << report.text();
    const std::string text = report.text();
    for (const char* part :
         {"2023-11-15.m3u", "database.xml", "Giant.vdjfolder", "trop volumineux"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

}  // namespace
}  // namespace vorlo
