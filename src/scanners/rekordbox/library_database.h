#pragma once
// The rekordbox 6/7 library database reader: finds master.db under the home folder, decrypts it
// (and its committed WAL frames) in memory, hands the plain image to SQLite read-only and answers
// with plain rows. Nothing decrypted is written anywhere, nothing is created beside the database,
// and the reader does not care whether rekordbox is running.
//
// Failures (no database, wrong passphrase, damaged page, SQL error) are thrown as
// LibraryDatabaseError; their messages never hold the passphrase or keys.

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "scanners/rekordbox/encrypted_image.h"
#include "scanners/rekordbox/history.h"
#include "scanners/rekordbox/values.h"
#include "sqlite/database.h"

struct sqlite3;

namespace vorlo::rekordbox {

class LibraryDatabaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A related record (artist, album, genre, key): present with its Name, which may be absent.
struct RelatedRecord {
    FieldValue name;
};

// One track of the library. Absent fields hold std::monostate. The database fills id,
// folder_path, file_name_l, title, bpm, release_year, length, bit_rate, dj_play_count, rating and
// the related records; key_name, tonality, play_count and genre_value are never filled by it.
struct ContentRow {
    FieldValue id;
    FieldValue folder_path;
    FieldValue file_name_l;
    FieldValue title;
    FieldValue bpm;
    FieldValue key_name;
    FieldValue tonality;
    FieldValue release_year;
    FieldValue length;
    FieldValue bit_rate;
    FieldValue dj_play_count;
    FieldValue play_count;
    FieldValue rating;
    std::optional<RelatedRecord> artist;
    std::optional<RelatedRecord> album;
    std::optional<RelatedRecord> genre;
    std::optional<RelatedRecord> key;
    FieldValue genre_value;  // a plain genre value, looked at when there is no genre record
};

struct PositionMarkRow {
    FieldValue type;  // 0 for a cue, 4 for a loop
};

struct PlaylistRow {
    FieldValue id;
    FieldValue name;
};

struct PlaylistSongRow {
    FieldValue content_id;
};

// What the scanner asks of a library. Any method may throw.
// The rows of a library's tracks. Not one vector: a library's rows (tens of megabytes) then take
// memory the heap already has free instead of one fresh block, and grow without being moved.
using ContentRows = std::deque<ContentRow>;

class LibraryRows {
  public:
    virtual ~LibraryRows() = default;
    virtual ContentRows content_rows() = 0;
    virtual std::vector<PositionMarkRow> position_marks(const FieldValue& content_id) = 0;
    virtual std::vector<PlaylistRow> playlists() = 0;
    virtual std::vector<PlaylistSongRow> playlist_songs(const FieldValue& playlist_id) = 0;
    virtual std::optional<ContentRow> content_by_id(const FieldValue& id) = 0;
    // The play history; nullopt when the library keeps none.
    virtual std::optional<HistoryRows> history_rows() { return std::nullopt; }
    // Called once everything has been read: what the reader holds may go (no call follows).
    virtual void done_reading() {}
};

// The database's place under a home folder (locations::kRekordboxDatabase).
std::filesystem::path library_database_path(const std::filesystem::path& home);

// The passphrase setting: $VORLO_REKORDBOX_KEY when set and not empty, otherwise the passphrase
// every rekordbox 6/7 installation uses.
std::string library_passphrase();

class LibraryDatabase final : public LibraryRows {
  public:
    // Opens the database at `path` (its "-wal" companion is read when present) with the
    // passphrase. Throws LibraryDatabaseError.
    static std::unique_ptr<LibraryDatabase> open(const std::filesystem::path& path,
                                                 std::string_view passphrase);
    // Opens the library under a home folder: library_database_path(home), library_passphrase().
    static std::unique_ptr<LibraryDatabase> open_under(const std::filesystem::path& home);
    // Opens an already decrypted image. Throws LibraryDatabaseError.
    static std::unique_ptr<LibraryDatabase> from_plain_image(PlainImage image);

    ~LibraryDatabase() override;
    LibraryDatabase(const LibraryDatabase&) = delete;
    LibraryDatabase& operator=(const LibraryDatabase&) = delete;

    // Content rows that are not deleted, in row order, with their related records.
    ContentRows content_rows() override;
    // Marks of a track that are not deleted: type 4 for a loop (OutMsec > 0), 0 for any other.
    std::vector<PositionMarkRow> position_marks(const FieldValue& content_id) override;
    // Playlists that are not deleted, in row order.
    std::vector<PlaylistRow> playlists() override;
    // Songs of a playlist that are not deleted, by TrackNo.
    std::vector<PlaylistSongRow> playlist_songs(const FieldValue& playlist_id) override;
    // The content row with that ID, unless deleted.
    std::optional<ContentRow> content_by_id(const FieldValue& id) override;
    // History lists and songs that are not deleted, in row order (history.h).
    std::optional<HistoryRows> history_rows() override;

    // Releases SQLite and the image; further calls throw. Also done by the destructor.
    void close();
    void done_reading() override { close(); }

    // The SQLite connection on the plain image (read-only), for tests that compare tables.
    sqlite3* connection() const;

  private:
    struct Statements;
    LibraryDatabase() = default;
    std::optional<sqlite::Database> db_;
    PlainImage image_;  // SQLite reads it in place; released after the connection
    std::unique_ptr<Statements> statements_;
};

}  // namespace vorlo::rekordbox
