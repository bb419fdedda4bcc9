#pragma once
// The track identifier, the join key of the whole bundle: a track's record, the playlists and
// crates that list it and the session entries that played it all carry the same identifier, in
// every program's result, when they name the same file.
//
// The identifier is the first 16 lowercase hex digits of the SHA-256 digest of the file's
// absolute path as macOS names it, in Unicode NFC. Each reader brings the path its program stores
// to that form first, with the helpers below:
//   - file URLs (file://localhost/… and file:///…): the percent-decoded path (path_of_file_url),
//     a Windows drive's from its letter;
//   - paths relative to a volume, drive or library root: joined to that root (path_under);
//   - absolute paths: as stored.
// Windows-form paths (libraries made on Windows) and locations that are not files (streaming
// URIs, title tokens) are hashed as stored. Whatever the form, the text is brought to NFC first:
// macOS file systems treat the composed and decomposed forms of a name as one name, and programs
// store either.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlo {

// An identifier as its 64 bits (the digest's first 8 bytes, big-endian): what a reader keeps in
// its tables, where two locations are one file exactly when their identifiers are equal.
struct TrackId {
    std::uint64_t bits = 0;

    // The 16 hex digits the bundle carries.
    std::string text() const;
    friend bool operator==(const TrackId&, const TrackId&) = default;
};

// The identifier of a location: SHA-256 of its NFC form (text that is not valid UTF-8 is hashed
// as it is). Every identifier of the bundle is made here.
TrackId track_id_of(std::string_view location);
inline std::string hash_path(std::string_view location) {
    return track_id_of(location).text();
}

// Whether `text` begins with "file:" (any letter case).
bool is_file_url(std::string_view text);

// The absolute path of a file URL: the scheme and an empty or "localhost" host dropped, the rest
// percent-decoded ("file://localhost/Users/a%20b.mp3" and "file:///Users/a%20b.mp3" both give
// "/Users/a b.mp3"). A file on a Windows drive is named from its letter
// ("file://localhost/C:/a.mp3" gives "C:/a.mp3", as a library made on Windows stores it). A URL
// with another host keeps it ("file://server/x" gives "//server/x"); a text that is not a file
// URL is returned unchanged.
std::string path_of_file_url(std::string_view url);

// `relative` joined to `root` with exactly one "/" between them ("/Volumes/MUSIC" and
// "DnB/x.mp3", or "/Volumes/MUSIC/" and "/DnB/x.mp3", give "/Volumes/MUSIC/DnB/x.mp3"); an empty
// root gives "/" + relative.
std::string path_under(std::string_view root, std::string_view relative);

}  // namespace vorlo
