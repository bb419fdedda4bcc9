// Writes the seed corpora under fuzz/corpus/ from the project's file builders (no outside files).
// Build and run from the project root:
//   g++ -std=c++20 -I src -I . fuzz/make_seeds.cpp -o /tmp/make_seeds $(pkg-config --libs
//   libplist-2.0 zlib libcrypto) /tmp/make_seeds fuzz/corpus
#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/djay/tsaf_writer.h"
#include "tools/gen_itunes.h"
#include "tools/gen_musicdb.h"
#include "tools/gen_serato_files.h"
#include "tools/gen_traktor.h"

namespace fs = std::filesystem;
namespace sg = vorlo::serato_gen;
namespace dj = vorlo::djay_test;

namespace {

// Builds sample inputs in memory with the project's generators and writes them as
// root/target/name, where target is a fuzz program's name without its fuzz_ prefix. main assigns
// root first and seed reads it on each call, so nothing may be seeded before that. The Traktor
// inputs take a detour: they are generated as files in a temporary home and read back. A second
// run overwrites files of the same name and leaves others in the corpus alone.
fs::path root;

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path dir = root / target;
    fs::create_directories(dir);
    // Binary mode and the explicit size keep the bytes exact: no newline translation, and zero
    // bytes do not end the data.
    std::ofstream(dir / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Parses the XML into a libplist node tree and serialises that tree as a binary plist. XML that
// gives no node returns an empty string, which seed would write as an empty file.
std::string binary_plist(const std::string& xml) {
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
    if (node == nullptr) return {};
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    // The copy must come before the frees, and it needs the length because a binary plist can
    // contain zero bytes. The buffer and the node tree are separate libplist allocations, each
    // released by its own call.
    std::string out(bin, length);
    plist_to_bin_free(bin);
    plist_free(node);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    root = argc > 1 ? argv[1] : "fuzz/corpus";

    // Serato: database V2, crates, session files, otrk bodies.
    std::string database = sg::version_chunk("2.0/Serato Scratch LIVE Database");
    for (std::size_t i = 0; i < 3; ++i)
        database += sg::database_track("Music/t" + std::to_string(i) + ".mp3", i);
    // The uply value passes its length, 4, because a string built from the bare literal would stop
    // at the first zero byte and be empty.
    database += sg::otrk({{"ptrk", "Music/b.mp3"},
                          {"tbpm", "128.00"},
                          {"tbit", "320.0kbps"},
                          {"tlen", "1:02:03.50"},
                          {"uply", std::string("\0\0\0\x05", 4)}});
    seed("serato_database", "database", database);
    seed("serato_chunks", "database", database);
    // Covers a plain path, one with a non-ASCII letter and an empty one.
    const std::string crate = sg::crate_file({"Music/a.mp3", "Music/é.mp3", ""});
    seed("serato_crate", "crate", crate);
    seed("serato_chunks", "crate", crate);
    // Dropping 8 bytes removes the chunk's four-byte tag and four-byte length. The otrk target
    // passes its input straight to parse_otrk, which expects the body alone.
    seed("serato_otrk", "track", sg::database_track("Music/a.mp3", 7).substr(8));
    // Number forms unlike those above: a padded exponent (12.5e1 is 125) and a length without
    // hours.
    seed("serato_otrk", "numbers",
         sg::otrk({{"ptrk", "x"}, {"tbpm", " 12.5e1 "}, {"tlen", "03:59.99"}}).substr(8));
    std::string session = sg::version_chunk("1.0/Serato Scratch LIVE Review");
    session += sg::chunk("osrt", sg::adat_field(1, sg::be32(1)));
    session += sg::session_entry(1, "/Music/a.mp3", 1700000000);
    session += sg::session_entry(2, "Music/b.flac", 1700000300);
    // Repeats the first entry's arguments, so the session holds a duplicate with another play, 300
    // seconds later, in between.
    session += sg::session_entry(1, "/Music/a.mp3", 1700000000);
    seed("serato_session", "session", session);
    // Stored with the session seeds because that target gives its input to both the session and
    // the CSV reader. The first data row fills only the name column, with a date; the second
    // leaves it empty and fills the times.
    seed("serato_session", "export.csv",
         "name,start time,end time,playtime,deck,notes,artist,title,album\n"
         "2023-01-01,,,,,,,,\n,00:01:02,00:04:00,03:00,1,,Artist,Title,Album\n");
    seed("serato_chunks", "session", session);

    // Markers2 and ID3v2.
    const std::string payload = sg::markers2_payload(3, 2);
    const std::string object = sg::markers2_object(payload);
    seed("serato_markers2", "object", object);
    // The target walks its input both as it comes and after Base64 decoding, so the wrapped object
    // and the bare payload are both useful starts.
    seed("serato_markers2", "payload", payload);
    const std::string geob = sg::geob_data("Serato Markers2", object);
    // ID3v2.2 has three-letter frame ids, hence GEO and TT2 here and GEOB and TIT2 in the later
    // versions.
    seed("serato_id3", "v22", sg::id3_tag(2, {{"TT2", sg::text_frame_data("t")}, {"GEO", geob}}));
    seed("serato_id3", "v23_unsync",
         sg::id3_tag(3, {{"APIC", sg::apic_data(64)}, {"GEOB", geob}}, 20, 0x80));
    seed("serato_id3", "v24_ext",
         sg::id3_tag(4, {{"TIT2", sg::text_frame_data("t")}, {"GEOB", geob}}, 0, 0, true));
    // Here the frame's own data is unsynchronised, which ID3v2.4 allows frame by frame.
    seed("serato_id3", "v24_frame_unsync",
         sg::id3_tag(4, {sg::Id3Frame{"GEOB", sg::unsynchronise(geob), 0, 0x03}}));
    // ID3v2.4 frame sizes normally carry seven bits per byte, so 128 is 00 00 01 00, while as a
    // plain integer it is 00 00 00 80.
    seed("serato_id3", "v24_plain_size",
         sg::id3_tag(4, {sg::Id3Frame{"GEOB", geob, 0, 0, true}}) + sg::fake_audio(1));

    // djay records and bookmarks.
    dj::Location l;
    // Both ids have 32 hex digits, the token length the djay target insists on. The blobs below
    // reuse them, so the records refer to one another.
    l.uuid = "0123456789abcdef0123456789abcdef";
    l.title_id = {"fedcba9876543210fedcba9876543210", "Titre", "Artiste", 215.5, false};
    // The same path as the bookmark below, but percent-encoded: %20 here is a literal space there.
    l.urls = {"file:///Users/dj/Music/a%20b.mp3"};
    l.bookmark = {"Users", "dj", "Music", "a b.mp3"};
    l.album = "Album";
    l.genre = "House";
    l.year = "2020";
    seed("djay_tsaf", "location", dj::location_blob(l));
    seed("djay_tsaf", "analyzed", dj::analyzed_blob(l.uuid, 124.0, 3));
    seed("djay_tsaf", "userdata", dj::userdata_blob(l.uuid, 9));
    seed("djay_tsaf", "media_item", dj::media_item_blob(l.uuid, {l.title_id.uuid}));
    seed("djay_tsaf", "artist", dj::artist_blob(l.uuid, "Artiste"));
    seed("djay_tsaf", "history", dj::history_blob(l.uuid, l.title_id.uuid));
    seed("djay_tsaf", "playlist", dj::playlist_blob(l.uuid, "Liste"));
    seed("djay_tsaf", "playlist_item", dj::playlist_item_blob(l.uuid, l.title_id.uuid, l.uuid));
    seed("djay_bookmark", "bookmark", dj::bookmark_bytes({"Users", "dj", "Music", "é.mp3"}));

    // Property lists.
    std::ostringstream xml;
    vorlo::gen::write_itunes_export(xml,
                                    {.tracks = 4, .playlists = 1, .playlist_items = 3, .seed = 5});
    seed("itunes_plist_xml", "export", xml.str());
    seed("itunes_plist_binary", "export", binary_plist(xml.str()));
    // One value of several plist kinds, including the lowest signed 64-bit integer and a real with
    // an exponent (1.5e3 is 1500).
    const std::string small =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>i</key><integer>-9223372036854775808</integer><key>r</key><real>1.5e3</real>"
        "<key>d</key><date>2020-01-01T00:00:00Z</date><key>b</key><data>AAEC</data>"
        "<key>t</key><true/><key>a</key><array><string>x</string><false/></array></dict></plist>\n";
    seed("itunes_plist_xml", "kinds", small);
    seed("itunes_plist_binary", "kinds", binary_plist(small));

    // The Music library file: a small library's payload (sections) and whole file, in the
    // framings of the releases (64-bit section lengths, the newer member blocks).
    namespace md = vorlo::gen::musicdb;
    // The four seeds below share this library, so they differ only in framing and options.
    const md::Library library =
        md::make_library({.tracks = 3, .playlists = 1, .playlist_items = 2, .seed = 3});
    seed("musicdb_sections", "library", md::payload(library));
    seed(
        "musicdb_sections", "long_lengths",
        md::payload(library, {.long_lengths = true, .new_members = true, .unknown_section = true}));
    seed("musicdb_file", "library", md::library_file(library));
    seed("musicdb_file", "playlist_header_324",
         md::library_file(library, {.playlist_header = 324}));
    // Traktor: a collection (entries with cue points, playlists in a folder) and a history file,
    // as the generator writes them into a home.
    {
        const fs::path home = fs::temp_directory_path() / "vorlo-traktor-seeds";
        vorlo::traktor_gen::Options t;
        t.tracks = 3;
        t.playlists = 1;
        t.items_per_playlist = 2;
        t.history_files = 1;
        t.plays_per_history = 2;
        vorlo::traktor_gen::write_home(home, t);
        const fs::path folder = vorlo::traktor_gen::folder_path(home, t);
        // Reads a file whole and unchanged. A path that cannot be opened gives an empty string, so
        // the names below must match what write_home produces.
        auto slurp = [](const fs::path& p) {
            std::ifstream in(p, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            return s.str();
        };
        seed("traktor_nml", "collection", slurp(folder / "collection.nml"));
        seed("traktor_nml", "history",
             slurp(folder / "History" / "history_2020y01m01d_04h00m00s.nml"));
        // Must follow both slurp calls, which read from this folder; the seeds are already copied
        // into the corpus.
        fs::remove_all(home);
    }

    return 0;
}
