/*
 * Streams a whole property list to an ostream in one pass and keeps no track in memory: track ids
 * follow from the loop index, so the playlists written later can compute the ids they refer to.
 * One Random, seeded from the options, supplies the drawn values, which makes the order of the
 * draws part of the output. Locations are percent-encoded and then XML-escaped. The summary is
 * counted up as the tracks are written. The stream's state is not tested here, so a caller has to
 * check it afterwards.
 */
#pragma once
// Writes a synthetic iTunes / Music library export (XML property list) shaped like the ones the
// Music application writes: the same header keys, about thirty keys per track written one pair a
// line, percent-encoded file:// locations (some with "localhost", some names in decomposed form),
// a few streams and remote tracks, the master playlist and a distinguished "Music" playlist
// listing every track, then the user playlists. Deterministic for a given seed. Shared files (a
// list of gen_shared_files.h), when given, come after the other tracks, their names decomposed as
// the Music application stores them, and in a playlist of their own.
//
// Shared by the gen_itunes tool, the benchmark and the tests.

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gen_shared_files.h"
#include "gen_xml.h"

namespace vorlo::gen {

// Zero counts are valid: without tracks, the user playlists are still written, each with an empty
// item array.
struct ItunesExportOptions {
    int tracks = 1000;
    int playlists = 10;        // user playlists (the master and "Music" come on top)
    int playlist_items = 100;  // items per user playlist
    // Another seed changes the drawn values but not the ids, nor which tracks are streams or
    // remote, since those depend on the track index alone.
    std::uint32_t seed = 1;
    // Files the DJ keeps in other programs too (none when null): tracks after the others, with
    // file:// locations (one in four file://localhost) of their decomposed paths, and the
    // playlist "Shared" listing them all.
    const shared_gen::SharedFiles* shared = nullptr;
};

// What the written export holds, for checks.
struct ItunesExportSummary {
    // Shared files are counted here too, so with them the three counts add up to more than the
    // `tracks` option.
    int file_tracks = 0;           // tracks with a file:// location
    int url_tracks = 0;            // tracks whose location has another scheme
    int remote_tracks = 0;         // tracks without a location
    std::int64_t total_plays = 0;  // play counts of the tracks that have a location
};

namespace detail {

// A 32-bit xorshift generator. Its whole state is one word, and a copy would replay the same
// draws, so the helpers below take it by reference.
class Random {
  public:
    // The + 1 gives seed 0 the state 1; from a state of 0 the shifts and xors would yield 0 again.
    // The arithmetic wraps at 32 bits.
    explicit Random(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    std::uint32_t next() {
        // Each step works on the result of the one before, so their order matters. From state 1
        // they give 8193, 8193 and 270369.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Takes the remainder in unsigned arithmetic, because a draw can exceed the int range; the
    // result is 0 to n - 1. n must be at least 1, as 0 would divide by zero. A draw of 270369 with
    // n = 16 gives 1.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

  private:
    std::uint32_t state_;
};

// Percent-encodes a path as the Music application does: unreserved ASCII and "/" stay, every
// other byte becomes %XX.
inline std::string url_encode_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : path) {
        // Made unsigned so that bytes from 0x80 up are not negative where char is signed; the
        // shift and mask below then give indexes 0 to 15.
        const auto c = static_cast<unsigned char>(ch);
        // "%" is not among the kept characters, so a literal one becomes %25 and cannot be
        // mistaken for an escape.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
                          c == '~' || c == '\'' || c == '(' || c == ')' || c == '!';
        if (keep) {
            out.push_back(ch);
        } else {
            // Encoding goes byte by byte, so a two-byte UTF-8 character gives two groups: é (C3
            // A9) becomes %C3%A9, a space %20.
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Makes one draw per digit, so each call moves the generator on by 16 steps.
inline std::string hex16(Random& r) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i)
        out.push_back(kHex[r.below(16)]);
    return out;
}

// Years run from 2010 to 2024, and days stop at 28 so that the date exists in February too. The
// text is 20 characters long, well within the buffer.
inline std::string date_text(Random& r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "20%02d-%02d-%02dT%02d:%02d:%02dZ", 10 + r.below(15),
                  1 + r.below(12), 1 + r.below(28), r.below(24), r.below(60), r.below(60));
    return buf;
}

}  // namespace detail

inline ItunesExportSummary write_itunes_export(std::ostream& out,
                                               const ItunesExportOptions& options) {
    // Artists also become folder names in the locations, so an entry must not contain a slash,
    // which url_encode_path would keep as a separator. The same holds for kWords, which supplies
    // album and file names. Changing the length of a table changes the output for a given seed.
    static const std::vector<std::string_view> kArtists = {"Daft Punk",
                                                           "Beyoncé",
                                                           "Motörhead",
                                                           "Sigur Rós",
                                                           "坂本龍一",
                                                           "Ólafur Arnalds",
                                                           "Antonín Dvořák",
                                                           "Röyksopp",
                                                           "Bob & Earl",
                                                           "The Chemical Brothers",
                                                           "Françoise Hardy",
                                                           "Кино",
                                                           "Jean-Michel Jarre",
                                                           "A Tribe Called Quest",
                                                           "Björk",
                                                           "Nina Simone"};
    static const std::vector<std::string_view> kWords = {
        "Night", "Café",   "Été",    "Dance",  "Ünder", "Love",   "Señal",   "Fire", "Tokyo",
        "東京",  "Mañana", "Groove", "Sound",  "Noël",  "Blue",   "Høst",    "Rain", "Øresund",
        "Heart", "Étoile", "Drift",  "Signal", "Ça va", "Zürich", "Morning", "Light"};
    // Genres do not enter a path, so the slash in "Hip-Hop/Rap" is harmless.
    static const std::vector<std::string_view> kGenres = {
        "House", "Techno", "Disco", "Hip-Hop/Rap", "Électronique", "Jazz", "Pop", "Funk & Soul"};
    static const std::vector<std::string_view> kKinds = {"MPEG audio file", "AAC audio file",
                                                         "Apple Lossless audio file"};

    // The one generator for the whole export: adding, removing or moving a draw shifts the values
    // drawn after it.
    detail::Random r(options.seed);
    ItunesExportSummary summary;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Major Version</key><integer>1</integer>\n"
           "\t<key>Minor Version</key><integer>1</integer>\n"
           "\t<key>Date</key><date>2024-05-01T10:00:00Z</date>\n"
           "\t<key>Application Version</key><string>1.4.5.7</string>\n"
           "\t<key>Features</key><integer>5</integer>\n"
           "\t<key>Show Content Ratings</key><true/>\n"
           "\t<key>Library Persistent ID</key><string>"
        << detail::hex16(r) << "</string>\n\t<key>Tracks</key>\n\t<dict>\n";

    const int first_id = 1000;
    for (int t = 0; t < options.tracks; ++t) {
        // Ids go up in steps of two: 1000, 1002, 1004. The playlists repeat this formula, so both
        // places must change together.
        const int id = first_id + 2 * t;
        const std::string artist(
            kArtists[static_cast<std::size_t>(r.below(static_cast<int>(kArtists.size())))]);
        std::string name(
            kWords[static_cast<std::size_t>(r.below(static_cast<int>(kWords.size())))]);
        name += ' ';
        name += kWords[static_cast<std::size_t>(r.below(static_cast<int>(kWords.size())))];
        // The index keeps names distinct even when the same two words are drawn again, and with
        // them the file names.
        name += " " + std::to_string(t);
        std::string album(
            kWords[static_cast<std::size_t>(r.below(static_cast<int>(kWords.size())))]);
        album += " Sessions";
        const std::string_view genre =
            kGenres[static_cast<std::size_t>(r.below(static_cast<int>(kGenres.size())))];
        const int track_number = 1 + r.below(14);
        // One track in four on average gets -1, which means no play count and leaves out the three
        // play keys below. The others get 0 to 199, and a count of 0 is still written.
        const int plays = r.below(4) == 0 ? -1 : r.below(200);

        out << "\t\t<key>" << id << "</key>\n\t\t<dict>\n";
        out << "\t\t\t<key>Track ID</key><integer>" << id << "</integer>\n";
        out << "\t\t\t<key>Size</key><integer>" << 2000000 + r.below(20000000) << "</integer>\n";
        out << "\t\t\t<key>Total Time</key><integer>" << 60000 + r.below(540000) << "</integer>\n";
        out << "\t\t\t<key>Disc Number</key><integer>1</integer>\n";
        out << "\t\t\t<key>Disc Count</key><integer>1</integer>\n";
        out << "\t\t\t<key>Track Number</key><integer>" << track_number << "</integer>\n";
        out << "\t\t\t<key>Track Count</key><integer>14</integer>\n";
        out << "\t\t\t<key>Year</key><integer>" << 1960 + r.below(65) << "</integer>\n";
        // The tempo, 80 to 169, is drawn only for the tracks that get one.
        if (r.below(2) == 0)
            out << "\t\t\t<key>BPM</key><integer>" << 80 + r.below(90) << "</integer>\n";
        out << "\t\t\t<key>Date Modified</key><date>" << detail::date_text(r) << "</date>\n";
        out << "\t\t\t<key>Date Added</key><date>" << detail::date_text(r) << "</date>\n";
        out << "\t\t\t<key>Bit Rate</key><integer>320</integer>\n";
        out << "\t\t\t<key>Sample Rate</key><integer>44100</integer>\n";
        if (plays >= 0) {
            out << "\t\t\t<key>Play Count</key><integer>" << plays << "</integer>\n";
            // The sum reaches at most 3699999999, which is beyond a signed 32-bit int but fits the
            // unsigned type used here.
            out << "\t\t\t<key>Play Date</key><integer>" << 3600000000u + r.next() % 100000000u
                << "</integer>\n";
            out << "\t\t\t<key>Play Date UTC</key><date>" << detail::date_text(r) << "</date>\n";
        }
        if (r.below(3) == 0) {
            // Ratings are multiples of 20, from 0 to 100.
            out << "\t\t\t<key>Rating</key><integer>" << 20 * r.below(6) << "</integer>\n";
        }
        out << "\t\t\t<key>Normalization</key><integer>" << r.below(3000) << "</integer>\n";
        out << "\t\t\t<key>Artwork Count</key><integer>1</integer>\n";
        out << "\t\t\t<key>Persistent ID</key><string>" << detail::hex16(r) << "</string>\n";

        // Every 97th track is remote and every 50th a stream; remote wins when both match, first
        // at t = 4849. With the default 1000 tracks that makes 10 remote, 20 stream and 970 file
        // tracks.
        const bool remote = t % 97 == 96;
        const bool stream = !remote && t % 50 == 49;
        out << "\t\t\t<key>Track Type</key><string>"
            << (remote   ? "Remote"
                : stream ? "URL"
                         : "File")
            << "</string>\n";
        if (!remote && !stream) {
            out << "\t\t\t<key>File Folder Count</key><integer>5</integer>\n";
            out << "\t\t\t<key>Library Folder Count</key><integer>1</integer>\n";
        }
        // The tables hold raw ampersands, as in "Bob & Earl" and "Funk & Soul", which XML text
        // does not allow, hence the escaping of these fields.
        out << "\t\t\t<key>Name</key><string>" << xml_escaped(name) << "</string>\n";
        out << "\t\t\t<key>Artist</key><string>" << xml_escaped(artist) << "</string>\n";
        out << "\t\t\t<key>Album Artist</key><string>" << xml_escaped(artist) << "</string>\n";
        out << "\t\t\t<key>Album</key><string>" << xml_escaped(album) << "</string>\n";
        out << "\t\t\t<key>Genre</key><string>" << xml_escaped(genre) << "</string>\n";
        out << "\t\t\t<key>Kind</key><string>"
            << kKinds[static_cast<std::size_t>(r.below(static_cast<int>(kKinds.size())))]
            << "</string>\n";
        out << "\t\t\t<key>Sort Name</key><string>" << xml_escaped(name) << "</string>\n";
        if (stream) {
            out << "\t\t\t<key>Location</key><string>http://radio.example.com/stream/" << id
                << ".mp3</string>\n";
            ++summary.url_tracks;
        } else if (!remote) {
            std::string file = std::to_string(track_number) + " " + name;
            // Only the file name gets this suffix, so it differs from the Name key. In the
            // location the suffix reads %20e%CC%81.
            if (t % 7 == 3) file += " e\xCC\x81";  // a decomposed é, as HFS+ stores names
            file += ".mp3";
            const std::string path =
                "/Users/dj/Music/Music/Media.localized/Music/" + artist + "/" + album + "/" + file;
            out << "\t\t\t<key>Location</key><string>"
                << (t % 10 == 5 ? "file://localhost" : "file://")
                << xml_escaped(detail::url_encode_path(path)) << "</string>\n";
            ++summary.file_tracks;
        } else {
            ++summary.remote_tracks;
        }
        out << "\t\t</dict>\n";
        // The test skips both the -1 of tracks without a count and remote tracks, whose Play Count
        // is in the file but not in the total. Streams do count.
        if (plays > 0 && !remote) summary.total_plays += plays;
    }
    // The shared files: their ids follow the others'; no random draw, so that the rest of the
    // export is the same with them or without.
    const int shared_first_id = first_id + 2 * options.tracks;
    // A null pointer and an empty list both give 0, which leaves out the shared tracks and their
    // playlist. The list is read through the pointer, so it must stay alive until this function
    // returns.
    const int shared_count =
        options.shared != nullptr ? static_cast<int>(options.shared->files.size()) : 0;
    for (int k = 0; k < shared_count; ++k) {
        const shared_gen::SharedFile& f = options.shared->files[static_cast<std::size_t>(k)];
        // With 1000 tracks the others end at id 2998 and the shared ones start at 3000.
        const int id = shared_first_id + 2 * k;
        char persistent[17];
        // Five fixed characters and eleven hex digits make the usual 16, plus the terminator: k =
        // 26 gives 5A4ED0000000001A.
        std::snprintf(persistent, sizeof persistent, "5A4ED%011X", static_cast<unsigned>(k));
        out << "\t\t<key>" << id << "</key>\n\t\t<dict>\n";
        out << "\t\t\t<key>Track ID</key><integer>" << id << "</integer>\n";
        out << "\t\t\t<key>Size</key><integer>" << 4000000 + 1000 * k << "</integer>\n";
        out << "\t\t\t<key>Total Time</key><integer>302400</integer>\n";
        out << "\t\t\t<key>BPM</key><integer>122</integer>\n";
        out << "\t\t\t<key>Date Added</key><date>2023-11-14T22:13:20Z</date>\n";
        out << "\t\t\t<key>Bit Rate</key><integer>320</integer>\n";
        out << "\t\t\t<key>Sample Rate</key><integer>44100</integer>\n";
        out << "\t\t\t<key>Persistent ID</key><string>" << persistent << "</string>\n";
        out << "\t\t\t<key>Track Type</key><string>File</string>\n";
        out << "\t\t\t<key>Name</key><string>" << xml_escaped(f.title) << "</string>\n";
        out << "\t\t\t<key>Artist</key><string>" << xml_escaped(f.artist) << "</string>\n";
        out << "\t\t\t<key>Genre</key><string>House</string>\n";
        out << "\t\t\t<key>Kind</key><string>MPEG audio file</string>\n";
        out << "\t\t\t<key>Location</key><string>" << (k % 4 == 3 ? "file://localhost" : "file://")
            << xml_escaped(detail::url_encode_path(f.decomposed())) << "</string>\n";
        out << "\t\t</dict>\n";
        ++summary.file_tracks;
    }
    out << "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n";

    const auto item = [](std::ostream& o, int id) {
        o << "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" << id
          << "</integer>\n\t\t\t\t</dict>\n";
    };
    // Lists the ids in the order the tracks were written, each once, for both the master and the
    // "Music" playlist. It makes no draws.
    auto all_items = [&](std::ostream& o) {
        o << "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
        for (int t = 0; t < options.tracks; ++t)
            item(o, first_id + 2 * t);
        for (int k = 0; k < shared_count; ++k)
            item(o, shared_first_id + 2 * k);
        o << "\t\t\t</array>\n";
    };
    // Playlist IDs are 1 for the master, 2 for "Music" and 10 onwards for the user playlists, so
    // the ranges do not meet.
    out << "\t\t<dict>\n\t\t\t<key>Master</key><true/>\n"
           "\t\t\t<key>Playlist ID</key><integer>1</integer>\n"
           "\t\t\t<key>Playlist Persistent ID</key><string>"
        << detail::hex16(r)
        << "</string>\n\t\t\t<key>All Items</key><true/>\n"
           "\t\t\t<key>Visible</key><false/>\n\t\t\t<key>Name</key><string>Library</string>\n";
    all_items(out);
    out << "\t\t</dict>\n";
    out << "\t\t<dict>\n\t\t\t<key>Name</key><string>Music</string>\n"
           "\t\t\t<key>Playlist ID</key><integer>2</integer>\n"
           "\t\t\t<key>Playlist Persistent ID</key><string>"
        << detail::hex16(r)
        << "</string>\n\t\t\t<key>Distinguished Kind</key><integer>4</integer>\n"
           "\t\t\t<key>Music</key><true/>\n\t\t\t<key>All Items</key><true/>\n";
    all_items(out);
    out << "\t\t</dict>\n";
    for (int p = 0; p < options.playlists; ++p) {
        // The word is picked by index, not drawn, and the number keeps names distinct: playlist 0
        // is "Set Night 0" and, with 26 words, playlist 26 is "Set Night 26".
        out << "\t\t<dict>\n\t\t\t<key>Name</key><string>"
            << xml_escaped(std::string("Set ") +
                           std::string(kWords[static_cast<std::size_t>(p) % kWords.size()]) + " " +
                           std::to_string(p))
            << "</string>\n\t\t\t<key>Description</key><string></string>\n"
               "\t\t\t<key>Playlist ID</key><integer>"
            << 10 + p << "</integer>\n\t\t\t<key>Playlist Persistent ID</key><string>"
            << detail::hex16(r)
            << "</string>\n\t\t\t<key>All Items</key><true/>\n"
               "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
        // The test on tracks keeps below() from being called with 0. Items are drawn
        // independently, so a playlist can hold a track twice; streams and remote tracks can
        // appear, shared files cannot.
        for (int i = 0; i < options.playlist_items && options.tracks > 0; ++i) {
            out << "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>"
                << first_id + 2 * r.below(options.tracks) << "</integer>\n\t\t\t\t</dict>\n";
        }
        out << "\t\t\t</array>\n\t\t</dict>\n";
    }
    // Takes the ID after the last user playlist, 20 when there are 10 of them.
    if (shared_count > 0) {
        out << "\t\t<dict>\n\t\t\t<key>Name</key><string>Shared</string>\n"
               "\t\t\t<key>Description</key><string></string>\n"
               "\t\t\t<key>Playlist ID</key><integer>"
            << 10 + options.playlists
            << "</integer>\n\t\t\t<key>Playlist Persistent ID</key><string>5A4ED00000000000"
               "</string>\n\t\t\t<key>All Items</key><true/>\n"
               "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
        for (int k = 0; k < shared_count; ++k)
            item(out, shared_first_id + 2 * k);
        out << "\t\t\t</array>\n\t\t</dict>\n";
    }
    // The generated file locations lie under this folder, so the path built for them above has to
    // change along with it.
    out << "\t</array>\n\t<key>Music Folder</key>"
           "<string>file:///Users/dj/Music/Music/Media.localized/</string>\n</dict>\n</plist>\n";
    return summary;
}

}  // namespace vorlo::gen
