/*
 * Generates SQL text for a synthetic library, runs it on an in-memory database and turns the
 * resulting page images into files. write_library drives it all: base_rows fills the tables, the
 * first image becomes the main file, and each later transaction is diffed against the image before
 * it to make WAL frames. Rows are computed from their numbers with modular arithmetic, so equal
 * options give equal rows and only the random salts differ between runs. The summary and the XML
 * export are read from the same database after the last transaction, so both describe the state
 * with the WAL applied.
 */
#pragma once
// A rekordbox 6/7 library under a home folder, shaped like a real one, for the whole-collection
// benchmark and the tests:
//   Library/Pioneer/rekordbox/master.db      encrypted library (rekordbox's tables and indexes)
//   Library/Pioneer/rekordbox/master.db-wal  committed transactions on top of it (an import of new
//                                            tracks, a night's play history, edited titles,
//                                            deleted tracks, play counts)
//   Music/rekordbox.xml                      an XML export of the library as the WAL leaves it
// Shared files (a list of gen_shared_files.h), when given, are tracks of the main file with their
// composed paths, in a playlist and in history lists of their own, and so in the export too.
// The library is built with SQLite in memory; each transaction of the WAL is the set of pages it
// changed, encrypted like the main file's pages (tools/gen_rekordbox_cipher.h). Nothing is written
// outside the home folder.

#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gen_rekordbox_cipher.h"
#include "gen_shared_files.h"
#include "gen_xml.h"

namespace vorlo::gen_rekordbox {

// The passphrase of every rekordbox 6/7 library.
inline constexpr std::string_view kLibraryPassphrase =
    "402fd482c38817c35ffa8ffb8c7d93143b749e7d315df7a81732a1ff43608497";

// write_library throws when tracks, playlists or items_per_playlist is below 1. The other counts
// may be 0.
struct LibraryOptions {
    // The deleted rows are those whose number divides by 500, so the default of 200 has none; the
    // WAL transactions later mark others.
    int tracks = 200;   // content rows of the main file (1 in 500 marked deleted)
    // Five give one folder and four lists, since the folder count is playlists / 10 but at least
    // 1. The last list is marked deleted.
    int playlists = 5;  // rows of djmdPlaylist: one in ten a folder, the others lists
    // Items whose list number plus position divides by 41 are stored as deleted, so a list can
    // show fewer than this.
    int items_per_playlist = 20;
    // History lists of djmdHistory (one in 50 deleted, in folders of 25) with their songs of
    // djmdSongHistory (one in 97 deleted); the WAL adds one more list when there are any.
    int history_lists = 0;
    // Also the length of the history lists made over the shared files, where a value below 1 is
    // taken as 1.
    int songs_per_history = 40;
    // The WAL grows by transactions until it holds at least this many bytes (the import, edit and
    // delete transactions are always there).
    std::size_t wal_bytes = 64 * 1024;
    // When false, xml_tracks and xml_bytes stay 0 and an export left by an earlier run is not
    // touched.
    bool xml_export = true;
    // Files the DJ keeps in other programs too (none when null): see shared_rows.
    const shared_gen::SharedFiles* shared = nullptr;
};

// What was written, and what a reader of the library must find.
struct LibrarySummary {
    // Read after the base rows are in and before the first WAL transaction, so a reader that
    // ignores the WAL should arrive at this number.
    std::int64_t main_file_tracks = 0;  // tracks of the main file alone (not deleted)
    std::int64_t tracks = 0;            // tracks with the WAL applied
    std::int64_t playlists = 0;         // playlists with at least one track, WAL applied
    // A cue counts when neither it nor its track is deleted and its OutMsec is not above 0, the
    // same test by which the export tells a loop from a cue.
    std::int64_t cues = 0;              // cue marks (not loops) of the tracks, WAL applied
    std::int64_t history_sessions = 0;  // lists with at least one entry, WAL applied
    std::int64_t history_plays = 0;     // their entries
    std::int64_t xml_tracks = 0;
    int commits = 0;
    std::size_t wal_frames = 0;
    std::uintmax_t database_bytes = 0, wal_bytes = 0, xml_bytes = 0;
    std::string edited_title;  // a title only the WAL holds
    std::string added_file;    // the file name of a track only the WAL holds
    std::string deleted_file;  // the file name of a track the WAL deletes
};

inline std::filesystem::path library_folder(const std::filesystem::path& home) {
    return home / "Library" / "Pioneer" / "rekordbox";
}

// Where the export goes (the first place the rekordbox scanner looks for one).
inline std::filesystem::path xml_export_path(const std::filesystem::path& home) {
    return home / "Music" / "rekordbox.xml";
}

namespace library_detail {

// The columns every djmd table ends with.
inline constexpr std::string_view kSyncColumns =
    R"sql("UUID" VARCHAR(255) DEFAULT NULL, "rb_data_status" INTEGER DEFAULT 0,
    "rb_local_data_status" INTEGER DEFAULT 0, "rb_local_deleted" TINYINT(1) DEFAULT 0,
    "rb_local_synced" TINYINT(1) DEFAULT 0, "usn" BIGINT DEFAULT NULL,
    "rb_local_usn" BIGINT DEFAULT NULL, "created_at" DATETIME NOT NULL,
    "updated_at" DATETIME NOT NULL, PRIMARY KEY("ID")))sql";

// Returns the whole schema as one script. Each table's text stops after its own last column and a
// comma, and kSyncColumns supplies the rest, including the primary key and the bracket that closes
// CREATE TABLE. No foreign keys are declared, so a row may name an ID that has no row.
inline std::string schema() {
    const std::string sync(kSyncColumns);
    std::string s;
    // ID is VARCHAR here and in the other tables, which has two effects in SQLite: integers
    // inserted into it are stored as text, and it is no alias of rowid. Sorting by rowid therefore
    // gives insertion order, and comparing ID with a number compares text.
    s += R"(CREATE TABLE "djmdArtist" ("ID" VARCHAR(255), "Name" VARCHAR(255) DEFAULT NULL,
        "SearchStr" VARCHAR(255) DEFAULT NULL, )" +
         sync + ";\n";
    s += R"(CREATE TABLE "djmdAlbum" ("ID" VARCHAR(255), "Name" VARCHAR(255) DEFAULT NULL,
        "AlbumArtistID" VARCHAR(255) DEFAULT NULL, "ImagePath" VARCHAR(255) DEFAULT NULL,
        "Compilation" INTEGER DEFAULT NULL, "SearchStr" VARCHAR(255) DEFAULT NULL, )" +
         sync + ";\n";
    s += R"(CREATE TABLE "djmdGenre" ("ID" VARCHAR(255), "Name" VARCHAR(255) DEFAULT NULL, )" +
         sync + ";\n";
    s += R"(CREATE TABLE "djmdKey" ("ID" VARCHAR(255), "ScaleName" VARCHAR(255) DEFAULT NULL,
        "Seq" INTEGER DEFAULT NULL, )" +
         sync + ";\n";
    // BPM is held in hundredths (9629 is 96.29) and Length in seconds. Columns that the inserts
    // leave out, such as Subtitle or Tag, stay NULL.
    s += R"(CREATE TABLE "djmdContent" ("ID" VARCHAR(255), "FolderPath" VARCHAR(255) DEFAULT NULL,
        "FileNameL" VARCHAR(255) DEFAULT NULL, "FileNameS" VARCHAR(255) DEFAULT NULL,
        "Title" VARCHAR(255) DEFAULT NULL, "ArtistID" VARCHAR(255) DEFAULT NULL,
        "AlbumID" VARCHAR(255) DEFAULT NULL, "GenreID" VARCHAR(255) DEFAULT NULL,
        "BPM" INTEGER DEFAULT NULL, "Length" INTEGER DEFAULT NULL, "TrackNo" INTEGER DEFAULT NULL,
        "BitRate" INTEGER DEFAULT NULL, "BitDepth" INTEGER DEFAULT NULL, "Commnt" TEXT DEFAULT NULL,
        "FileType" INTEGER DEFAULT NULL, "Rating" INTEGER DEFAULT NULL,
        "ReleaseYear" INTEGER DEFAULT NULL, "RemixerID" VARCHAR(255) DEFAULT NULL,
        "LabelID" VARCHAR(255) DEFAULT NULL, "OrgArtistID" VARCHAR(255) DEFAULT NULL,
        "KeyID" VARCHAR(255) DEFAULT NULL, "StockDate" VARCHAR(255) DEFAULT NULL,
        "ColorID" VARCHAR(255) DEFAULT NULL, "DJPlayCount" INTEGER DEFAULT NULL,
        "ImagePath" VARCHAR(255) DEFAULT NULL, "MasterDBID" VARCHAR(255) DEFAULT NULL,
        "MasterSongID" VARCHAR(255) DEFAULT NULL, "AnalysisDataPath" VARCHAR(255) DEFAULT NULL,
        "SearchStr" VARCHAR(255) DEFAULT NULL, "FileSize" INTEGER DEFAULT NULL,
        "DiscNo" INTEGER DEFAULT NULL, "ComposerID" VARCHAR(255) DEFAULT NULL,
        "Subtitle" VARCHAR(255) DEFAULT NULL, "SampleRate" INTEGER DEFAULT NULL,
        "DisableQuantize" INTEGER DEFAULT NULL, "Analysed" INTEGER DEFAULT NULL,
        "ReleaseDate" VARCHAR(255) DEFAULT NULL, "DateCreated" VARCHAR(255) DEFAULT NULL,
        "ContentLink" INTEGER DEFAULT NULL, "Tag" VARCHAR(255) DEFAULT NULL,
        "HotCueAutoLoad" VARCHAR(255) DEFAULT NULL, "ISRC" VARCHAR(255) DEFAULT NULL,
        "ServiceID" INTEGER DEFAULT NULL, "rb_file_id" VARCHAR(255) DEFAULT NULL, )" +
         sync + ";\n";
    // InMsec and OutMsec are milliseconds. An OutMsec above 0 makes the row a loop; plain cues get
    // -1.
    s += R"(CREATE TABLE "djmdCue" ("ID" VARCHAR(255), "ContentID" VARCHAR(255) DEFAULT NULL,
        "InMsec" INTEGER DEFAULT NULL, "InFrame" INTEGER DEFAULT NULL,
        "InMpegFrame" INTEGER DEFAULT NULL, "InMpegAbs" INTEGER DEFAULT NULL,
        "OutMsec" INTEGER DEFAULT NULL, "OutFrame" INTEGER DEFAULT NULL,
        "OutMpegFrame" INTEGER DEFAULT NULL, "OutMpegAbs" INTEGER DEFAULT NULL,
        "Kind" INTEGER DEFAULT NULL, "Color" INTEGER DEFAULT NULL,
        "ColorTableIndex" INTEGER DEFAULT NULL, "ActiveLoop" INTEGER DEFAULT NULL,
        "Comment" VARCHAR(255) DEFAULT NULL, "BeatLoopSize" INTEGER DEFAULT NULL,
        "CueMicrosec" INTEGER DEFAULT NULL, "ContentUUID" VARCHAR(255) DEFAULT NULL, )" +
         sync + ";\n";
    // Attribute 1 marks a folder and 0 a list. ParentID holds the folder's ID, or the word root at
    // the top level.
    s += R"(CREATE TABLE "djmdPlaylist" ("ID" VARCHAR(255), "Seq" INTEGER DEFAULT NULL,
        "Name" VARCHAR(255) DEFAULT NULL, "ImagePath" VARCHAR(255) DEFAULT NULL,
        "Attribute" INTEGER DEFAULT NULL, "ParentID" VARCHAR(255) DEFAULT NULL,
        "SmartList" TEXT DEFAULT NULL, )" +
         sync + ";\n";
    s += R"(CREATE TABLE "djmdSongPlaylist" ("ID" VARCHAR(255),
        "PlaylistID" VARCHAR(255) DEFAULT NULL, "ContentID" VARCHAR(255) DEFAULT NULL,
        "TrackNo" INTEGER DEFAULT NULL, )" +
         sync + ";\n";
    s += R"(CREATE TABLE "djmdHistory" ("ID" VARCHAR(255), "Seq" INTEGER DEFAULT NULL,
        "Name" VARCHAR(255) DEFAULT NULL, "Attribute" INTEGER DEFAULT NULL,
        "ParentID" VARCHAR(255) DEFAULT NULL, "DateCreated" VARCHAR(255) DEFAULT NULL, )" +
         sync + ";\n";
    s += R"(CREATE TABLE "djmdSongHistory" ("ID" VARCHAR(255),
        "HistoryID" VARCHAR(255) DEFAULT NULL, "ContentID" VARCHAR(255) DEFAULT NULL,
        "TrackNo" INTEGER DEFAULT NULL, )" +
         sync + ";\n";
    // The indexes the reader's lookups use, and those every update keeps up to date.
    s += R"(
        CREATE INDEX "djmd_artist__name" ON "djmdArtist" ("Name");
        CREATE INDEX "djmd_album__name" ON "djmdAlbum" ("Name");
        CREATE INDEX "djmd_content__artist_i_d" ON "djmdContent" ("ArtistID");
        CREATE INDEX "djmd_content__album_i_d" ON "djmdContent" ("AlbumID");
        CREATE INDEX "djmd_content__genre_i_d" ON "djmdContent" ("GenreID");
        CREATE INDEX "djmd_content__key_i_d" ON "djmdContent" ("KeyID");
        CREATE INDEX "djmd_content__u_u_i_d" ON "djmdContent" ("UUID");
        CREATE INDEX "djmd_content_rb_local_deleted" ON "djmdContent" ("rb_local_deleted");
        CREATE INDEX "djmd_content_rb_local_usn__i_d" ON "djmdContent" ("rb_local_usn", "ID");
        CREATE INDEX "djmd_cue__content_i_d_rb_local_deleted" ON "djmdCue"
          ("ContentID", "rb_local_deleted");
        CREATE INDEX "djmd_cue_rb_local_usn__i_d" ON "djmdCue" ("rb_local_usn", "ID");
        CREATE INDEX "djmd_playlist__parent_i_d" ON "djmdPlaylist" ("ParentID");
        CREATE INDEX "djmd_song_playlist__playlist_i_d__i_d" ON "djmdSongPlaylist"
          ("PlaylistID", "ID");
        CREATE INDEX "djmd_song_playlist__content_i_d_rb_local_deleted" ON "djmdSongPlaylist"
          ("ContentID", "rb_local_deleted");
        CREATE INDEX "djmd_history__parent_i_d" ON "djmdHistory" ("ParentID");
        CREATE INDEX "djmd_history_rb_local_deleted" ON "djmdHistory" ("rb_local_deleted");
        CREATE INDEX "djmd_song_history__history_i_d" ON "djmdSongHistory" ("HistoryID");
        CREATE INDEX "djmd_song_history__content_i_d_rb_local_deleted" ON "djmdSongHistory"
          ("ContentID", "rb_local_deleted");
    )";
    return s;
}

// Content rows numbered [first, last], their cues (0 to 8 a track, the fourth a loop), with
// `artists` and `albums` rows to point at. `usn` stamps the rows.
inline std::string content_rows(int first, int last, int artists, int albums, int usn,
                                const char* date) {
    // The recursive table yields each number from first to last inclusive. Its starting row has no
    // condition, so first comes out even when last is smaller; callers must pass first <= last.
    // The text has no semicolon, because each statement below continues it, and it is repeated
    // since a WITH table lives for one statement only.
    const std::string n = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
                          " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) + ")";
    // Both become moduli in the SQL and must match the counts base_rows used for its artist and
    // album rows, or tracks would point at rows that do not exist.
    const std::string a = std::to_string(artists), al = std::to_string(albums);
    // The date gets its SQL quotes here, so callers pass it bare, unlike the dates in base_rows
    // and shared_rows, which carry their own.
    const std::string u = std::to_string(usn), d = std::string("'") + date + "'";
    std::string s;
    // With 8 artists and 20 albums, track 17 becomes ID 40000017, artist 1001, album 2000017,
    // genre 317, BPM 9629 and the file "00017 Café Nuit #17.mp3" in "Artist 1/Album 17". The
    // modulus stands in brackets after || because || binds tighter than % in SQLite. Every 19th
    // track lies in the folder "Électro & Co" whatever its ArtistID says: track 19 still points at
    // artist 1003. The accents, "&" and "#" put the XML escaping and the percent-encoding of the
    // export to work.
    s += n + R"(
      INSERT INTO djmdContent ("ID", "FolderPath", "FileNameL", "FileNameS", "Title", "ArtistID",
        "AlbumID", "GenreID", "BPM", "Length", "TrackNo", "BitRate", "BitDepth", "Commnt",
        "FileType", "Rating", "ReleaseYear", "KeyID", "StockDate", "ColorID", "DJPlayCount",
        "ImagePath", "MasterDBID", "MasterSongID", "AnalysisDataPath", "SearchStr", "FileSize",
        "DiscNo", "SampleRate", "DisableQuantize", "Analysed", "ReleaseDate", "DateCreated",
        "ContentLink", "HotCueAutoLoad", "ISRC", "ServiceID", "rb_file_id", "UUID",
        "rb_local_deleted", "usn", "rb_local_usn", "created_at", "updated_at")
      SELECT 40000000 + i,
        printf('/Users/dj/Music/%s/Album %d/%05d %s.%s',
               CASE WHEN i % 19 = 0 THEN 'Électro & Co' ELSE 'Artist ' || (i % )" +
         a + R"() END,
               i % )" +
         al + R"(, i, CASE WHEN i % 17 = 0 THEN 'Café Nuit #' || i ELSE 'Track ' || i END,
               CASE WHEN i % 10 = 0 THEN 'wav' ELSE 'mp3' END),
        printf('%05d %s.%s', i, CASE WHEN i % 17 = 0 THEN 'Café Nuit #' || i ELSE 'Track ' || i END,
               CASE WHEN i % 10 = 0 THEN 'wav' ELSE 'mp3' END),
        '',
        CASE WHEN i % 17 = 0 THEN 'Café Nuit #' || i ELSE 'Track ' || i || ' (Original Mix)' END,
        CASE WHEN i % 50 = 0 THEN NULL ELSE 1000 + i % )" +
         a + R"( END,
        CASE WHEN i % 20 = 0 THEN NULL ELSE 2000000 + i % )" +
         al + R"( END,
        CASE WHEN i % 30 = 0 THEN '' ELSE 300 + i % 40 END,
        9000 + (i * 37) % 9000, 150 + i % 400, 1 + i % 12,
        CASE WHEN i % 10 = 0 THEN 1411 ELSE 320 END, 16,
        CASE WHEN i % 5 = 0 THEN 'Promo copy, do not share' ELSE '' END,
        CASE WHEN i % 10 = 0 THEN 11 ELSE 1 END, i % 6, 1990 + i % 35,
        CASE WHEN i % 40 = 0 THEN '0' ELSE 1 + i % 24 END, '', '0', i % 30,
        printf('/PIONEER/Artwork/%05d/a%d.jpg', i / 100, i), '123456789', 40000000 + i,
        printf('/PIONEER/USBANLZ/%03x/%08x/ANLZ0000.DAT', i % 4096, (i * 2654435761) % 4294967296),
        '', 4000000 + (i * 7919) % 9000000, 0, 44100, 0, 105, '', '2022-04-09', 0, '', '', 0,
        printf('%08x', (i * 40503) % 4294967296),
        printf('%08x-%04x-4%03x-a%03x-%012x', i, i % 65536, i % 4096, (i * 7) % 4096, i * 31),
        CASE WHEN i % 500 = 0 THEN 1 ELSE 0 END, )" +
         u + ", " + u + ", " + d + ", " + d + R"(
      FROM n;
    )";
    // The join keeps j below i % 9, so track 9 has no cue, track 8 has eight, and the loop at j =
    // 3 needs a remainder of at least 4. That loop runs from 45025 to 53025 ms. The ID is the
    // content ID followed by the one-digit j, so it stays unique only while j is below 10.
    // ContentUUID repeats the expression that made the track's UUID, so the two must change
    // together. A cue is deleted when i + j divides by 97, such as the first cue of track 97.
    s += n + R"(, k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 7)
      INSERT INTO djmdCue ("ID", "ContentID", "InMsec", "InFrame", "InMpegFrame", "InMpegAbs",
        "OutMsec", "OutFrame", "OutMpegFrame", "OutMpegAbs", "Kind", "Color", "ColorTableIndex",
        "ActiveLoop", "Comment", "BeatLoopSize", "CueMicrosec", "ContentUUID", "UUID",
        "rb_local_deleted", "usn", "rb_local_usn", "created_at", "updated_at")
      SELECT printf('%d%d', 40000000 + i, j), 40000000 + i, 15000 * j + 25, 2250 * j, 0, 0,
        CASE WHEN j = 3 THEN 15000 * j + 8025 ELSE -1 END,
        CASE WHEN j = 3 THEN 2250 * j + 1200 ELSE 0 END, 0, 0,
        CASE WHEN j = 0 THEN 0 WHEN j = 3 THEN 4 ELSE j END, -1, j, 0,
        CASE WHEN j = 1 THEN 'Drop' ELSE '' END, -1, (15000 * j + 25) * 1000,
        printf('%08x-%04x-4%03x-a%03x-%012x', i, i % 65536, i % 4096, (i * 7) % 4096, i * 31),
        printf('%08x-%04x-4%03x-b%03x-%012x', i, j, i % 4096, (i * 11) % 4096, i * 37 + j),
        CASE WHEN (i + j) % 97 = 0 THEN 1 ELSE 0 END, )" +
         u + ", " + u + ", " + d + ", " + d + R"(
      FROM n JOIN k ON k.j < n.i % 9;
    )";
    return s;
}

// History lists numbered [first, last] (list i played on day i after 2023-01-01, from 22:00, a
// song every 237 seconds, times as rekordbox writes them) with `songs` songs each over the first
// `tracks` tracks. With `folders`, a folder row heads every 25 lists, one list in 50 is deleted and
// one song in 97.
inline std::string history_rows(int first, int last, int songs, int tracks, bool folders) {
    const std::string n = "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
                          " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) + ")";
    // An SQL expression, not a value: it is worked out for each row from that row's i, so list 0
    // falls on 2023-01-01 and list 31 on 2023-02-01.
    const std::string day = "date('2023-01-01', '+' || i || ' days')";
    // Spliced into the CASE conditions below as a constant 1 or 0, which switches parent folders
    // and deletions on or off for the whole call.
    const std::string gone = folders ? "1" : "0";
    std::string s;
    // A folder's ID is 7000000 + i / 25 with integer division. The extra test for the first number
    // makes a folder even when the range starts inside a group: lists 30 to 60 get folder 7000001
    // from list 30 and 7000002 from list 50.
    if (folders) {
        s += n + R"(
          INSERT INTO djmdHistory ("ID", "Seq", "Name", "Attribute", "ParentID", "DateCreated",
            "UUID", "created_at", "updated_at")
          SELECT 7000000 + i / 25, i / 25, 'HISTORY ' || (i / 25), 1, 'root', )" +
             day + R"(, printf('hf-%d', i / 25), )" + day + ", " + day + R"(
          FROM n WHERE i % 25 = 0 OR i = )" +
             std::to_string(first) + ";\n";
    }
    // List 49 is the first one deleted, and it sits in folder 7000001. Without folders the parent
    // is root and nothing is deleted, which is how the single list of the WAL is made.
    s += n + R"(
      INSERT INTO djmdHistory ("ID", "Seq", "Name", "Attribute", "ParentID", "DateCreated",
        "UUID", "rb_local_deleted", "created_at", "updated_at")
      SELECT 8000000 + i, i, 'HISTORY ' || )" +
         day + R"(, 0, CASE WHEN )" + gone + R"( THEN 7000000 + i / 25 ELSE 'root' END, )" + day +
         R"(, printf('h-%d', i), CASE WHEN )" + gone + R"( AND i % 50 = 49 THEN 1 ELSE 0 END,
        )" +
         day + ", " + day + R"( FROM n;
    )";
    // The song is picked by a modulus over `tracks`, so its ID stays within the first `tracks`
    // rows, though it may hit a deleted track. With 200 tracks, list 1 at j = 2 gives (131 +
    // 15838) % 200 = 169, so ID 40000170, created at "2023-01-02 22:07:54.033 +00:00". strftime
    // carries past midnight: the song at j = 31 is stamped 00:02:27 on the next day.
    s += n + ", k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < " +
         std::to_string(songs - 1) + R"()
      INSERT INTO djmdSongHistory ("ID", "HistoryID", "ContentID", "TrackNo", "UUID",
        "rb_local_deleted", "created_at", "updated_at")
      SELECT printf('sh-%d-%d', i, j), 8000000 + i, 40000001 + (i * 131 + j * 7919) % )" +
         std::to_string(tracks) + R"(, j + 1, printf('shu-%d-%d', i, j),
        CASE WHEN )" +
         gone + R"( AND (i + j) % 97 = 0 THEN 1 ELSE 0 END,
        strftime('%Y-%m-%d %H:%M:%S', )" +
         day + R"( || ' 22:00:00', '+' || (j * 237) || ' seconds')
          || printf('.%03d +00:00', (i * 7 + j * 13) % 1000),
        strftime('%Y-%m-%d %H:%M:%S', )" +
         day + R"( || ' 22:00:00', '+' || (j * 237) || ' seconds')
          || ' +00:00'
      FROM n, k;
    )";
    return s;
}

// The first content ID of the shared files; the generated library's tracks stay below it.
inline constexpr int kFirstSharedContent = 60000000;

// Makes an SQL string literal by doubling each apostrophe, so O'Neil becomes 'O''Neil'. It is
// needed because names and paths are joined into the statement text, where a single apostrophe
// would end the literal early.
inline std::string sql_quoted(std::string_view text) {
    std::string q = "'";
    for (const char c : text) {
        if (c == '\'') q += '\'';
        q += c;
    }
    return q + "'";
}

// The shared files as rekordbox keeps them: a content row each (FolderPath the composed absolute
// path, FileNameL its file name; IDs from kFirstSharedContent) with its artist, the playlist
// "Shared" of them all, and history lists of `songs` plays over them.
inline std::string shared_rows(const shared_gen::SharedFiles& shared, int songs) {
    // Already in SQL quotes, so it is spliced in as it stands.
    const std::string date = "'2023-11-14 10:00:00.000 +00:00'";
    std::string s;
    // Names met so far; a name's index is also its artist ID less 900000.
    std::vector<std::string> artists;
    for (std::size_t k = 0; k < shared.files.size(); ++k) {
        const shared_gen::SharedFile& f = shared.files[k];
        // A linear search for the file's artist, so that each distinct name gets one row, at its
        // first appearance. Files by A, B and A again use the IDs 900000, 900001 and 900000.
        std::size_t artist = 0;
        while (artist < artists.size() && artists[artist] != f.artist)
            ++artist;
        if (artist == artists.size()) {
            artists.push_back(f.artist);
            s += "INSERT INTO djmdArtist (ID, Name, SearchStr, UUID, created_at, updated_at) "
                 "VALUES (" +
                 std::to_string(900000 + artist) + ", " + sql_quoted(f.artist) + ", '', " +
                 sql_quoted("shared-art-" + std::to_string(artist)) + ", " + date + ", " + date +
                 ");\n";
        }
        // The position in the list decides the ID, and the second loop below recomputes it the
        // same way to link the playlist and history entries.
        const std::string id = std::to_string(kFirstSharedContent + static_cast<int>(k));
        // Path, file name, title and artist come from the shared file; the rest is fixed for all
        // of them, such as BPM 12200, which the export shows as 122.00.
        s += "INSERT INTO djmdContent (ID, FolderPath, FileNameL, FileNameS, Title, ArtistID, "
             "BPM, Length, BitRate, FileType, DJPlayCount, FileSize, SampleRate, StockDate, "
             "DateCreated, UUID, rb_local_deleted, usn, rb_local_usn, created_at, updated_at) "
             "VALUES (" +
             id + ", " + sql_quoted(f.path) + ", " + sql_quoted(f.file_name()) + ", '', " +
             sql_quoted(f.title) + ", " + std::to_string(900000 + artist) +
             ", 12200, 302, 320, 1, 0, 4000000, 44100, '2023-11-14', '2023-11-14', " +
             sql_quoted("shared-" + id) + ", 0, 1, 1, " + date + ", " + date + ");\n";
    }
    // Generated lists take IDs from 5001 up, so 6000 is free only while there are fewer than 1000
    // of them. The row is written even when there are no shared files, which leaves an empty
    // playlist.
    s += "INSERT INTO djmdPlaylist (ID, Seq, Name, Attribute, ParentID, UUID, created_at, "
         "updated_at) VALUES (6000, 6000, 'Shared', 0, 'root', 'pl-shared', " +
         date + ", " + date + ");\n";
    // The lower bound of 1 keeps the division and the modulus below from dividing by zero when the
    // option is 0.
    const std::size_t per = static_cast<std::size_t>(std::max(1, songs));
    for (std::size_t k = 0; k < shared.files.size(); ++k) {
        const std::string content = std::to_string(kFirstSharedContent + static_cast<int>(k));
        const std::string n = std::to_string(k);
        s += "INSERT INTO djmdSongPlaylist (ID, PlaylistID, ContentID, TrackNo, UUID, created_at, "
             "updated_at) VALUES ('shp-" +
             n + "', 6000, " + content + ", " + std::to_string(k + 1) + ", 'shpu-" + n + "', " +
             date + ", " + date + ");\n";
        // Which history list the file falls in, and its place there. With 40 songs a list, file 85
        // is in list 2 at place 5, so it was played on 2024-02-03 at 20:15:00.
        const std::size_t list = k / per, at = k % per;
        char day[32], played[128];
        // The day wraps after 28 lists, which keeps every date valid in February; list 28 is on
        // the 1st again.
        std::snprintf(day, sizeof day, "2024-02-%02zu", list % 28 + 1);
        // The product is reduced before the addition, so times stay between 20:00 and midnight.
        // After 80 songs they start again at 20:00 on the same day.
        const std::size_t second = 20 * 3600 + at * 180 % (4 * 3600);  // from 20:00, 3 min apart
        std::snprintf(played, sizeof played, "'%s %02zu:%02zu:%02zu.000 +00:00'", day,
                      second / 3600, second / 60 % 60, second % 60);
        // Far above the 8000000 range of the generated lists, so the two kinds do not meet while
        // there are fewer than 900000 of those.
        const std::string history = std::to_string(8900000 + list);
        // The list's own row is written once, with its first song, so a last list that is only
        // partly filled still gets one.
        if (at == 0)
            s += "INSERT INTO djmdHistory (ID, Seq, Name, Attribute, ParentID, DateCreated, UUID, "
                 "created_at, updated_at) VALUES (" +
                 history + ", " + std::to_string(9000 + list) + ", " +
                 sql_quoted("Shared night " + std::to_string(list + 1)) + ", 0, 'root', '" + day +
                 "', " + sql_quoted("shared-h-" + history) + ", '" + day + "', '" + day + "');\n";
        s += "INSERT INTO djmdSongHistory (ID, HistoryID, ContentID, TrackNo, UUID, created_at, "
             "updated_at) VALUES ('shs-" +
             n + "', " + history + ", " + content + ", " + std::to_string(at + 1) + ", 'shsu-" + n +
             "', " + played + ", " + played + ");\n";
    }
    return s;
}

// Builds the SQL for all rows of the main file; write_library runs it as one transaction. The same
// `artists` and `albums` go to content_rows, so the IDs tracks point at exist. Insertion order
// matters, since the export sorts tracks by rowid: the generated tracks come first, then the
// shared ones.
inline std::string base_rows(const LibraryOptions& o, int artists, int albums) {
    const char* date = "'2022-04-09 10:00:00.000 +00:00'";
    std::string s;
    // IDs run from 1000. Artists 1000, 1019, 1038 and so on share the name "Électro & Co", so a
    // name does not identify an artist.
    s += "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(artists - 1) +
         ") INSERT INTO djmdArtist (ID, Name, SearchStr, UUID, created_at, updated_at) SELECT "
         "1000 + i, CASE WHEN i % 19 = 0 THEN 'Électro & Co' ELSE 'Artist ' || i END, '', "
         "printf('art-%d', i), " +
         std::string(date) + ", " + date + " FROM n;\n";
    // IDs run from 2000000, and album artists are dealt out in turn: with 8 artists, album 2000010
    // belongs to artist 1002.
    s += "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(albums - 1) +
         ") INSERT INTO djmdAlbum (ID, Name, AlbumArtistID, SearchStr, UUID, created_at, "
         "updated_at) SELECT 2000000 + i, 'Album ' || i, 1000 + i % " +
         std::to_string(artists) + ", '', printf('alb-%d', i), " + date + ", " + date +
         " FROM n;\n";
    // Genre 300 has a NULL name. A track such as number 40 points at it, so a reader meets a genre
    // that exists and has no name, as well as tracks with an empty GenreID.
    s += R"(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39)
        INSERT INTO djmdGenre (ID, Name, UUID, created_at, updated_at)
        SELECT 300 + i, CASE WHEN i = 0 THEN NULL WHEN i % 2 = 0 THEN 'Tech House ' || i
                             ELSE 'Deep House ' || i END, printf('gen-%d', i), )" +
         std::string(date) + ", " + date + " FROM n;\n";
    // The names sit in one string in cells of three characters, and substr counts from 1. Key 1
    // reads from character 1 and gives "C", key 14 reads from character 40 and gives "C#m"; trim
    // drops the padding. Changing a name must keep the cell width, or the names after it shift.
    s += R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 24)
        INSERT INTO djmdKey (ID, ScaleName, Seq, UUID, created_at, updated_at)
        SELECT i, trim(substr('C  Db D  Eb E  F  Gb G  Ab A  Bb B  Cm C#mDm EbmEm Fm F#mGm G#mAm BbmBm ',
                              3 * i - 2, 3)), i, printf('key-%d', i), )" +
         std::string(date) + ", " + date + " FROM n;\n";
    s += content_rows(1, o.tracks, artists, albums, 1, "2022-04-09 10:00:00.000 +00:00");
    // Playlists: one in ten a folder at the top, the others lists under the root or a folder;
    // the last list is deleted.
    const int folders = std::max(1, o.playlists / 10);
    const std::string p = std::to_string(o.playlists), f = std::to_string(folders);
    // Lists whose number divides by 3 stay at the root; the rest go to folder 5001 + i % folders.
    // With 40 playlists, list 10 goes to 5001 + 10 % 4 = 5003. Only the folders' own ID range can
    // result, so the tree is at most one level deep, which write_xml_export counts on. The last
    // row is deleted only if it is a list, so a lone folder is kept.
    s += "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + p + R"()
        INSERT INTO djmdPlaylist (ID, Seq, Name, Attribute, ParentID, UUID, rb_local_deleted,
          created_at, updated_at)
        SELECT 5000 + i, i,
          CASE WHEN i <= )" +
         f + R"( THEN 'Folder ' || i WHEN i % 13 = 0 THEN 'Sets & Edits ' || i
               ELSE 'Playlist ' || i END,
          CASE WHEN i <= )" +
         f + R"( THEN 1 ELSE 0 END,
          CASE WHEN i <= )" +
         f + " OR i % 3 = 0 THEN 'root' ELSE 5000 + 1 + i % " + f + R"( END,
          printf('pl-%d', i), CASE WHEN i = )" +
         p + " AND i > " + f + " THEN 1 ELSE 0 END, " + date + ", " + date + " FROM n;\n";
    // Numbering starts after the folders, as those hold no songs. With 200 tracks, list 2 at j = 3
    // gets (15838 + 393) % 200 = 31, so track 40000032 with TrackNo 4.
    s += "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(folders + 1) +
         " UNION ALL SELECT i + 1 FROM n WHERE i < " + p +
         "), k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < " +
         std::to_string(o.items_per_playlist - 1) + R"()
        INSERT INTO djmdSongPlaylist (ID, PlaylistID, ContentID, TrackNo, UUID, rb_local_deleted,
          created_at, updated_at)
        SELECT printf('%d-%d', i, j), 5000 + i, 40000000 + 1 + (i * 7919 + j * 131) % )" +
         std::to_string(o.tracks) + R"(,
          j + 1, printf('sp-%d-%d', i, j), CASE WHEN (i + j) % 41 = 0 THEN 1 ELSE 0 END, )" +
         date + ", " + date + " FROM n, k;\n";
    // Lists are numbered from 0, which leaves the number history_lists free for the one the WAL
    // adds.
    if (o.history_lists > 0)
        s += history_rows(0, o.history_lists - 1, o.songs_per_history, o.tracks, true);
    if (o.shared != nullptr) s += shared_rows(*o.shared, o.songs_per_history);
    return s;
}

// Returns the first column of the first row, or -1 when stepping gives no row. A statement that
// does not compile throws with SQLite's message; a failed prepare leaves a null statement, so
// nothing needs freeing on that path.
inline std::int64_t count(PlainDatabase& db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("count: ") + sqlite3_errmsg(db.handle()));
    std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

// coalesce makes a NULL flag count as not deleted. The export selects its tracks with the same
// condition, which is what makes its Entries value agree with the tracks it writes.
inline std::int64_t track_count(PlainDatabase& db) {
    return count(db, "SELECT count(*) FROM djmdContent WHERE coalesce(rb_local_deleted, 0) = 0");
}

// Gives an empty string both when there is no row and when the value is NULL. write_library uses
// that to see whether a track it looks for exists.
inline std::string text_of(PlainDatabase& db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("query: ") + sqlite3_errmsg(db.handle()));
    std::string text;
    if (sqlite3_step(st) == SQLITE_ROW) {
        // SQLite owns the text and frees it with the statement, so it is copied before the
        // finalize below.
        if (const auto* t = sqlite3_column_text(st, 0)) text = reinterpret_cast<const char*>(t);
    }
    sqlite3_finalize(st);
    return text;
}

// The pages of `now` that differ from `before` (or are new), as (page number, page bytes).
inline std::vector<std::pair<std::uint32_t, std::string_view>> changed_pages(
    std::string_view before, std::string_view now) {
    // The views point into `now`, so the caller must keep that string alive and unchanged until it
    // has used the pages.
    std::vector<std::pair<std::uint32_t, std::string_view>> pages;
    for (std::size_t at = 0; at < now.size(); at += kPage) {
        const std::string_view page = now.substr(at, kPage);
        // The length test comes first, so a page past the end of the older image counts as new.
        // Equal pages are skipped, which keeps a small update to a few frames.
        if (at + kPage <= before.size() && before.substr(at, kPage) == page) continue;
        // SQLite numbers pages from 1, so the page at offset 2 * kPage is page 3.
        pages.emplace_back(static_cast<std::uint32_t>(at / kPage + 1), page);
    }
    return pages;
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffer, so an error that shows only at that point, such
    // as a full disk, is reported too.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// file://localhost/ and the path percent-encoded as rekordbox writes it (UTF-8 bytes, "/" kept).
inline void append_location(std::string& out, std::string_view path) {
    // Space becomes %20, "&" becomes %26, and "É", two bytes in UTF-8, becomes %C3%89.
    static constexpr char kHex[] = "0123456789ABCDEF";
    // No slash follows the host, because the absolute path brings its own.
    out += "file://localhost";
    for (const char ch : path) {
        // Plain char may be signed; a byte above 127 would then be negative, and so would the
        // table index made from it.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// Owns one prepared statement and finalizes it on destruction. Copying is off because two owners
// would finalize it twice. A view from text() lasts only until the next step, reset or destruction
// of the same Query, so anything needed longer must be copied.
class Query {
  public:
    // If preparing fails the destructor does not run, but SQLite has then set the handle to null,
    // so nothing leaks.
    Query(PlainDatabase& db, const char* sql) {
        if (sqlite3_prepare_v2(db.handle(), sql, -1, &st_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("query: ") + sqlite3_errmsg(db.handle()));
    }
    ~Query() { sqlite3_finalize(st_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    // False means no row, whether the result has ended or the step failed.
    bool step() { return sqlite3_step(st_) == SQLITE_ROW; }
    // Restarts the statement with a new value for its first parameter. The reset has to come
    // first, as SQLite refuses to bind on a statement that is still running. SQLITE_TRANSIENT
    // makes SQLite copy the text, so it may be a view into another query's current row.
    void reset_with(std::string_view text) {
        sqlite3_reset(st_);
        sqlite3_bind_text(st_, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    // NULL comes back as an empty view, which the export writes as an empty attribute. Numbers are
    // converted to text by SQLite.
    std::string_view text(int col) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        return t == nullptr
                   ? std::string_view{}
                   : std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
    }
    std::int64_t integer(int col) { return sqlite3_column_int64(st_, col); }

  private:
    sqlite3_stmt* st_ = nullptr;
};

// The XML export of the library as it stands in `db`: every track that is not deleted with its
// cues, and the folder and playlist tree.
inline std::int64_t write_xml_export(PlainDatabase& db, const std::filesystem::path& path) {
    // The document is built whole in memory and written once at the end.
    std::string x;
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n"
         "  <PRODUCT Name=\"rekordbox\" Version=\"6.8.5\" Company=\"AlphaTheta\"/>\n";
    // Counted up front because the Entries attribute precedes the tracks.
    const std::int64_t tracks = track_count(db);
    x += "  <COLLECTION Entries=\"" + std::to_string(tracks) + "\">\n";
    // Left joins keep tracks without an artist, album, genre or key, such as those with GenreID ''
    // or KeyID '0'; an inner join would drop them and break the count. Columns are read by
    // position below, so adding one in the middle shifts the numbers after it.
    Query content(db, R"(SELECT c.ID, c.FolderPath, c.Title, a.Name, al.Name, g.Name, k.ScaleName,
        c.Length, c.ReleaseYear, c.BPM, c.BitRate, c.Commnt, c.DJPlayCount, c.Rating, c.FileSize,
        c.TrackNo FROM djmdContent AS c
        LEFT JOIN djmdArtist AS a ON a.ID = c.ArtistID
        LEFT JOIN djmdAlbum AS al ON al.ID = c.AlbumID
        LEFT JOIN djmdGenre AS g ON g.ID = c.GenreID
        LEFT JOIN djmdKey AS k ON k.ID = c.KeyID
        WHERE coalesce(c.rb_local_deleted, 0) = 0 ORDER BY c.rowid)");
    // Prepared once and rerun for each track with its ID as ?1, which the index on ContentID
    // serves.
    Query cues(db, R"(SELECT Kind, InMsec, OutMsec, Comment FROM djmdCue
        WHERE ContentID = ?1 AND coalesce(rb_local_deleted, 0) = 0 ORDER BY rowid)");
    char number[64];
    // Appends one attribute with its value escaped. The value is copied into x at once, so a view
    // of the current row or of the shared number buffer can be passed.
    const auto attribute = [&](const char* name, std::string_view value) {
        x += ' ';
        x += name;
        x += "=\"";
        gen::append_xml_escaped(x, value);
        x += '"';
    };
    while (content.step()) {
        // This view stays valid through the whole pass, including the cue query, since that runs
        // on another statement and content is stepped only at the loop's head.
        const std::string_view id = content.text(0);
        x += "    <TRACK";
        attribute("TrackID", id);
        attribute("Name", content.text(2));
        attribute("Artist", content.text(3));
        attribute("Composer", "");
        attribute("Album", content.text(4));
        attribute("Grouping", "");
        attribute("Genre", content.text(5));
        // Decided by the path's ending, with case respected: anything but ".wav" is called an MP3
        // file.
        attribute("Kind", content.text(1).ends_with(".wav") ? "WAV File" : "MP3 File");
        attribute("Size", content.text(14));
        attribute("TotalTime", content.text(7));
        attribute("DiscNumber", "0");
        attribute("TrackNumber", content.text(15));
        attribute("Year", content.text(8));
        std::snprintf(number, sizeof number, "%.2f", static_cast<double>(content.integer(9)) / 100);
        attribute("AverageBpm", number);
        attribute("DateAdded", "2022-04-09");
        attribute("BitRate", content.text(10));
        attribute("SampleRate", "44100");
        attribute("Comments", content.text(11));
        attribute("PlayCount", content.text(12));
        // Stars 0 to 5 are spread over 0 to 255, so 5 stars are written as 255. A NULL rating
        // reads as 0.
        attribute("Rating", std::to_string(content.integer(13) * 51));
        // Written without the attribute helper: percent-encoding leaves no character that XML
        // would need escaped.
        x += " Location=\"";
        append_location(x, content.text(1));
        x += '"';
        attribute("Remixer", "");
        attribute("Tonality", content.text(6));
        attribute("Label", "");
        attribute("Mix", "");
        x += ">\n";
        std::snprintf(number, sizeof number, "%.2f", static_cast<double>(content.integer(9)) / 100);
        // One tempo mark for the whole track, at 25 ms, which is also where the generated first
        // cue stands.
        x += "      <TEMPO Inizio=\"0.025\" Bpm=\"" + std::string(number) +
             "\" Metro=\"4/4\" Battito=\"1\"/>\n";
        cues.reset_with(id);
        while (cues.step()) {
            const std::int64_t kind = cues.integer(0), in = cues.integer(1), out = cues.integer(2);
            x += "      <POSITION_MARK";
            attribute("Name", cues.text(3));
            // Plain cues hold -1 in OutMsec and NULL reads as 0, so both are written as type 0.
            attribute("Type", out > 0 ? "4" : "0");
            std::snprintf(number, sizeof number, "%.3f", static_cast<double>(in) / 1000);
            attribute("Start", number);
            // Only a loop has an end. The generated one is written with Start 45.025 and End
            // 53.025.
            if (out > 0) {
                std::snprintf(number, sizeof number, "%.3f", static_cast<double>(out) / 1000);
                attribute("End", number);
            }
            // Kinds 0 and 4 are written as -1, and the others as one less than their kind, so kind
            // 1 gives 0 and kind 7 gives 6.
            attribute("Num", kind == 0 || kind == 4 ? "-1" : std::to_string(kind - 1));
            x += "/>\n";
        }
        x += "    </TRACK>\n";
    }
    x += "  </COLLECTION>\n  <PLAYLISTS>\n";
    // The tree: folders hold the lists whose ParentID names them.
    Query children(db, R"(SELECT ID, Name, Attribute FROM djmdPlaylist
        WHERE ParentID = ?1 AND coalesce(rb_local_deleted, 0) = 0 ORDER BY Seq, rowid)");
    // The inner join and both conditions leave out deleted entries and entries of deleted tracks,
    // so every Key written below has a TRACK in the collection.
    Query songs(db, R"(SELECT s.ContentID FROM djmdSongPlaylist AS s
        JOIN djmdContent AS c ON c.ID = s.ContentID
        WHERE s.PlaylistID = ?1 AND coalesce(s.rb_local_deleted, 0) = 0
          AND coalesce(c.rb_local_deleted, 0) = 0 ORDER BY s.TrackNo, s.rowid)");
    // Holds copies, not views, because the `children` statement is rerun for a folder while the
    // list from the root is still being walked.
    struct Node {
        std::string id, name;
        std::int64_t attribute;
    };
    // Reads all rows before returning, which gives the count that has to be written first and
    // frees the one statement for the next parent.
    const auto list_children = [&](const std::string& parent) {
        std::vector<Node> nodes;
        children.reset_with(parent);
        while (children.step())
            nodes.push_back({std::string(children.text(0)), std::string(children.text(1)),
                             children.integer(2)});
        return nodes;
    };
    const std::vector<Node> top = list_children("root");
    x += "    <NODE Type=\"0\" Name=\"ROOT\" Count=\"" + std::to_string(top.size()) + "\">\n";
    // The keys are gathered first for the same reason: Entries stands before them. A Key is a
    // content ID, equal to that track's TrackID.
    const auto write_list = [&](const Node& n, const std::string& indent) {
        std::vector<std::string> keys;
        songs.reset_with(n.id);
        while (songs.step())
            keys.emplace_back(songs.text(0));
        x += indent + "<NODE";
        attribute("Name", n.name);
        x += " Type=\"1\" KeyType=\"0\" Entries=\"" + std::to_string(keys.size()) + "\">\n";
        for (const std::string& k : keys)
            x += indent + "  <TRACK Key=\"" + k + "\"/>\n";
        x += indent + "</NODE>\n";
    };
    for (const Node& n : top) {
        // Anything but 1 is written as a playlist.
        if (n.attribute != 1) {
            write_list(n, "      ");
            continue;
        }
        const std::vector<Node> inner = list_children(n.id);
        x += "      <NODE";
        attribute("Name", n.name);
        x += " Type=\"0\" Count=\"" + std::to_string(inner.size()) + "\">\n";
        // Everything in a folder is written as a list, so a folder nested here would come out as a
        // playlist without its children.
        for (const Node& c : inner)
            write_list(c, "        ");
        x += "      </NODE>\n";
    }
    x += "    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n";
    write_bytes(path, x);
    return tracks;
}

}  // namespace library_detail

// Writes the library under `home` (replacing the files of an earlier one).
inline LibrarySummary write_library(const std::filesystem::path& home, const LibraryOptions& o) {
    namespace d = library_detail;
    // Checked before anything is created. The track count is a modulus in the SQL, and in SQLite a
    // modulus of zero gives NULL, so the entries would point at no track.
    if (o.tracks < 1 || o.playlists < 1 || o.items_per_playlist < 1)
        throw std::runtime_error("rekordbox library: counts must be at least 1");
    // 200 tracks give 8 artists and 20 albums; the lower bound of 1 serves libraries too small for
    // the division.
    const int artists = std::max(1, o.tracks / 25);
    const int albums = std::max(1, o.tracks / 10);
    LibrarySummary summary;
    PlainDatabase db;
    db.exec(d::schema());
    // One transaction around all inserts spares a commit for each statement.
    db.exec("BEGIN;" + d::base_rows(o, artists, albums) + "COMMIT;");
    summary.main_file_tracks = d::track_count(db);

    // A new salt each run gives new keys, so the encrypted bytes differ even when the rows are
    // equal.
    std::string salt(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), 16);
    const Keys keys = derive_keys(kLibraryPassphrase, salt);
    // The plain image behind the main file, kept as the first baseline that the WAL pages are
    // compared with.
    std::string before = db.image();
    const auto folder = library_folder(home);
    d::write_bytes(folder / "master.db", encrypt(before, keys, salt));
    std::error_code ec;
    // An -shm file of an earlier library indexes a WAL that is being replaced. SQLite rebuilds it
    // when absent, and the error code keeps a failure here from throwing.
    std::filesystem::remove(folder / "master.db-shm", ec);

    // The WAL's own pair of salts, apart from the one in the database file.
    std::uint32_t salts[2];
    RAND_bytes(reinterpret_cast<unsigned char*>(salts), sizeof salts);
    WalWriter wal(keys, salt, salts[0], salts[1]);
    // Makes one WAL transaction: runs the SQL, takes a new image and hands over the pages that
    // differ, with the database size in pages. The image becomes the baseline only after
    // wal.commit, because the page views point into it. Calls must follow the order of the
    // changes, since each diff builds on the last.
    const auto commit = [&](const std::string& sql) {
        db.exec("BEGIN;" + sql + "COMMIT;");
        std::string now = db.image();
        wal.commit(d::changed_pages(before, now), static_cast<std::uint32_t>(now.size() / kPage));
        before = std::move(now);
        ++summary.commits;
    };
    // An import: new tracks with their cues, a new playlist holding them.
    const int added = std::max(1, o.tracks / 200);
    // Numbering goes on after the main file: with 200 tracks the first import is ID 40000201.
    const int first_added = o.tracks + 1;
    // The new tracks reuse the existing artists and albums. The playlist's entries are picked by
    // an ID range that stops below the shared files. The comparison is made on text, and it gives
    // numeric order only because these IDs all have eight digits. TrackNo is the rowid, so the
    // entries keep the order of import but do not start at 1.
    commit(d::content_rows(first_added, o.tracks + added, artists, albums, 2,
                           "2024-11-02 18:30:00.000 +00:00") +
           "INSERT INTO djmdPlaylist (ID, Seq, Name, Attribute, ParentID, UUID, created_at, "
           "updated_at) VALUES (9999, 9999, 'Imports 2024-11', 0, 'root', 'pl-import', "
           "'2024-11-02', '2024-11-02');"
           "INSERT INTO djmdSongPlaylist (ID, PlaylistID, ContentID, TrackNo, UUID, created_at, "
           "updated_at) SELECT 'imp-' || ID, 9999, ID, rowid, 'sp-imp-' || ID, '2024-11-02', "
           "'2024-11-02' FROM djmdContent WHERE ID > " +
           std::to_string(40000000 + o.tracks) + " AND ID < " +
           std::to_string(d::kFirstSharedContent) + ";");
    // A night's play: one more history list, over the library with the import.
    if (o.history_lists > 0)
        commit(d::history_rows(o.history_lists, o.history_lists, o.songs_per_history,
                               o.tracks + added, false));
    // Edits: every 397th title, with its rating.
    commit(
        "UPDATE djmdContent SET Title = Title || ' (edit)', Rating = 5, rb_local_usn = 3, "
        "updated_at = '2024-11-03' WHERE (ID - 40000000) % 397 = 0 AND ID < " +
        std::to_string(d::kFirstSharedContent) + ";");
    // Deletions: every 1000th track (offset by 125).
    commit(
        "UPDATE djmdContent SET rb_local_deleted = 1, rb_local_usn = 4, updated_at = '2024-11-04' "
        "WHERE (ID - 40000000) % 1000 = 125 AND ID < " +
        std::to_string(d::kFirstSharedContent) + ";");
    // Play counts of a few tracks at a time, spread over the library, until the log is full.
    for (int batch = 0; wal.bytes().size() < o.wal_bytes || batch == 0; ++batch) {
        // The stride of the updates: 200 tracks give 9, so a batch touches about 22 rows, and the
        // next batch takes the neighbouring remainder. Batch 0 runs even when the log is long
        // enough, so there is at least one such transaction.
        const std::string step = std::to_string(1 + o.tracks / 25);
        // The usn goes on from the 4 of the deletions and rises with the batch. There is no upper
        // limit on ID here, so shared tracks gain plays too.
        commit("UPDATE djmdContent SET DJPlayCount = DJPlayCount + 1, rb_local_usn = " +
               std::to_string(5 + batch) + ", updated_at = '2024-11-05' WHERE (ID - 40000000) % " +
               step + " = " + std::to_string(batch) + " % " + step + ";");
        // A ceiling on the number of transactions; if it is reached, the log may be shorter than
        // wal_bytes.
        if (batch > 100000) break;
    }
    // The main file is not rewritten after the transactions, so these changes exist on disk only
    // in the log.
    d::write_bytes(folder / "master.db-wal", wal.bytes());

    // From here on the database is only read, so the counts and the export see the same state.
    summary.tracks = d::track_count(db);
    // Folders drop out without a test of their own, as no entry names one. A list whose entries or
    // tracks are all deleted is not counted either.
    summary.playlists = d::count(db, R"(SELECT count(*) FROM djmdPlaylist AS p
        WHERE coalesce(p.rb_local_deleted, 0) = 0 AND EXISTS (SELECT 1 FROM djmdSongPlaylist AS s
          JOIN djmdContent AS c ON c.ID = s.ContentID WHERE s.PlaylistID = p.ID
          AND coalesce(s.rb_local_deleted, 0) = 0 AND coalesce(c.rb_local_deleted, 0) = 0))");
    // The join drops cues of deleted tracks, whose own rows are not marked when the track is.
    summary.cues = d::count(db, R"(SELECT count(*) FROM djmdCue AS q
        JOIN djmdContent AS c ON c.ID = q.ContentID
        WHERE coalesce(q.rb_local_deleted, 0) = 0 AND coalesce(c.rb_local_deleted, 0) = 0
          AND NOT q.OutMsec > 0)");
    // Shared by both counts so that they cover the same rows. Folders, deleted lists, deleted
    // plays and plays of deleted tracks are left out, as are tracks with neither a path nor a file
    // name.
    const std::string played = R"(FROM djmdHistory AS h
        JOIN djmdSongHistory AS s ON s.HistoryID = h.ID
        JOIN djmdContent AS c ON c.ID = s.ContentID
        WHERE coalesce(h.rb_local_deleted, 0) = 0 AND coalesce(h.Attribute, 0) <> 1
          AND coalesce(s.rb_local_deleted, 0) = 0 AND coalesce(c.rb_local_deleted, 0) = 0
          AND (coalesce(c.FolderPath, '') <> '' OR coalesce(c.FileNameL, '') <> ''))";
    // DISTINCT is needed because the join yields one row for each play.
    summary.history_sessions = d::count(db, "SELECT count(DISTINCT h.ID) " + played);
    summary.history_plays = d::count(db, "SELECT count(*) " + played);
    // Track 397 is the first one edited and reads "Track 397 (Original Mix) (edit)". A library
    // that ends before it has no such row, and the search by ending then finds nothing among the
    // generated titles, so the field stays empty.
    summary.edited_title = d::text_of(db, "SELECT Title FROM djmdContent WHERE ID = 40000397");
    if (summary.edited_title.empty())
        summary.edited_title = d::text_of(
            db, "SELECT Title FROM djmdContent WHERE Title LIKE '% (edit)' ORDER BY rowid");
    // With 200 tracks this is "00201 Track 201.mp3".
    summary.added_file = d::text_of(db, "SELECT FileNameL FROM djmdContent WHERE ID = " +
                                            std::to_string(40000000 + first_added));
    // Repeats the condition of the deletion and takes the first match, "00125 Track 125.mp3". It
    // stays empty when main file and import together hold fewer than 125 tracks.
    summary.deleted_file = d::text_of(
        db, "SELECT FileNameL FROM djmdContent WHERE (ID - 40000000) % 1000 = 125 AND ID < " +
                std::to_string(d::kFirstSharedContent) + " ORDER BY rowid");
    summary.wal_frames = wal.frames();
    // Runs after the last transaction, so imports, edits and play counts are in the export and
    // deleted tracks are not.
    if (o.xml_export) {
        summary.xml_tracks = d::write_xml_export(db, xml_export_path(home));
        summary.xml_bytes = std::filesystem::file_size(xml_export_path(home));
    }
    summary.database_bytes = std::filesystem::file_size(folder / "master.db");
    summary.wal_bytes = std::filesystem::file_size(folder / "master.db-wal");
    return summary;
}

}  // namespace vorlo::gen_rekordbox
