#pragma once
// A VirtualDJ library at any scale, in the forms VirtualDJ writes: the home folder
// (Library/Application Support/VirtualDJ) with database.xml (absolute paths and a few streamed
// songs), MyLists/*.vdjfolder with MyLists/order, and History/YYYY-MM-DD.m3u; and a drive under
// the volumes folder with VirtualDJ/database.xml (paths by the drive letter "E:/") and lists of
// the drive's files by their /Volumes/<drive>/ path. CRLF line ends, TAB-indented lists, a
// quarter of the songs analysed (scan values, cues, a loop, a beat grid, automix points), some
// "</Song>" lines followed by a run of spaces as VirtualDJ leaves them.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gen_xml.h"

namespace vorlo::virtualdj_gen {

// A file of the shared part: its absolute path, and when it lies on a drive, its path from the
// drive's root (no leading "/"); its title and artist.
struct SharedSong {
    std::string path, relative, title, artist;
    bool on_drive = false;
};

struct Options {
    int songs = 200;         // in all, home and drive
    int drive_percent = 30;  // of them on the drive
    int lists = 5;
    int songs_per_list = 20;
    int history_files = 2;
    int plays_per_file = 10;
    std::string drive = "MUSIC";  // the drive's folder under the volumes folder
    // Files also in the libraries (the home's database, or the database of their own drive
    // `shared_drive`), in a list "Shared" and played in a history file of their own.
    std::vector<SharedSong> shared;
    std::string shared_drive = "SHARED";
};

struct Summary {
    int home_songs = 0, drive_songs = 0;
    std::uint64_t home_database_bytes = 0, drive_database_bytes = 0;
    std::filesystem::path home_database, drive_database;
};

inline std::filesystem::path home_folder(const std::filesystem::path& home) {
    return home / "Library" / "Application Support" / "VirtualDJ";
}

inline void write_text(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Song i's path as its database stores it, and as lists and the history name it.
inline bool on_drive(const Options& o, int i) {
    return i % 100 < o.drive_percent;
}
inline std::string stored_path(const Options& o, int i) {
    if (i % 97 == 5) return "netsearch://dz" + std::to_string(100000 + i);
    const std::string name = "Artist " + std::to_string(i % 700) + " - Title " + std::to_string(i);
    if (on_drive(o, i)) return "E:/DJ/Crate " + std::to_string(i % 40) + "/" + name + ".mp3";
    return "/Users/dj/Music/Genre " + std::to_string(i % 12) + "/" + name + ".mp3";
}
inline std::string listed_path(const Options& o, int i) {
    const std::string p = stored_path(o, i);
    if (p.starts_with("E:/")) return "/Volumes/" + o.drive + p.substr(2);
    return p;
}

using gen::xml_escaped;

// A shared file as its database stores it: the absolute path in the home's, "E:/" and the path
// from the drive's root in the drive's; and as lists and the history name it (/Volumes/<drive>/…
// for a drive's file).
inline std::string stored_path(const SharedSong& s) {
    return s.on_drive ? "E:/" + s.relative : s.path;
}
inline std::string listed_path(const Options& o, const SharedSong& s) {
    return s.on_drive ? "/Volumes/" + o.shared_drive + "/" + s.relative : s.path;
}

inline std::string song_xml(const SharedSong& s) {
    return " <Song FilePath=\"" + xml_escaped(stored_path(s)) + "\" FileSize=\"5000000\">\r\n" +
           "  <Tags Author=\"" + xml_escaped(s.artist) + "\" Title=\"" + xml_escaped(s.title) +
           "\" />\r\n  <Infos SongLength=\"240.5\" Bitrate=\"320\" />\r\n </Song>\r\n";
}

inline std::string song_xml(const Options& o, int i) {
    const std::string n = std::to_string(i);
    std::string s = " <Song FilePath=\"" + stored_path(o, i) + "\" FileSize=\"" +
                    std::to_string(4000000 + i * 37) + "\">\r\n";
    s += "  <Tags Author=\"Artist " + std::to_string(i % 700) + " &amp; Friends\" Title=\"Title " +
         n + "\" Album=\"Album " + std::to_string(i % 2000) + "\" Genre=\"Genre " +
         std::to_string(i % 12) + "\" Year=\"" + std::to_string(1980 + i % 45) +
         "\" Label=\"Label " + std::to_string(i % 90) + "\" Stars=\"" + std::to_string(i % 6) +
         "\" Flag=\"1\" />\r\n";
    s += "  <Infos SongLength=\"" + std::to_string(180 + i % 240) +
         ".418776\" LastModified=\"1794861223\" FirstSeen=\"1794861168\" Bitrate=\"320\"";
    if (i % 3 == 0) s += " PlayCount=\"" + std::to_string(i % 17) + "\"";
    s += " Cover=\"32\" />\r\n";
    if (i % 4 == 0) {
        s += "  <Scan Version=\"801\" Bpm=\"0.468764\" Phase=\"-0.001066\" AltBpm=\"0.740726\" "
             "Volume=\"1.381903\" Key=\"Am\" AudioSig=\"___r8fBfrP_0AADw8g8PAMsB\" "
             "Flag=\"32768\" />\r\n";
        s += "  <Poi Pos=\"0.023\" Type=\"beatgrid\" />\r\n";
        s += "  <Poi Type=\"automix\" Point=\"realStart\" />\r\n";
        s += "  <Poi Pos=\"179.538866\" Type=\"automix\" Point=\"realEnd\" />\r\n";
        s += "  <Poi Pos=\"6.028934\" Num=\"1\" Type=\"cue\" />\r\n";
        s += "  <Poi Name=\"Drop\" Pos=\"26.189705\" Num=\"2\" Type=\"cue\" Color=\"4294901760\" "
             "/>\r\n";
        s += "  <Poi Pos=\"46.026667\" Num=\"3\" Type=\"cue\" />\r\n";
        s += "  <Poi Pos=\"38.120\" Num=\"4\" Type=\"loop\" Size=\"8.0\" />\r\n";
    }
    s += " </Song>";
    if (i % 50 == 7) s.append(536, ' ');
    s += "\r\n";
    return s;
}

inline std::string database_head() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VirtualDJ_Database "
           "Version=\"2026\">\r\n";
}
inline constexpr std::string_view kDatabaseTail = "</VirtualDJ_Database>\r\n";

inline std::string vdjfolder(const Options& o, int first) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VirtualFolder "
        "noDuplicates=\"no\">\r\n";
    for (int k = 0; k < o.songs_per_list; ++k) {
        const int i = (first + k * 7) % o.songs;
        s += "\t<song path=\"" + listed_path(o, i) + "\" size=\"" +
             std::to_string(4000000 + i * 37) + "\" songlength=\"180.4\" bpm=\"127.996\" " +
             "key=\"Am\" artist=\"Artist " + std::to_string(i % 700) + "\" title=\"Title " +
             std::to_string(i) + "\" idx=\"" + std::to_string(k) + "\" />\r\n";
    }
    return s + "</VirtualFolder>\r\n";
}

// When history file f's session begins, and the file's name (the day it began, UTC).
inline std::int64_t history_start(int f) {
    return 1700000000 + std::int64_t{86400} * 3 * (f + 1);
}
inline std::string history_file_name(int f) {
    const auto when = static_cast<std::time_t>(history_start(f));
    struct tm civil {};
    gmtime_r(&when, &civil);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &civil);
    return std::string(day) + ".m3u";
}

// The name of list l (VirtualDJ shows MyLists/order's order: the reverse of the names').
inline std::string list_name(int l) {
    char name[32];
    std::snprintf(name, sizeof name, "List %04d", l);
    return name;
}

// Writes the library: the home folder under `home`, the drive under `volumes`.
inline Summary write_library(const std::filesystem::path& home,
                             const std::filesystem::path& volumes, const Options& o) {
    Summary sum;
    const std::filesystem::path vdj = home_folder(home);
    sum.home_database = vdj / "database.xml";
    sum.drive_database = volumes / o.drive / "VirtualDJ" / "database.xml";
    std::string home_db = database_head(), drive_db = database_head();
    for (int i = 0; i < o.songs; ++i) {
        if (on_drive(o, i) && i % 97 != 5) {
            drive_db += song_xml(o, i);
            ++sum.drive_songs;
        } else {
            home_db += song_xml(o, i);
            ++sum.home_songs;
        }
    }
    std::string shared_drive_db = database_head();
    bool any_on_drive = false;
    for (const SharedSong& song : o.shared) {
        (song.on_drive ? shared_drive_db : home_db) += song_xml(song);
        any_on_drive = any_on_drive || song.on_drive;
    }
    if (any_on_drive)
        write_text(volumes / o.shared_drive / "VirtualDJ" / "database.xml",
                   shared_drive_db + std::string(kDatabaseTail));
    home_db += kDatabaseTail;
    drive_db += kDatabaseTail;
    sum.home_database_bytes = home_db.size();
    sum.drive_database_bytes = drive_db.size();
    write_text(sum.home_database, home_db);
    write_text(sum.drive_database, drive_db);

    std::string order;
    for (int l = 0; l < o.lists; ++l) {
        const std::string name = list_name(o.lists - 1 - l);
        order += name + "\r\n";
        write_text(vdj / "MyLists" / (name + ".vdjfolder"), vdjfolder(o, l * o.songs_per_list));
    }
    if (!o.shared.empty()) {
        order += "Shared\r\n";
        std::string list =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VirtualFolder "
            "noDuplicates=\"no\">\r\n";
        for (std::size_t k = 0; k < o.shared.size(); ++k)
            list += "\t<song path=\"" + xml_escaped(listed_path(o, o.shared[k])) +
                    "\" size=\"5000000\" songlength=\"240.5\" artist=\"" +
                    xml_escaped(o.shared[k].artist) + "\" title=\"" +
                    xml_escaped(o.shared[k].title) + "\" idx=\"" + std::to_string(k) + "\" />\r\n";
        write_text(vdj / "MyLists" / "Shared.vdjfolder", list + "</VirtualFolder>\r\n");
    }
    write_text(vdj / "MyLists" / "order", order);
    write_text(volumes / o.drive / "VirtualDJ" / "MyLists" / "Drive crate.vdjfolder",
               vdjfolder(o, 0));

    for (int f = 0; f < o.history_files; ++f) {
        const std::int64_t t = history_start(f);
        std::string m3u;
        for (int p = 0; p < o.plays_per_file; ++p) {
            const int i = (f * 31 + p * 13) % o.songs;
            const std::int64_t at = t + p * 210;
            m3u += "#EXTVDJ:<time>" + std::to_string(at / 3600 % 24) + ":00</time><lastplaytime>" +
                   std::to_string(at) + "</lastplaytime>";
            if (p % 5 != 4) {
                m3u += "<filesize>" + std::to_string(4000000 + i * 37) +
                       "</filesize><artist>Artist " + std::to_string(i % 700) +
                       " & Friends</artist><title>Title " + std::to_string(i) + "</title>";
            }
            m3u += "\r\n" + listed_path(o, i) + "\r\n";
        }
        write_text(vdj / "History" / history_file_name(f), m3u);
    }
    if (!o.shared.empty()) {
        // The shared files' history: the day after the others'.
        const std::int64_t t = history_start(o.history_files);
        std::string m3u;
        for (std::size_t k = 0; k < o.shared.size(); ++k) {
            const std::int64_t at = t + static_cast<std::int64_t>(k) * 210;
            m3u += "#EXTVDJ:<time>" + std::to_string(at / 3600 % 24) + ":00</time><lastplaytime>" +
                   std::to_string(at) + "</lastplaytime><artist>" + o.shared[k].artist +
                   "</artist><title>" + o.shared[k].title + "</title>\r\n" +
                   listed_path(o, o.shared[k]) + "\r\n";
        }
        write_text(vdj / "History" / history_file_name(o.history_files), m3u);
    }
    return sum;
}

}  // namespace vorlo::virtualdj_gen
