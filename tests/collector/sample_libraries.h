#pragma once
// A small library of each program of the table, naming given files in its tracks, a playlist and
// a session, each path in the form the program itself stores. Tests that must cover every program
// (the privacy test) go through this list: a program added to the table without a sample library
// here fails those tests until it has one.

#include <filesystem>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "../../tools/gen_engine.h"
#include "../../tools/gen_serato_files.h"
#include "core/locations.h"
#include "djay/djay_library_builder.h"
#include "itunes/itunes_test_support.h"
#include "scanners/djay/library.h"

namespace vorlo::test {

// The files a sample library names: a path of this machine (absolute, POSIX) and one of a library
// made on Windows.
struct SampleFiles {
    std::string posix;    // "/Users/…/a.mp3"
    std::string windows;  // "C:\Users\…\b.mp3"
};

using SampleWriter = void (*)(const std::filesystem::path& home, const SampleFiles& files);

struct SampleLibrary {
    std::string_view key;
    SampleWriter write;
};

namespace sample_detail {

// "%" escapes of a path as programs write file URLs: unreserved ASCII and "/" stay.
inline std::string url_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    serato_gen::write_file(path, text);
}

inline std::string xml_escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else out.push_back(c);
    }
    return out;
}

// Serato: the home library's paths without the leading "/", a crate, a session file with the
// whole paths.
inline void serato(const std::filesystem::path& home, const SampleFiles& f) {
    namespace sg = serato_gen;
    const std::filesystem::path folder = home / locations::SERATO_DB;
    const std::string relative = f.posix.substr(1);
    sg::write_file(folder / "database V2", sg::version_chunk("2.0/Serato Scratch LIVE Database") +
                                               sg::database_track(relative, 0) +
                                               sg::database_track(f.windows, 1));
    sg::write_file(folder / "Subcrates" / "Crate.crate", sg::crate_file({relative, f.windows}));
    sg::write_file(folder / "History" / "Sessions" / "1.session",
                   sg::version_chunk("2.0/Serato Scratch LIVE Review") +
                       sg::session_entry(1, f.posix, 1600000000u) +
                       sg::session_entry(2, f.windows, 1600000240u));
}

// djay: a file URL of each, a playlist and a history session playing both.
inline void djay(const std::filesystem::path& home, const SampleFiles& f) {
    djay_test::LibraryBuilder b(djay::library_path(home));
    const std::string urls[] = {"file://" + url_path(f.posix), "file://" + f.windows};
    const std::string playlist = djay_test::hex_key(1, 13);
    b.add("mediaItemPlaylists", playlist, djay_test::playlist_blob(playlist, "Playlist"));
    for (std::uint64_t i = 0; i < 2; ++i) {
        const std::string k = djay_test::hex_key(i);
        b.add("mediaItems", k, djay_test::media_item_blob(k, {}));
        djay_test::Location l;
        l.uuid = k;
        l.title_id = {k, "Title " + std::to_string(i), "Artist", 200.0, true};
        l.urls = {urls[i]};
        b.add("localMediaItemLocations", k, djay_test::location_blob(l));
        const std::string item = djay_test::hex_key(i, 17);
        b.add("mediaItemPlaylistItems", item, djay_test::playlist_item_blob(item, playlist, k));
        djay_test::HistoryEntry e;
        e.uuid = djay_test::hex_key(i, 11);
        e.title_id = l.title_id;
        e.start_2001 = 700000000.0 + 240.0 * static_cast<double>(i);
        b.add("historySessionItems", e.uuid, djay_test::history_blob(e));
    }
}

// rekordbox: its XML export, with file URLs and a playlist naming its members by TrackID.
inline void rekordbox(const std::filesystem::path& home, const SampleFiles& f) {
    std::string windows_url = f.windows;
    for (char& c : windows_url)
        if (c == '\\') c = '/';
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n"
        "<COLLECTION Entries=\"2\">\n"
        "<TRACK TrackID=\"1\" Name=\"A\" Location=\"file://localhost" +
        xml_escape(url_path(f.posix)) +
        "\"/>\n<TRACK TrackID=\"2\" Name=\"B\" Location=\"file://localhost/" +
        xml_escape(url_path(windows_url)) +
        "\"/>\n</COLLECTION>\n<PLAYLISTS><NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">"
        "<NODE Name=\"Playlist\" Type=\"1\" KeyType=\"0\" Entries=\"2\">"
        "<TRACK Key=\"1\"/><TRACK Key=\"2\"/></NODE></NODE></PLAYLISTS>\n</DJ_PLAYLISTS>\n";
    write_text(home / locations::XML_CANDIDATES[0], doc);
}

// iTunes / Music: the library export with file URLs, and a playlist.
inline void itunes(const std::filesystem::path& home, const SampleFiles& f) {
    std::string windows_url = f.windows;
    for (char& c : windows_url)
        if (c == '\\') c = '/';
    const std::string tracks =
        itunes::test::track_xml(1, itunes::test::location_xml("file://" + url_path(f.posix))) +
        itunes::test::track_xml(
            2, itunes::test::location_xml("file://localhost/" + url_path(windows_url)));
    write_text(home / locations::kItunesXmlCandidates[1],
               itunes::test::library_xml(
                   tracks, itunes::test::playlist_xml(
                               "<key>Name</key><string>Playlist</string>", {1, 2})));
}

// Traktor: a collection whose entries name their volume, folder ("/:" separated) and file, a
// playlist keyed by those, and a history file playing both.
inline void traktor(const std::filesystem::path& home, const SampleFiles& f) {
    struct Place {
        std::string volume, dir, file;
    };
    const auto place_of = [](std::string_view path, std::string volume, char separator) {
        const std::size_t last = path.rfind(separator);
        const std::size_t first = path.find(separator);
        std::string dir = "/:";
        std::string_view inside = path.substr(first + 1, last - first - 1);
        for (std::size_t start = 0; start <= inside.size();) {
            const std::size_t end = std::min(inside.find(separator, start), inside.size());
            dir += std::string(inside.substr(start, end - start)) + "/:";
            start = end + 1;
        }
        return Place{std::move(volume), dir, std::string(path.substr(last + 1))};
    };
    const Place places[] = {place_of(f.posix, "Macintosh HD", '/'),
                            place_of(f.windows, "C:", '\\')};
    std::string entries, members, plays;
    int i = 0;
    for (const Place& p : places) {
        const std::string key = p.volume + p.dir + p.file;
        entries += "<ENTRY TITLE=\"T" + std::to_string(i) + "\"><LOCATION DIR=\"" + xml_escape(p.dir) +
                   "\" FILE=\"" + xml_escape(p.file) + "\" VOLUME=\"" + p.volume +
                   "\"></LOCATION></ENTRY>\n";
        members += "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" + xml_escape(key) +
                   "\"></PRIMARYKEY></ENTRY>";
        plays += "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" + xml_escape(key) +
                 "\"></PRIMARYKEY><EXTENDEDDATA PLAYEDPUBLIC=\"1\" STARTDATE=\"" +
                 std::to_string(2024 * 65536 + 5 * 256 + 1) + "\" STARTTIME=\"" +
                 std::to_string(72000 + 240 * i) + "\"></EXTENDEDDATA></ENTRY>";
        ++i;
    }
    const auto nml = [](const std::string& collection, const std::string& playlist) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
               "<NML VERSION=\"19\"><HEAD PROGRAM=\"Traktor\"></HEAD>\n<COLLECTION>" +
               collection +
               "</COLLECTION>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES>" +
               playlist + "</SUBNODES></NODE></PLAYLISTS>\n</NML>\n";
    };
    const std::filesystem::path folder = home / "Documents" / "Native Instruments" / "Traktor 3.4.0";
    write_text(folder / "collection.nml",
               nml(entries, "<NODE TYPE=\"PLAYLIST\" NAME=\"Playlist\"><PLAYLIST TYPE=\"LIST\">" +
                                members + "</PLAYLIST></NODE>"));
    write_text(folder / "History" / "history_2024y05m01d_20h00m00s.nml",
               nml(entries, "<NODE TYPE=\"PLAYLIST\" NAME=\"HISTORY\"><PLAYLIST TYPE=\"PROTOCOL\">" +
                                plays + "</PLAYLIST></NODE>"));
}

// VirtualDJ: its database (a home database names files as stored), a list and a history file.
inline void virtualdj(const std::filesystem::path& home, const SampleFiles& f) {
    const std::filesystem::path folder = home / locations::kVirtualDjHomes[0];
    std::string songs, members, plays;
    int i = 0;
    for (const std::string& path : {f.posix, f.windows}) {
        songs += "<Song FilePath=\"" + xml_escape(path) + "\" FileSize=\"1000\">\r\n"
                 "<Tags Author=\"Artist\" Title=\"T" + std::to_string(i) + "\" />\r\n"
                 "<Poi Pos=\"1.0\" Num=\"1\" Type=\"cue\" />\r\n</Song>\r\n";
        members += "<song path=\"" + xml_escape(path) + "\" idx=\"" + std::to_string(i) + "\" />\r\n";
        plays += "#EXTVDJ:<lastplaytime>" + std::to_string(1700000000 + 240 * i) +
                 "</lastplaytime><artist>Artist</artist><title>T" + std::to_string(i) +
                 "</title>\r\n" + path + "\r\n";
        ++i;
    }
    write_text(folder / "database.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VirtualDJ_Database "
               "Version=\"2026\">\r\n" + songs + "</VirtualDJ_Database>\r\n");
    write_text(folder / "MyLists" / "List.vdjfolder",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VirtualFolder>\r\n" + members +
                   "</VirtualFolder>\r\n");
    write_text(folder / "History" / "2024-05-01.m3u", "#EXTM3U\r\n" + plays);
}

// Engine DJ: a generated library whose two tracks (and their copies in the history database)
// name the files.
inline void engine(const std::filesystem::path& home, const SampleFiles& f) {
    engine_gen::write_library(home, {.tracks = 2, .playlists = 1, .tracks_per_playlist = 2,
                                     .sessions = 1, .plays_per_session = 2});
    const std::filesystem::path folder = engine_gen::library_folder(home) / "Database2";
    for (const char* db : {"m.db", "hm.db"}) {
        engine_gen::Db d(folder / db, /*replace=*/false);
        sqlite3_stmt* update = d.prepare("UPDATE Track SET path = ?2 WHERE id = ?1");
        int id = 1;
        for (const std::string& path : {f.posix, f.windows}) {
            sqlite3_bind_int(update, 1, id++);
            engine_gen::bind_text(update, 2, path);
            d.step(update);
        }
    }
}

}  // namespace sample_detail

inline const std::vector<SampleLibrary>& sample_libraries() {
    static const std::vector<SampleLibrary> list = {
        {"djay", &sample_detail::djay},
        {"serato", &sample_detail::serato},
        {"rekordbox", &sample_detail::rekordbox},
        {"itunes", &sample_detail::itunes},
        {"traktor", &sample_detail::traktor},
        {"virtualdj", &sample_detail::virtualdj},
        {"engine", &sample_detail::engine},
    };
    return list;
}

}  // namespace vorlo::test
