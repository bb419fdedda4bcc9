#pragma once
// A Traktor home at any scale: Documents/Native Instruments/Traktor 3.10.1/ with collection.nml
// (entries shaped like Traktor 3's, about 1.5 KB each with their fingerprint, tags, tempo, key and
// cue points), user playlists in a folder, and History/history_*.nml files of plays, each with the
// snapshot entries of the tracks it played. Written as Traktor writes them: no indentation, no
// self-closing tags, "/:" separators, only &amp; and &quot; escaped.
//
// Every track lies on the start-up disk ("Macintosh HD"): its path is track_path(i), the path its
// identifier is the hash of when the volumes folder has the start-up disk's link.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gen_xml.h"

namespace vorlo::traktor_gen {

// A file of the shared part as Traktor locates it: VOLUME ("Macintosh HD" for the start-up disk,
// else the drive's name), DIR as a plain path from the volume's root ("/Users/dj/Music/", with
// its ending "/"), FILE.
struct SharedEntry {
    std::string volume, dir, file, title, artist;
};

struct Options {
    int tracks = 200;
    int playlists = 5;
    int items_per_playlist = 20;
    int history_files = 2;
    int plays_per_history = 25;
    std::string folder = "Traktor 3.10.1";
    // Files also in the collection, in a playlist "Shared" and played in a history file of
    // their own.
    std::vector<SharedEntry> shared;
};

inline constexpr const char* kVolume = "Macintosh HD";

// Track i's folder and file name; one folder a hundred tracks, every seventh name not ASCII.
inline std::string track_dir(int i) {
    return "/Users/dj/Music/Traktor Library/Crate " + std::to_string(i / 100) + "/";
}
inline std::string track_file(int i) {
    return (i % 7 == 3 ? "Caf\xC3\xA9 & Co " : "Track ") + std::to_string(i) + ".mp3";
}
// The track's path on the start-up disk.
inline std::string track_path(int i) {
    return track_dir(i) + track_file(i);
}

// "/Users/dj/" as DIR writes it: "/:Users/:dj/:".
inline std::string nml_dir(const std::string& dir) {
    std::string out;
    for (const char c : dir) {
        out.push_back(c);
        if (c == '/') out.push_back(':');
    }
    return out;
}

using gen::xml_escaped;

// The PRIMARYKEY of track i: VOLUME + DIR + FILE.
inline std::string primary_key(int i) {
    return xml_escaped(kVolume + nml_dir(track_dir(i)) + track_file(i));
}

// One COLLECTION ENTRY of track i.
inline std::string entry(int i) {
    std::string fingerprint;  // AUDIO_ID: some 400 base64 characters
    std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(i + 1);
    static constexpr char kBase64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int k = 0; k < 400; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        fingerprint.push_back(kBase64[x % 64]);
    }
    const std::string n = std::to_string(i);
    std::string e;
    e.reserve(1600);
    e += "<ENTRY MODIFIED_DATE=\"2020/8/3\" MODIFIED_TIME=\"39166\" AUDIO_ID=\"" + fingerprint +
         "\" TITLE=\"Title " + n + "\" ARTIST=\"Artist " + std::to_string(i % 500) +
         "\"><LOCATION DIR=\"" + xml_escaped(nml_dir(track_dir(i))) + "\" FILE=\"" +
         xml_escaped(track_file(i)) + "\" VOLUME=\"" + kVolume + "\" VOLUMEID=\"" + kVolume +
         "\"></LOCATION>\n<ALBUM TRACK=\"" + std::to_string(i % 12 + 1) + "\" TITLE=\"Album " +
         std::to_string(i / 12) +
         "\"></ALBUM>\n<MODIFICATION_INFO AUTHOR_TYPE=\"user\"></MODIFICATION_INFO>\n"
         "<INFO BITRATE=\"320000\" GENRE=\"House\" LABEL=\"Label " +
         std::to_string(i % 40) +
         "\" COVERARTID=\"074/K4VW1SA32MEAPBY3CH0WC00NUNUC\" PLAYCOUNT=\"" + std::to_string(i % 9) +
         "\" PLAYTIME=\"" + std::to_string(180 + i % 240) + "\" PLAYTIME_FLOAT=\"" +
         std::to_string(180 + i % 240) +
         ".251000\" IMPORT_DATE=\"2019/4/18\" LAST_PLAYED=\"2020/8/3\" RELEASE_DATE=\"" +
         std::to_string(1990 + i % 30) + "/1/1\" RANKING=\"" + std::to_string(i % 6 * 51) +
         "\" FLAGS=\"12\" FILESIZE=\"9000\"></INFO>\n<TEMPO BPM=\"" + std::to_string(118 + i % 12) +
         ".999931\" BPM_QUALITY=\"100.000000\"></TEMPO>\n<LOUDNESS PEAK_DB=\"-0.947989\" "
         "PERCEIVED_DB=\"0.091110\" ANALYZED_DB=\"0.091110\"></LOUDNESS>\n<MUSICAL_KEY VALUE=\"" +
         std::to_string(i % 24) +
         "\"></MUSICAL_KEY>\n<CUE_V2 NAME=\"AutoGrid\" DISPL_ORDER=\"0\" TYPE=\"4\" "
         "START=\"53.484213\" LEN=\"0.000000\" REPEATS=\"-1\" HOTCUE=\"0\"></CUE_V2>\n";
    for (int c = 1; c <= i % 4; ++c) {
        e += "<CUE_V2 NAME=\"n.n.\" DISPL_ORDER=\"0\" TYPE=\"0\" START=\"" +
             std::to_string(c * 30000) + ".5\" LEN=\"0.000000\" REPEATS=\"-1\" HOTCUE=\"" +
             std::to_string(c) + "\"></CUE_V2>\n";
    }
    e += "</ENTRY>\n";
    return e;
}

inline const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<NML VERSION=\"19\"><HEAD "
    "COMPANY=\"www.native-instruments.com\" PROGRAM=\"Traktor\"></HEAD>\n"
    "<MUSICFOLDERS></MUSICFOLDERS>\n";

// The PRIMARYKEY of a shared file: VOLUME + DIR + FILE.
inline std::string primary_key(const SharedEntry& e) {
    return xml_escaped(e.volume + nml_dir(e.dir) + e.file);
}

// The COLLECTION ENTRY of a shared file.
inline std::string entry(const SharedEntry& e) {
    return "<ENTRY MODIFIED_DATE=\"2021/2/1\" MODIFIED_TIME=\"3600\" TITLE=\"" +
           xml_escaped(e.title) + "\" ARTIST=\"" + xml_escaped(e.artist) + "\"><LOCATION DIR=\"" +
           xml_escaped(nml_dir(e.dir)) + "\" FILE=\"" + xml_escaped(e.file) + "\" VOLUME=\"" +
           xml_escaped(e.volume) + "\" VOLUMEID=\"" + xml_escaped(e.volume) +
           "\"></LOCATION>\n<INFO BITRATE=\"320000\" PLAYTIME=\"240\"></INFO>\n</ENTRY>\n";
}

// One playlist node holding the entries of `keys` (PRIMARYKEYs, escaped).
inline void write_playlist_keys(std::ostream& out, const std::string& name, const char* type,
                                const std::vector<std::string>& keys, bool history) {
    out << "<NODE TYPE=\"PLAYLIST\" NAME=\"" << name << "\"><PLAYLIST ENTRIES=\"" << keys.size()
        << "\" TYPE=\"" << type << "\" UUID=\"0f1e2d3c4b5a69788796a5b4c3d2e1f0\">";
    int position = 0;
    for (const std::string& key : keys) {
        out << "<ENTRY><PRIMARYKEY TYPE=\"TRACK\" KEY=\"" << key << "\"></PRIMARYKEY>\n";
        if (history) {
            // Plays every four minutes from 22:00 on 2020-08-03.
            const int start = 22 * 3600 + position % 360 * 240;
            const int day = 3 + start / 86400;
            out << "<EXTENDEDDATA DECK=\"" << position % 2
                << "\" DURATION=\"236.5\" EXTENDEDTYPE=\"HistoryData\" PLAYEDPUBLIC=\"1\" "
                   "STARTDATE=\""
                << (2020 * 65536 + 8 * 256 + day) << "\" STARTTIME=\"" << start % 86400
                << "\"></EXTENDEDDATA>\n";
        }
        out << "</ENTRY>\n";
        ++position;
    }
    out << "</PLAYLIST>\n</NODE>\n";
}

// One playlist node holding `members` track numbers.
template <class Members>
void write_playlist(std::ostream& out, const std::string& name, const char* type,
                    const Members& members, bool history) {
    std::vector<std::string> keys;
    for (const int i : members)
        keys.push_back(primary_key(i));
    write_playlist_keys(out, name, type, keys, history);
}

inline void check(const std::ofstream& out, const std::filesystem::path& p) {
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// The folder of the collection under `home`.
inline std::filesystem::path folder_path(const std::filesystem::path& home, const Options& o) {
    return home / "Documents" / "Native Instruments" / o.folder;
}

// Writes the Traktor folder under `home` (created when missing).
inline void write_home(const std::filesystem::path& home, const Options& o) {
    const std::filesystem::path folder = folder_path(home, o);
    std::filesystem::create_directories(folder / "History");
    {
        const std::filesystem::path p = folder / "collection.nml";
        std::ofstream out(p, std::ios::binary);
        out << kHead << "<COLLECTION ENTRIES=\""
            << static_cast<std::size_t>(o.tracks) + o.shared.size() << "\">";
        for (int i = 0; i < o.tracks; ++i)
            out << entry(i);
        for (const SharedEntry& e : o.shared)
            out << entry(e);
        out << "</COLLECTION>\n<SETS ENTRIES=\"0\"></SETS>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" "
               "NAME=\"$ROOT\"><SUBNODES COUNT=\"3\"><NODE TYPE=\"FOLDER\" NAME=\"Sets\">"
               "<SUBNODES COUNT=\""
            << o.playlists + (o.shared.empty() ? 0 : 1) << "\">";
        for (int p_i = 0; p_i < o.playlists; ++p_i) {
            std::vector<int> members;
            for (int k = 0; k < o.items_per_playlist && o.tracks > 0; ++k)
                members.push_back((p_i * 37 + k * 11) % o.tracks);
            write_playlist(out, "Set " + std::to_string(p_i), "LIST", members, false);
        }
        std::vector<std::string> shared_keys;
        for (const SharedEntry& e : o.shared)
            shared_keys.push_back(primary_key(e));
        if (!o.shared.empty()) write_playlist_keys(out, "Shared", "LIST", shared_keys, false);
        out << "</SUBNODES>\n</NODE>\n";
        const std::vector<int> none;
        write_playlist(out, "_LOOPS", "LIST", none, false);
        write_playlist(out, "_RECORDINGS", "LIST", none, false);
        out << "</SUBNODES>\n</NODE>\n</PLAYLISTS>\n<INDEXING></INDEXING>\n</NML>\n";
        check(out, p);
    }
    for (int h = 0; h < o.history_files && o.tracks > 0; ++h) {
        char name[64];
        std::snprintf(name, sizeof name, "history_%04dy%02dm%02dd_%02dh00m00s.nml", 2020,
                      1 + h / 28 % 12, 1 + h % 28, 4);
        const std::filesystem::path p = folder / "History" / name;
        std::vector<int> plays;
        for (int k = 0; k < o.plays_per_history; ++k)
            plays.push_back((h * 101 + k * 13) % o.tracks);
        std::ofstream out(p, std::ios::binary);
        out << kHead << "<COLLECTION ENTRIES=\"" << plays.size() << "\">";
        for (const int i : plays)
            out << entry(i);
        out << "</COLLECTION>\n<SETS ENTRIES=\"0\"></SETS>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" "
               "NAME=\"$ROOT\"><SUBNODES COUNT=\"1\">";
        write_playlist(out, "HISTORY", "PROTOCOL", plays, true);
        out << "</SUBNODES>\n</NODE>\n</PLAYLISTS>\n</NML>\n";
        check(out, p);
    }
    if (!o.shared.empty()) {
        // The shared files' history: a night of 2021 (the others are of 2020).
        const std::filesystem::path p = folder / "History" / "history_2021y02m01d_22h00m00s.nml";
        std::ofstream out(p, std::ios::binary);
        out << kHead << "<COLLECTION ENTRIES=\"" << o.shared.size() << "\">";
        std::vector<std::string> keys;
        for (const SharedEntry& e : o.shared) {
            out << entry(e);
            keys.push_back(primary_key(e));
        }
        out << "</COLLECTION>\n<SETS ENTRIES=\"0\"></SETS>\n<PLAYLISTS><NODE TYPE=\"FOLDER\" "
               "NAME=\"$ROOT\"><SUBNODES COUNT=\"1\">";
        write_playlist_keys(out, "HISTORY", "PROTOCOL", keys, true);
        out << "</SUBNODES>\n</NODE>\n</PLAYLISTS>\n</NML>\n";
        check(out, p);
    }
}

}  // namespace vorlo::traktor_gen
