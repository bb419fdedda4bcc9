#pragma once
// Where the DJ programs keep their libraries: the one table of places that both the window's
// presence test (identity.h) and the scanners read. Places are relative to the home folder unless
// said otherwise; lists are tried in their order.

#include <array>
#include <string_view>

namespace vorlo::locations {

// Serato: its folder, holding "database V2", the crates and the history.
inline constexpr std::string_view SERATO_DB = "Music/_Serato_";
// In Serato's folder (and in each drive's): the session files, at any depth, and the CSV exports
// of the history.
inline constexpr std::string_view HISTORY_DIR = "History";
inline constexpr std::string_view HISTORY_EXPORT_DIR = "History Export";
// Serato DJ 4: the library database holding the history and the drives it knows; "root.sqlite"
// (the boot drive's library) lies beside it.
inline constexpr std::string_view kSerato4Master =
    "Library/Application Support/Serato/Library/master.sqlite";
// Other drives (each folder directly under the scan context's volumes folder): Serato's folder at
// the drive's root, and Serato DJ 4's library database in it.
inline constexpr std::string_view kSeratoDriveFolder = "_Serato_";
inline constexpr std::string_view kSerato4DriveDatabase = "_Serato_/Library/location.sqlite";

// djay Pro: the media library database.
inline constexpr std::string_view DJAY_DB =
    "Music/djay/djay Media Library.djayMediaLibrary/MediaLibrary.db";

// rekordbox 6/7: the encrypted library database, then the XML export when the database can't be
// used.
inline constexpr std::string_view kRekordboxDatabase = "Library/Pioneer/rekordbox/master.db";
inline constexpr std::array<std::string_view, 4> XML_CANDIDATES = {
    "Music/rekordbox.xml",
    "Music/Pioneer/rekordbox/rekordbox.xml",
    "Documents/rekordbox.xml",
    "Library/Pioneer/rekordbox/rekordbox.xml",
};

// VirtualDJ: its home folder (newer versions, then older ones), each holding database.xml, the
// lists and the history; on other drives, its folder at the drive's root (each folder directly
// under the scan context's volumes folder), holding that drive's database.xml and lists.
inline constexpr std::array<std::string_view, 2> kVirtualDjHomes = {
    "Library/Application Support/VirtualDJ", "Documents/VirtualDJ"};
inline constexpr std::string_view kVirtualDjDatabase = "database.xml";
inline constexpr std::string_view kVirtualDjDriveFolder = "VirtualDJ";

// iTunes / Apple Music: the fixed places of the library export (before the search of Desktop and
// Downloads), and the Music application's own library package.
inline constexpr std::array<std::string_view, 7> kItunesXmlCandidates = {
    "Music/Music/Media/Music/iTunes Music Library.xml",
    "Music/iTunes/iTunes Music Library.xml",
    "Music/iTunes/iTunes Library.xml",
    "Music/Music/iTunes Music Library.xml",
    "Music/Library.xml",
    "Desktop/Library.xml",
    "Downloads/Library.xml",
};
inline constexpr std::array<std::string_view, 2> kMusicLibraryPackages = {
    "Music/Music/Music Library.musiclibrary",
    "Music/Music Library.musiclibrary",
};
// The folders searched for an export that is not at a fixed place, in this order.
inline constexpr std::array<std::string_view, 2> kItunesExportFolders = {"Desktop", "Downloads"};

// The Music application, looked for in each application folder (absolute places, not under the
// home folder).
inline constexpr std::string_view kMusicApp = "Music.app";
inline constexpr std::array<std::string_view, 2> kApplicationFolders = {"/Applications",
                                                                        "/System/Applications"};

// Engine DJ: the library folder in the home's Music folder and at the root of each drive; in it
// Database2/m.db (Engine DJ 2 and later) or m.db (Engine Prime 1.x).
inline constexpr std::string_view kEngineLibraryFolder = "Music/Engine Library";
inline constexpr std::string_view kEngineDriveFolder = "Engine Library";
inline constexpr std::string_view kEngineDatabase = "Music/Engine Library/Database2/m.db";
inline constexpr std::string_view kEnginePrimeDatabase = "Music/Engine Library/m.db";

// What the presence test looks for. Each program is present when one of its places exists; for
// iTunes that is one of the first two export places or a library package.
inline constexpr std::array<std::string_view, 2> kSeratoPresence = {SERATO_DB, kSerato4Master};
inline constexpr std::array<std::string_view, 1> kDjayPresence = {DJAY_DB};
inline constexpr std::array<std::string_view, 1> kRekordboxPresence = {kRekordboxDatabase};
inline constexpr std::array<std::string_view, 2> kEnginePresence = {kEngineDatabase,
                                                                    kEnginePrimeDatabase};
inline constexpr std::array<std::string_view, 2> kVirtualDjPresence = {
    "Library/Application Support/VirtualDJ/database.xml", "Documents/VirtualDJ/database.xml"};
inline constexpr std::array<std::string_view, 4> kItunesPresence = {
    kItunesXmlCandidates[0], kItunesXmlCandidates[1], kMusicLibraryPackages[0],
    kMusicLibraryPackages[1]};

}  // namespace vorlo::locations
