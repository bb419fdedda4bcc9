/*
 * Builds SQLite files from fixed arithmetic, with no randomness, so the same options give the same
 * rows on each run. write_library makes m.db first and then hm.db, each through a Db that owns the
 * connection and its prepared statements; add_shared can afterwards append a "Shared" playlist and
 * history list to that library, or start a library of its own. Rows refer to each other by ids
 * that the code assigns itself, because the tables declare no foreign keys and SQLite checks none
 * of the links. A list ends where a next id is 0, and add_shared relies on this to find the end of
 * the playlists.
 */
#pragma once
// An Engine DJ library at any scale, in the layout of Engine DJ 4.1 and later (schema 3.0): the
// home's "Music/Engine Library/Database2/m.db" with its tracks (cue data in PerformanceData),
// playlists in their linked lists, and "hm.db" beside it with history lists and their plays.
// Track paths are relative to the Engine Library folder, as Engine writes them
// ("../Engine/track-000001.mp3" for <home>/Music/Engine/track-000001.mp3).

#include <sqlite3.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlo::engine_gen {

// With `tracks` at 0 the playlists are still written, but empty, and no history session is
// written. A `cues_per_track` above 8 sets all 8 slots, and one of 0 or less sets none.
struct LibraryOptions {
    int tracks = 200;
    int cues_per_track = 3;  // of 8 slots
    int playlists = 5;
    int tracks_per_playlist = 20;
    int sessions = 2;
    int plays_per_session = 10;
};

// The folder that track paths start from, one level above Database2: the ".." of a generated path
// leads from here to Music.
inline std::filesystem::path library_folder(const std::filesystem::path& home) {
    return home / "Music" / "Engine Library";
}

// The quick-cue value of a track: 8 slots, the first `set` of them at a position, the rest empty
// (-1); stored as Engine stores it, the inflated length (big-endian) then the zlib stream.
inline std::string quick_cue_value(int set) {
    std::string data;
    // Appends the low `bytes` bytes of `v`, the highest first, whatever the byte order of the
    // machine: put(8, 8) gives seven zero bytes and then 8.
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // Copies the bits of the double into an integer so that `put` can write them big-endian too; a
    // cast would convert the number instead.
    auto put_double = [&](double d) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, 8);
        put(bits, 8);
    };
    put(8, 8);
    for (int slot = 0; slot < 8; ++slot) {
        const bool on = slot < set;
        const std::string label = on ? "Cue " + std::to_string(slot + 1) : "";
        // The length takes a single byte, so a label must stay under 256 bytes; "Cue 1" is 5, and
        // an empty slot has length 0 and no text after it.
        data.push_back(static_cast<char>(label.size()));
        data += label;
        // The set slots stand at 44100, 88200, 132300 and so on. The four bytes after the position
        // are written for empty slots too, so only the label changes a slot's size: 18 bytes with
        // "Cue 1", 13 when empty.
        put_double(on ? 44100.0 * (slot + 1) : -1.0);
        data += on ? std::string("\xff\xc0\x20\x20", 4) : std::string(4, '\0');
    }
    put_double(0.0);
    data.push_back('\0');
    put_double(0.0);
    // `size` goes in as the room in `z` and comes back as the length really used, which is why `z`
    // is cut to it after the call.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string z(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(z.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib compress failed");
    }
    z.resize(size);
    std::string out;
    // Taken from `data`, not `z`: a reader needs the inflated length before it can inflate. With 3
    // cues that is 8 + 3 * 18 + 5 * 13 + 17 = 144 bytes, so the prefix is 00 00 00 90.
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return out + z;
}

// Owns one SQLite connection and each statement prepared on it. Errors from opening, running and
// stepping come out as std::runtime_error. Not copyable, since two owners would close the same
// connection twice.
class Db {
  public:
    // A new database at `file`, replacing one that is there unless `replace` is false (then the
    // one there is opened to be changed).
    explicit Db(const std::filesystem::path& file, bool replace = true) {
        std::filesystem::create_directories(file.parent_path());
        if (replace) std::filesystem::remove(file);
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK)
            throw std::runtime_error("cannot create " + file.string());
        // Rollback journal mode keeps a finished database in its one file, with no -wal beside it.
        // With synchronous off SQLite doesn't wait for the disk, which is faster but can leave a
        // damaged file after a power cut; the library can be generated again.
        exec("PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF");
    }
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones. A transaction still open here, as after an exception, is rolled back.
    ~Db() {
        for (sqlite3_stmt* s : statements_)
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs one or more statements separated by semicolons, as the schemas need, and stops at the
    // first that fails. The message is copied before it is freed, because SQLite allocated it.
    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string message = err != nullptr ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(message);
        }
    }
    // The statement belongs to this Db: callers must not finalize it, nor use it once the Db is
    // gone.
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        statements_.push_back(s);
        return s;
    }
    // For statements that return no rows; one that yields a row counts as a failure. The reset
    // lets the statement be bound and run again. It keeps the old bindings, so a loop must bind
    // each value that changes.
    void step(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }

  private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// SQLITE_TRANSIENT makes SQLite copy the text at once, so callers can pass temporaries such as
// "Track " + std::to_string(i).
inline void bind_text(sqlite3_stmt* s, int at, const std::string& v) {
    sqlite3_bind_text(s, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Numbers above 999999 simply get wider; the buffer has room for any int.
inline std::string track_path(int i) {
    char name[40];
    std::snprintf(name, sizeof name, "../Engine/track-%06d.mp3", i);
    return name;
}

// Identifies the generated library: in Information and in the rows that name their database.
// Whoever adds tracks to this library with add_shared must pass this same value.
inline constexpr const char* kUuid = "5e1f2b7a-0c4d-4e8f-9a21-3b6c7d8e9f10";

// Rows go into Information by position, with seven values, so a column added or moved there means
// changing both of its INSERTs. The other INSERTs name their columns.
inline constexpr const char* kMainSchema =
            "CREATE TABLE Information (id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT,"
            " schemaVersionMajor INTEGER, schemaVersionMinor INTEGER, schemaVersionPatch INTEGER,"
            " currentPlayedIndiciator INTEGER, lastRekordBoxLibraryImportReadCounter INTEGER);"
            "CREATE TABLE Track (id INTEGER PRIMARY KEY AUTOINCREMENT, playOrder INTEGER,"
            " length INTEGER, bpm INTEGER, year INTEGER, path TEXT, filename TEXT,"
            " bitrate INTEGER, bpmAnalyzed REAL, albumArtId INTEGER, fileBytes INTEGER,"
            " title TEXT, artist TEXT, album TEXT, genre TEXT, comment TEXT, label TEXT,"
            " composer TEXT, remixer TEXT, key INTEGER, rating INTEGER, albumArt TEXT,"
            " timeLastPlayed DATETIME, isPlayed BOOLEAN, fileType TEXT, isAnalyzed BOOLEAN,"
            " dateCreated DATETIME, dateAdded DATETIME, isAvailable BOOLEAN, uri TEXT,"
            " originDatabaseUuid TEXT, originTrackId INTEGER);"
            "CREATE TABLE PerformanceData (trackId INTEGER PRIMARY KEY, trackData BLOB,"
            " overviewWaveFormData BLOB, beatData BLOB, quickCues BLOB, loops BLOB,"
            " thirdPartySourceId INTEGER, activeOnLoadLoops INTEGER);"
            "CREATE TABLE Playlist (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT,"
            " parentListId INTEGER, isPersisted BOOLEAN, nextListId INTEGER,"
            " lastEditTime DATETIME, isExplicitlyExported BOOLEAN);"
            "CREATE TABLE PlaylistEntity (id INTEGER PRIMARY KEY AUTOINCREMENT, listId INTEGER,"
            " trackId INTEGER, databaseUuid TEXT, nextEntityId INTEGER,"
            " membershipReference INTEGER);"
            "CREATE TABLE Smartlist (listUuid TEXT NOT NULL PRIMARY KEY, title TEXT,"
            " parentPlaylistPath TEXT, nextPlaylistPath TEXT, nextListUuid TEXT, rules TEXT,"
            " lastEditTime DATETIME);";
// Track here is the history's own table: HistorylistEntity.trackId means an id in hm.db, while
// originTrackId holds the track's id in m.db.
inline constexpr const char* kHistorySchema =
        "CREATE TABLE Information (id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT,"
        " schemaVersionMajor INTEGER, schemaVersionMinor INTEGER, schemaVersionPatch INTEGER);"
        "CREATE TABLE Historylist (id INTEGER PRIMARY KEY AUTOINCREMENT, sessionId TEXT,"
        " title TEXT, startTime INTEGER, timezone TEXT, originDriveName TEXT,"
        " originDatabaseUuid TEXT, originListId INTEGER, isDeleted BOOLEAN, editTime INTEGER);"
        "CREATE TABLE HistorylistEntity (id INTEGER PRIMARY KEY AUTOINCREMENT, listId INTEGER,"
        " trackId INTEGER, startTime INTEGER);"
        "CREATE TABLE Track (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, title TEXT,"
        " artist TEXT, length INTEGER, originDatabaseUuid TEXT, originTrackId INTEGER);";

// Writes the library under `home`; replaces one that is there.
inline void write_library(const std::filesystem::path& home, const LibraryOptions& o) {
    const std::filesystem::path folder = library_folder(home) / "Database2";
    {
        // The enclosing block closes m.db before hm.db is opened.
        Db m(folder / "m.db");
        m.exec(kMainSchema);
        m.exec(std::string("INSERT INTO Information VALUES (1, '") + kUuid + "', 3, 0, 2, 0, 0)");
        // One transaction for all the rows; otherwise each insert would be a transaction of its
        // own, far slower at 50,000 tracks. If something throws before COMMIT, the tables and the
        // Information row stay but none of the rows below.
        m.exec("BEGIN");
        sqlite3_stmt* track = m.prepare(
            "INSERT INTO Track (id, length, bpm, year, path, filename, bitrate, bpmAnalyzed,"
            " title, artist, album, genre, label, key, rating, originDatabaseUuid, originTrackId)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 320, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?1)");
        sqlite3_stmt* perf =
            m.prepare("INSERT INTO PerformanceData (trackId, quickCues) VALUES (?1, ?2)");
        // The same value serves all tracks, so it is compressed only once.
        const std::string cues = quick_cue_value(o.cues_per_track);
        for (int i = 1; i <= o.tracks; ++i) {
            const std::string path = track_path(i);
            sqlite3_bind_int(track, 1, i);
            sqlite3_bind_int(track, 2, 180 + i % 240);
            sqlite3_bind_int(track, 3, 100 + i % 60);
            sqlite3_bind_int(track, 4, 1990 + i % 35);
            bind_text(track, 5, path);
            bind_text(track, 6, path.substr(path.rfind('/') + 1));
            // From 100.00 to 159.99 in steps of 0.01, repeating after 6000 tracks.
            sqlite3_bind_double(track, 7, 100.0 + (i % 6000) / 100.0);
            bind_text(track, 8, "Track " + std::to_string(i));
            // The different divisors keep artists, albums and labels from repeating in step.
            // 50,000 tracks give 997 artists, 4001 albums and 101 labels.
            bind_text(track, 9, "Artist " + std::to_string(i % 997));
            bind_text(track, 10, "Album " + std::to_string(i % 4001));
            bind_text(track, 11, i % 2 == 0 ? "House" : "Techno");
            bind_text(track, 12, "Label " + std::to_string(i % 101));
            sqlite3_bind_int(track, 13, i % 24);
            // 0 to 100 in steps of 20: track 5 gets 100, track 6 gets 0.
            sqlite3_bind_int(track, 14, (i % 6) * 20);
            bind_text(track, 15, kUuid);
            m.step(track);
            sqlite3_bind_int(perf, 1, i);
            // SQLITE_STATIC makes no copy, which holds because `cues` stays alive and unchanged
            // through each step.
            sqlite3_bind_blob(perf, 2, cues.data(), static_cast<int>(cues.size()), SQLITE_STATIC);
            m.step(perf);
        }
        sqlite3_stmt* list = m.prepare(
            "INSERT INTO Playlist (id, title, parentListId, isPersisted, nextListId)"
            " VALUES (?1, ?2, 0, 1, ?3)");
        sqlite3_stmt* entity = m.prepare(
            "INSERT INTO PlaylistEntity (id, listId, trackId, databaseUuid, nextEntityId,"
            " membershipReference) VALUES (?1, ?2, ?3, ?4, ?5, 0)");
        int entity_id = 0;
        for (int p = 1; p <= o.playlists; ++p) {
            sqlite3_bind_int(list, 1, p);
            bind_text(list, 2, "Playlist " + std::to_string(p));
            // Each playlist points to the following one and the last to 0: five playlists give 2,
            // 3, 4, 5, 0.
            sqlite3_bind_int(list, 3, p < o.playlists ? p + 1 : 0);
            m.step(list);
            // The test on `tracks` also keeps the remainder below from dividing by zero.
            for (int k = 0; k < o.tracks_per_playlist && o.tracks > 0; ++k) {
                ++entity_id;
                sqlite3_bind_int(entity, 1, entity_id);
                sqlite3_bind_int(entity, 2, p);
                // Spreads the picks over the library and keeps them within 1 to `tracks`: with 200
                // tracks, playlist 1 starts with 38, 139, 40. A track can come up more than once
                // in a long list.
                sqlite3_bind_int(entity, 3, 1 + (p * 37 + k * 101) % o.tracks);
                bind_text(entity, 4, kUuid);
                // Works because a playlist's entries get consecutive ids. With 20 per playlist,
                // entry 20 ends playlist 1 with 0 and playlist 2 begins at entry 21.
                sqlite3_bind_int(entity, 5, k + 1 < o.tracks_per_playlist ? entity_id + 1 : 0);
                m.step(entity);
            }
        }
        m.exec("COMMIT");
    }
    Db hm(folder / "hm.db");
    hm.exec(kHistorySchema);
    hm.exec("BEGIN");
    sqlite3_stmt* session = hm.prepare(
        "INSERT INTO Historylist (id, title, startTime, timezone, isDeleted)"
        " VALUES (?1, '', ?2, 'UTC', 0)");
    sqlite3_stmt* copy = hm.prepare(
        "INSERT INTO Track (id, path, title, artist, length, originDatabaseUuid, originTrackId)"
        " VALUES (?1, ?2, ?3, ?4, 200, ?5, ?6)");
    sqlite3_stmt* play = hm.prepare(
        "INSERT INTO HistorylistEntity (id, listId, trackId, startTime) VALUES (?1, ?2, ?3, ?4)");
    // Numbers the plays across all sessions, and serves as the id of both the play and its track
    // copy. A track played twice therefore has two rows in Track.
    int play_id = 0;
    for (int s = 1; s <= o.sessions && o.tracks > 0; ++s) {
        // Sessions start 86400 seconds, one day, apart. Plays are 240 seconds apart, so a session
        // of more than 360 plays would run into the next one's start.
        const std::int64_t start = 1700000000 + static_cast<std::int64_t>(s) * 86400;
        sqlite3_bind_int(session, 1, s);
        sqlite3_bind_int64(session, 2, start);
        hm.step(session);
        for (int k = 0; k < o.plays_per_session; ++k) {
            ++play_id;
            const int track = 1 + (s * 53 + k * 7) % o.tracks;
            sqlite3_bind_int(copy, 1, play_id);
            bind_text(copy, 2, track_path(track));
            bind_text(copy, 3, "Track " + std::to_string(track));
            bind_text(copy, 4, "Artist " + std::to_string(track % 997));
            bind_text(copy, 5, kUuid);
            sqlite3_bind_int(copy, 6, track);
            hm.step(copy);
            sqlite3_bind_int(play, 1, play_id);
            sqlite3_bind_int(play, 2, s);
            sqlite3_bind_int(play, 3, play_id);
            sqlite3_bind_int64(play, 4, start + k * 240);
            hm.step(play);
        }
    }
    hm.exec("COMMIT");
}

// A file of the shared part as an Engine library holds it: its path relative to the library's
// folder, its title and artist.
struct SharedTrack {
    std::string path, title, artist;
};

// Adds `tracks` to the library in `folder` (made when missing, with the uuid `uuid`): each a
// track, all of them in a playlist "Shared", and a history list of hm.db playing them from
// `session_start` on. Their ids there start at a million, past the generated ones.
inline void add_shared(const std::filesystem::path& folder, const std::string& uuid,
                       const std::vector<SharedTrack>& tracks, std::int64_t session_start) {
    // Tracks, playlist entries and plays generated by write_library must stay below this number,
    // or the inserts fail on a duplicate id. For the same reason a second call on the same library
    // throws.
    constexpr int kFirst = 1000000;
    const std::filesystem::path main = folder / "Database2" / "m.db";
    // Must be asked before the Db below, which can itself create the file; asked later, a new
    // library could pass for an existing one and be left without tables.
    const bool fresh = !std::filesystem::exists(main);
    {
        Db m(main, false);
        // In a library that is already there Information is left alone, so `uuid` has to be the
        // one it holds for the new rows to match it.
        if (fresh) {
            m.exec(kMainSchema);
            m.exec("INSERT INTO Information VALUES (1, '" + uuid + "', 3, 0, 2, 0, 0)");
        }
        m.exec("BEGIN");
        // Hooks the new playlist onto the end of the top-level list: with five playlists, the 0 of
        // playlist 5 becomes 1000000. It must run before the insert, because the new row also has
        // parent 0 and next 0 and would be made to point to itself. In a fresh library it matches
        // nothing.
        m.exec("UPDATE Playlist SET nextListId = " + std::to_string(kFirst) +
               " WHERE parentListId = 0 AND nextListId = 0");
        m.exec("INSERT INTO Playlist (id, title, parentListId, isPersisted, nextListId) VALUES (" +
               std::to_string(kFirst) + ", 'Shared', 0, 1, 0)");
        sqlite3_stmt* track = m.prepare(
            "INSERT INTO Track (id, length, path, filename, title, artist, originDatabaseUuid,"
            " originTrackId) VALUES (?1, 240, ?2, ?3, ?4, ?5, ?6, ?1)");
        // ?1 is both the entry's id and its track's id, as the two run in step from the first id.
        sqlite3_stmt* entity = m.prepare(
            "INSERT INTO PlaylistEntity (id, listId, trackId, databaseUuid, nextEntityId,"
            " membershipReference) VALUES (?1, ?2, ?1, ?3, ?4, 0)");
        for (std::size_t k = 0; k < tracks.size(); ++k) {
            const int id = kFirst + static_cast<int>(k);
            const SharedTrack& t = tracks[k];
            sqlite3_bind_int(track, 1, id);
            bind_text(track, 2, t.path);
            // For a path without a slash, rfind gives npos, which wraps to 0 when 1 is added, so
            // the whole path becomes the file name.
            bind_text(track, 3, t.path.substr(t.path.rfind('/') + 1));
            bind_text(track, 4, t.title);
            bind_text(track, 5, t.artist);
            bind_text(track, 6, uuid);
            m.step(track);
            sqlite3_bind_int(entity, 1, id);
            sqlite3_bind_int(entity, 2, kFirst);
            bind_text(entity, 3, uuid);
            sqlite3_bind_int(entity, 4, k + 1 < tracks.size() ? id + 1 : 0);
            m.step(entity);
        }
        m.exec("COMMIT");
    }
    const std::filesystem::path history = folder / "Database2" / "hm.db";
    // Checked apart from m.db, since either file can exist without the other.
    const bool fresh_history = !std::filesystem::exists(history);
    Db hm(history, false);
    if (fresh_history) hm.exec(kHistorySchema);
    hm.exec("BEGIN");
    hm.exec("INSERT INTO Historylist (id, title, startTime, timezone, isDeleted) VALUES (" +
            std::to_string(kFirst) + ", 'Shared', " + std::to_string(session_start) +
            ", 'UTC', 0)");
    // The copy takes the same id as the track in m.db, so ?1 serves as id and originTrackId, and
    // in the next statement as the play's id and its trackId.
    sqlite3_stmt* copy = hm.prepare(
        "INSERT INTO Track (id, path, title, artist, length, originDatabaseUuid, originTrackId)"
        " VALUES (?1, ?2, ?3, ?4, 240, ?5, ?1)");
    sqlite3_stmt* play = hm.prepare(
        "INSERT INTO HistorylistEntity (id, listId, trackId, startTime) VALUES (?1, ?2, ?1, ?3)");
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const int id = kFirst + static_cast<int>(k);
        sqlite3_bind_int(copy, 1, id);
        bind_text(copy, 2, tracks[k].path);
        bind_text(copy, 3, tracks[k].title);
        bind_text(copy, 4, tracks[k].artist);
        bind_text(copy, 5, uuid);
        hm.step(copy);
        sqlite3_bind_int(play, 1, id);
        sqlite3_bind_int(play, 2, kFirst);
        // The plays follow each other without a gap, 240 being also the length given to these
        // tracks: the third starts at `session_start` + 480.
        sqlite3_bind_int64(play, 3, session_start + static_cast<std::int64_t>(k) * 240);
        hm.step(play);
    }
    hm.exec("COMMIT");
}

}  // namespace vorlo::engine_gen
