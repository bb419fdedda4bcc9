// The encrypted library reader: key derivation, page checks, WAL replay, rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "core/track_id.h"
#include "rekordbox/rekordbox_test_support.h"
#include "scanners/rekordbox/database_scan.h"
#include "scanners/rekordbox/encrypted_image.h"
#include "scanners/rekordbox/library_database.h"

namespace vorlo::rekordbox {
namespace {

using test::rekordbox::data_dir;
using test::rekordbox::kPassphrase;
using test::rekordbox::read_file;

std::string hex_of(const std::array<unsigned char, 32>& a) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : a) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

std::string unhex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// Keys of the committed test libraries (derived once: 256,000 PBKDF2 rounds are not free).
const CipherKeys& library_keys() {
    static const CipherKeys keys = [] {
        const std::string db = read_file(data_dir() / "library.db");
        auto k = derive_cipher_keys(kPassphrase, std::string_view(db).substr(0, 16));
        EXPECT_TRUE(k.ok());
        return k.value();
    }();
    return keys;
}

// One column as "type:value" text, so that 1, 1.0 and '1' differ.
std::string cell(sqlite3_stmt* st, int col) {
    switch (sqlite3_column_type(st, col)) {
        case SQLITE_NULL:
            return "null";
        case SQLITE_INTEGER:
            return "i:" + std::to_string(sqlite3_column_int64(st, col));
        case SQLITE_FLOAT:
            return "f:" + std::to_string(sqlite3_column_double(st, col));
        default:
            return "t:" + std::string(static_cast<const char*>(sqlite3_column_blob(st, col)),
                                      static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
    }
}

std::vector<std::vector<std::string>> query(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db) << " in " << sql;
    std::vector<std::vector<std::string>> rows;
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            row.push_back(cell(st, c));
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
}

std::unique_ptr<LibraryDatabase> open_image(std::string_view db, std::string_view wal) {
    auto image = decrypt_database(db, wal, library_keys());
    if (!image) throw LibraryDatabaseError(image.error().message);
    return LibraryDatabase::from_plain_image(std::move(image).value());
}

std::string title_of_c1(LibraryDatabase& library) {
    auto row = library.content_by_id(std::string("c1"));
    return row ? text_of(row->title) : "<none>";
}

std::vector<std::string> content_ids(LibraryDatabase& library) {
    std::vector<std::string> ids;
    for (const ContentRow& r : library.content_rows())
        ids.push_back(text_of(r.id));
    return ids;
}

TEST(RekordboxCipher, KeyDerivationMatchesTheKnownVectors) {
    const auto keys = derive_cipher_keys(kPassphrase, unhex("7782f1a3f1529ba0895aebb2e8104fdd"));
    ASSERT_TRUE(keys.ok());
    EXPECT_EQ(hex_of(keys.value().key),
              "73247edb8c1ac552d0762e89530d0fe4937c0bdf19692e27e04bb6c91f492288");
    EXPECT_EQ(hex_of(keys.value().hmac_key),
              "79aab0f770578b87c61fce99f7188da62de1a7666597add4313c18e7b4a11e35");
    EXPECT_FALSE(derive_cipher_keys(kPassphrase, "short").ok());
}

// The real rekordbox 6 file decrypts to an image whose tables hold exactly the rows of the same
// library exported as plain SQLite.
TEST(RekordboxCipher, RealLockedLibraryHoldsTheRowsOfItsPlainCopy) {
    VORLO_SKIP_WITHOUT_FIXTURES("rekordbox/rb6_master_locked.db");
    const auto dir = test::shared_fixtures() / "rekordbox";
    const std::string locked = read_file(dir / "rb6_master_locked.db");
    auto image = decrypt_database(locked, "", kPassphrase);
    ASSERT_TRUE(image.ok()) << image.error().message;
    EXPECT_EQ(image.value().size(), 359u * 4096u);
    EXPECT_EQ(image.value().view().substr(0, 16), std::string_view("SQLite format 3\0", 16));
    // The WAL flags are turned into rollback-journal flags in memory.
    EXPECT_EQ(image.value().data()[18], 1);
    EXPECT_EQ(image.value().data()[19], 1);
    auto library = LibraryDatabase::from_plain_image(std::move(image).value());

    sqlite3* plain = nullptr;
    const std::string uri = "file:" + (dir / "rb6_master_unlocked.db").string() + "?immutable=1";
    ASSERT_EQ(sqlite3_open_v2(uri.c_str(), &plain, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr),
              SQLITE_OK);
    const std::string tables_sql =
        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
    const auto tables = query(plain, tables_sql);
    EXPECT_EQ(query(library->connection(), tables_sql), tables);
    ASSERT_EQ(tables.size(), 39u);
    std::size_t total_rows = 0;
    for (const auto& t : tables) {
        const std::string name = t[0].substr(2);
        const std::string sql = "SELECT * FROM \"" + name + "\" ORDER BY rowid";
        const auto expected = query(plain, sql);
        EXPECT_EQ(query(library->connection(), sql), expected) << name;
        total_rows += expected.size();
    }
    EXPECT_GT(total_rows, 6u);
    sqlite3_close(plain);

    // Through the reader's rows: the 6 tracks, the artist of the demo tracks, no key.
    const auto rows = library->content_rows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(text_of(rows[0].file_name_l), "NOISE.wav");
    EXPECT_FALSE(rows[0].artist.has_value());
    ASSERT_TRUE(rows[4].artist.has_value());
    EXPECT_EQ(text_of(rows[4].artist->name), "Loopmasters");
    EXPECT_EQ(std::get<std::int64_t>(rows[4].bpm), 12800);
    EXPECT_FALSE(rows[4].key.has_value());  // KeyID 0 names no key
    EXPECT_EQ(library->playlists().size(), 2u);
}

TEST(RekordboxCipher, WrongPassphraseFails) {
    const std::string db = read_file(data_dir() / "library.db");
    const auto r = decrypt_database(db, "", std::string_view("not the passphrase"));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("page 1"), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().message.find(kPassphrase), std::string::npos);

    // A library written with another passphrase opens with that one only.
    const std::string other = read_file(data_dir() / "other_key.db");
    EXPECT_FALSE(decrypt_database(other, "", kPassphrase).ok());
    auto own = decrypt_database(other, "", std::string_view("not the rekordbox passphrase"));
    ASSERT_TRUE(own.ok()) << own.error().message;
    auto library = LibraryDatabase::from_plain_image(std::move(own).value());
    EXPECT_EQ(content_ids(*library), (std::vector<std::string>{"c1", "c2"}));
}

// A flipped byte anywhere in any page (ciphertext, IV or HMAC) is caught; so is a damaged salt,
// which changes the keys, and a file that is not a whole number of pages.
TEST(RekordboxCipher, DamagedPagesFail) {
    const std::string db = read_file(data_dir() / "library.db");
    ASSERT_TRUE(decrypt_database(db, "", library_keys()).ok());
    const std::size_t pages = db.size() / 4096;
    ASSERT_GE(pages, 10u);
    for (std::size_t p = 0; p < pages; ++p) {
        for (std::size_t offset :
             {std::size_t{16} + p * 251 % 4000, std::size_t{4020}, std::size_t{4095}}) {
            std::string damaged = db;
            damaged[p * 4096 + offset] = static_cast<char>(damaged[p * 4096 + offset] ^ 0x01);
            const auto r = decrypt_database(damaged, "", library_keys());
            EXPECT_FALSE(r.ok()) << "page " << p + 1 << " offset " << offset;
        }
    }
    std::string salt_damaged = db;
    salt_damaged[3] = static_cast<char>(salt_damaged[3] ^ 0x80);
    EXPECT_FALSE(decrypt_database(salt_damaged, "", kPassphrase).ok());
    EXPECT_FALSE(decrypt_database(db.substr(0, db.size() - 1), "", library_keys()).ok());
    EXPECT_FALSE(decrypt_database("", "", library_keys()).ok());
    EXPECT_FALSE(decrypt_database("SQLite format 3", "", kPassphrase).ok());
    // A plain SQLite file is not such a database.
    VORLO_SKIP_WITHOUT_FIXTURES("rekordbox/rb6_master_unlocked.db");
    const std::string plain =
        read_file(test::shared_fixtures() / "rekordbox" / "rb6_master_unlocked.db");
    EXPECT_FALSE(decrypt_database(plain, "", kPassphrase).ok());
}

// A library of some 5,000 pages is checked and decrypted in two halves at once: every page comes
// out as it went in, and of several damaged pages the first one is named, wherever the others lie.
TEST(RekordboxCipher, LargeImageDecryptsWholeAndNamesTheFirstDamagedPage) {
    const std::string plain = gen_rekordbox::plain_image(
        "CREATE TABLE t(n INTEGER, b BLOB);"
        "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 5000) "
        "INSERT INTO t SELECT n, randomblob(3000) FROM k;");
    const std::size_t pages = plain.size() / 4096;
    ASSERT_GT(pages, 4600u);
    const std::string salt =
        read_file(data_dir() / "library.db").substr(0, kCipherSaltSize);  // library_keys()'s
    gen_rekordbox::Keys keys;
    keys.key = library_keys().key;
    keys.hmac_key = library_keys().hmac_key;
    const std::string db = gen_rekordbox::encrypt(plain, keys, salt);

    const auto whole = decrypt_database(db, "", library_keys());
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    ASSERT_EQ(whole.value().size(), plain.size());
    // Page 1 differs in its WAL flags only; every other page is the plain one.
    EXPECT_EQ(whole.value().view().substr(4096), std::string_view(plain).substr(4096));

    const struct {
        std::vector<std::size_t> damaged;  // 1-based page numbers
        std::size_t named;
    } cases[] = {
        {{3}, 3},
        {{pages - 1}, pages - 1},
        {{pages - 1, 3}, 3},
        {{pages / 2 + 1, pages / 2}, pages / 2},
        {{pages}, pages},
    };
    for (const auto& c : cases) {
        std::string damaged = db;
        for (const std::size_t page : c.damaged)
            damaged[(page - 1) * 4096 + 100] =
                static_cast<char>(damaged[(page - 1) * 4096 + 100] ^ 4);
        const auto r = decrypt_database(damaged, "", library_keys());
        ASSERT_FALSE(r.ok()) << c.named;
        EXPECT_EQ(r.error().message, "page " + std::to_string(c.named) +
                                         " fails its authentication check (wrong passphrase or "
                                         "damaged page)");
    }
}

// The committed WAL: commit 1 changes c1's title and adds c4; commit 2 (several frames) changes the
// title again and adds c4 to the playlist "Set".
TEST(RekordboxCipher, WalReplaysCommittedFramesOnly) {
    namespace rt = test::rekordbox;
    const std::string db = read_file(data_dir() / "library.db");
    const std::string wal = read_file(data_dir() / "library.db-wal");
    const std::size_t frames = rt::wal_frames(wal);
    ASSERT_GE(frames, 3u);
    ASSERT_NE(rt::frame_commit(wal, frames - 1), 0u);
    ASSERT_EQ(rt::frame_commit(wal, frames - 2), 0u) << "the last commit spans several frames";
    std::size_t first_commit = 0;
    while (rt::frame_commit(wal, first_commit) == 0)
        ++first_commit;
    ASSERT_LT(first_commit, frames - 2);

    {  // Main file alone.
        auto library = open_image(db, "");
        EXPECT_EQ(title_of_c1(*library), "One");
        EXPECT_EQ(content_ids(*library), (std::vector<std::string>{"c1", "c2"}));
    }
    {  // Every commit.
        auto library = open_image(db, wal);
        EXPECT_EQ(title_of_c1(*library), "One (second edit)");
        EXPECT_EQ(content_ids(*library), (std::vector<std::string>{"c1", "c2", "c4"}));
        EXPECT_EQ(library->playlist_songs(std::string("p1")).size(), 3u);
    }
    {  // The last commit frame missing: the rest of that transaction is an uncommitted tail.
        auto library = open_image(db, std::string_view(wal).substr(0, wal.size() - rt::kFrame));
        EXPECT_EQ(title_of_c1(*library), "One (edit)");
        EXPECT_EQ(content_ids(*library), (std::vector<std::string>{"c1", "c2", "c4"}));
        EXPECT_EQ(library->playlist_songs(std::string("p1")).size(), 2u);
    }
    {  // A broken checksum in the second transaction ends the log there.
        std::string broken = wal;
        const std::size_t at = rt::kWalHeader + (first_commit + 1) * rt::kFrame + 24 + 100;
        broken[at] = static_cast<char>(broken[at] ^ 0x01);
        auto library = open_image(db, broken);
        EXPECT_EQ(title_of_c1(*library), "One (edit)");
    }
    {  // A log of another generation (salts that its frames do not carry) is ignored.
        std::string other = wal;
        rt::put_be32(other, 16, rt::be32(other, 16) + 1);
        rt::rechecksum_wal(other);  // the header checks out; the frames' salts do not match
        auto library = open_image(db, other);
        EXPECT_EQ(title_of_c1(*library), "One");
        EXPECT_EQ(content_ids(*library), (std::vector<std::string>{"c1", "c2"}));
    }
    {  // A damaged header checksum, or a log cut inside its header, is ignored.
        std::string bad_header = wal;
        bad_header[27] = static_cast<char>(bad_header[27] ^ 0x01);
        EXPECT_EQ(title_of_c1(*open_image(db, bad_header)), "One");
        EXPECT_EQ(title_of_c1(*open_image(db, std::string_view(wal).substr(0, 20))), "One");
    }
    {  // Frame headers naming absurd page numbers or database sizes, checksums made right: the
       // open fails cleanly, without sizing anything by those numbers (a vector indexed by page
       // once asked for 32 GB here).
        std::string far_page = wal;
        rt::put_be32(far_page, rt::kWalHeader + (frames - 1) * rt::kFrame, 0xFFFFFFF0u);
        rt::rechecksum_wal(far_page);
        EXPECT_THROW(open_image(db, far_page), LibraryDatabaseError);
        std::string huge_commit = wal;
        rt::put_be32(huge_commit, rt::kWalHeader + (frames - 1) * rt::kFrame + 4, 0xFFFFFFF0u);
        rt::rechecksum_wal(huge_commit);
        EXPECT_THROW(open_image(db, huge_commit), LibraryDatabaseError);
        std::string both = far_page;
        rt::put_be32(both, rt::kWalHeader + (frames - 1) * rt::kFrame + 4, 0xFFFFFFF0u);
        rt::rechecksum_wal(both);
        EXPECT_THROW(open_image(db, both), LibraryDatabaseError);
    }
    {  // A frame whose checksums hold but whose page fails its HMAC fails the whole open.
        std::string forged = wal;
        const std::size_t at = rt::kWalHeader + 24 + 200;
        forged[at] = static_cast<char>(forged[at] ^ 0x01);
        rt::rechecksum_wal(forged);
        EXPECT_THROW(open_image(db, forged), LibraryDatabaseError);
    }
}

// Opening by path reads the -wal beside the database, changes nothing and creates nothing there.
TEST(RekordboxCipher, OpenByPathReadsTheWalAndLeavesTheFolderAlone) {
    test::rekordbox::TempDir dir;
    const auto db_path = dir.path() / "master.db";
    std::filesystem::copy_file(data_dir() / "library.db", db_path);
    std::filesystem::copy_file(data_dir() / "library.db-wal", dir.path() / "master.db-wal");
    const std::string db_before = read_file(db_path);
    const std::string wal_before = read_file(dir.path() / "master.db-wal");
    {
        auto library = LibraryDatabase::open(db_path, kPassphrase);
        EXPECT_EQ(title_of_c1(*library), "One (second edit)");
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"master.db", "master.db-wal"}));
        // Read-only: SQLite refuses any change to the image.
        EXPECT_NE(sqlite3_exec(library->connection(), "DELETE FROM djmdContent", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        library->close();
        EXPECT_THROW(library->content_rows(), LibraryDatabaseError);
    }
    EXPECT_EQ(read_file(db_path), db_before);
    EXPECT_EQ(read_file(dir.path() / "master.db-wal"), wal_before);
    EXPECT_THROW(LibraryDatabase::open(dir.path() / "absent.db", kPassphrase),
                 LibraryDatabaseError);
}

// A library whose WAL commit changes the database's size: the main file is the plain image
// `before` encrypted, the log one transaction holding each page of `after` that differs from it,
// the commit recording the pages of `after`.
struct ResizedLibrary {
    std::string database, wal;
    std::string expected;  // `after` as the reader gives it: WAL flags turned to rollback
    std::uint32_t kept = 0, replaced = 0, dropped = 0;  // a page of each kind (0: none)
};

ResizedLibrary resized_library(const std::string& before, const std::string& after,
                               const gen_rekordbox::Keys& keys, std::string_view salt) {
    namespace gen = gen_rekordbox;
    ResizedLibrary lib;
    lib.database = gen::encrypt(before, keys, salt);
    const std::size_t before_pages = before.size() / gen::kPage;
    const std::size_t after_pages = after.size() / gen::kPage;
    std::vector<std::pair<std::uint32_t, std::string_view>> changed;
    for (std::size_t i = 0; i < std::max(before_pages, after_pages); ++i) {
        const auto number = static_cast<std::uint32_t>(i + 1);
        if (i >= after_pages) {
            lib.dropped = number;
            continue;
        }
        const std::string_view page = std::string_view(after).substr(i * gen::kPage, gen::kPage);
        if (i < before_pages &&
            page == std::string_view(before).substr(i * gen::kPage, gen::kPage)) {
            if (number > 1) lib.kept = number;
            continue;
        }
        changed.emplace_back(number, page);
        if (i < before_pages && number > 1) lib.replaced = number;
    }
    gen::WalWriter wal(keys, salt, 0x1234, 0x5678);
    wal.commit(changed, static_cast<std::uint32_t>(after_pages));
    lib.wal = wal.bytes();
    lib.expected = after;
    lib.expected[18] = lib.expected[19] = 1;
    return lib;
}

// The image SQLite reads behind an open library.
std::string image_of(LibraryDatabase& library) {
    sqlite3_int64 size = 0;
    const unsigned char* bytes =
        sqlite3_serialize(library.connection(), "main", &size, SQLITE_SERIALIZE_NOCOPY);
    if (bytes == nullptr) return {};
    return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

// A commit that makes the database larger than its main file, and one that makes it smaller: from
// its files (main file read into the image, its pages decrypted where they stand) and from bytes,
// the library decrypts to the very image that was encrypted. A damaged page of the main file
// fails both ways, also one that a frame replaces or that lies past the committed size.
TEST(RekordboxCipher, WalThatResizesTheDatabaseOpensAlikeFromFilesAndFromBytes) {
    namespace gen = gen_rekordbox;
    constexpr std::string_view passphrase = "a passphrase of its own";
    constexpr std::string_view salt = "salt of sixteen!";
    const gen::Keys gen_keys = gen::derive_keys(passphrase, salt);
    CipherKeys keys;
    std::memcpy(keys.key.data(), gen_keys.key.data(), keys.key.size());
    std::memcpy(keys.hmac_key.data(), gen_keys.hmac_key.data(), keys.hmac_key.size());

    // Freed pages at the end of the file go at each commit, so deleting the last rows shrinks it
    // and leaves the pages before them alone.
    gen::PlainDatabase db;
    db.exec(
        "PRAGMA auto_vacuum = FULL; CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
        " INSERT INTO t SELECT i, printf('%0200d', i) FROM n;");
    const std::string small = db.image();
    db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 301 UNION ALL SELECT i + 1 FROM n WHERE i < 600)"
        " INSERT INTO t SELECT i, printf('%0200d', i) FROM n;");
    const std::string large = db.image();
    ASSERT_GT(large.size(), small.size() + 4 * gen::kPage);

    const struct {
        const char* name;
        ResizedLibrary lib;
    } cases[] = {
        {"the commit grows the database", resized_library(small, large, gen_keys, salt)},
        {"the commit shrinks the database", resized_library(large, small, gen_keys, salt)},
    };
    test::rekordbox::TempDir dir;
    const auto db_path = dir.path() / "master.db";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ResizedLibrary& lib = c.lib;
        ASSERT_NE(lib.kept, 0u);
        ASSERT_NE(lib.replaced, 0u);
        test::rekordbox::write_file(db_path, lib.database);
        test::rekordbox::write_file(dir.path() / "master.db-wal", lib.wal);

        const auto from_bytes = decrypt_database(lib.database, lib.wal, keys);
        ASSERT_TRUE(from_bytes.ok()) << from_bytes.error().message;
        EXPECT_TRUE(from_bytes.value().view() == lib.expected);
        auto from_files = LibraryDatabase::open(db_path, passphrase);
        EXPECT_TRUE(image_of(*from_files) == lib.expected);
        from_files.reset();

        std::vector<std::uint32_t> damaged_pages = {lib.kept, lib.replaced};
        if (lib.dropped != 0) damaged_pages.push_back(lib.dropped);
        for (const std::uint32_t page : damaged_pages) {
            SCOPED_TRACE("damaged page " + std::to_string(page));
            std::string damaged = lib.database;
            char& byte = damaged[(page - 1) * gen::kPage + 100];
            byte = static_cast<char>(byte ^ 0x01);
            const auto r = decrypt_database(damaged, lib.wal, keys);
            ASSERT_FALSE(r.ok());
            const std::string failure = "page " + std::to_string(page) + " fails";
            EXPECT_NE(r.error().message.find(failure), std::string::npos) << r.error().message;
            test::rekordbox::write_file(db_path, damaged);
            try {
                LibraryDatabase::open(db_path, passphrase);
                ADD_FAILURE() << "the damaged library opened";
            } catch (const LibraryDatabaseError& e) {
                EXPECT_NE(std::string(e.what()).find(failure), std::string::npos) << e.what();
            }
        }
    }
    // The shrinking commit leaves a page of the main file out.
    EXPECT_NE(cases[1].lib.dropped, 0u);
}

TEST(RekordboxDatabase, RowsLeaveOutDeletedRecordsAndCarryRelatedRecords) {
    auto library =
        open_image(read_file(data_dir() / "library.db"), read_file(data_dir() / "library.db-wal"));
    const auto rows = library->content_rows();
    ASSERT_EQ(rows.size(), 3u);  // c3 is deleted
    const ContentRow& c1 = rows[0];
    EXPECT_EQ(text_of(c1.folder_path), "/Music/One.mp3");
    ASSERT_TRUE(c1.artist && c1.album && c1.genre && c1.key);
    EXPECT_EQ(text_of(c1.artist->name), "Artist One");
    EXPECT_EQ(text_of(c1.album->name), "Album One");
    EXPECT_EQ(text_of(c1.genre->name), "House");
    EXPECT_EQ(text_of(c1.key->name), "Am");  // the key's ScaleName
    EXPECT_EQ(std::get<std::int64_t>(c1.bpm), 12800);
    EXPECT_EQ(std::get<std::int64_t>(c1.dj_play_count), 4);
    EXPECT_TRUE(is_absent(c1.key_name));
    const ContentRow& c2 = rows[1];
    EXPECT_FALSE(c2.artist.has_value());
    EXPECT_FALSE(c2.key.has_value());  // KeyID "0" names no key
    EXPECT_EQ(text_of(c2.folder_path), "");

    // Marks: a memory cue, a hot cue, a loop (OutMsec > 0); the deleted one is left out.
    std::vector<std::int64_t> types;
    for (const auto& m : library->position_marks(std::string("c1")))
        types.push_back(std::get<std::int64_t>(m.type));
    EXPECT_EQ(types, (std::vector<std::int64_t>{0, 0, 4}));
    EXPECT_TRUE(library->position_marks(std::string("c2")).empty());

    std::vector<std::string> playlists;
    for (const auto& p : library->playlists())
        playlists.push_back(text_of(p.name));
    EXPECT_EQ(playlists, (std::vector<std::string>{"Set", "Folder", "Only gone"}));
    std::vector<std::string> songs;
    for (const auto& s : library->playlist_songs(std::string("p1")))
        songs.push_back(text_of(s.content_id));
    EXPECT_EQ(songs, (std::vector<std::string>{"c1", "c2", "c4"}));  // by TrackNo
    EXPECT_FALSE(library->content_by_id(std::string("c3")).has_value());
    EXPECT_FALSE(library->content_by_id(std::string("nope")).has_value());
    EXPECT_FALSE(library->content_by_id(FieldValue{}).has_value());
}

// A plain library image made with SQLite from the statements given, with the tables and columns the
// reader asks for.
PlainImage plain_library(const std::string& rows_sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE djmdContent (ID VARCHAR(255), FolderPath VARCHAR(255),"
        " FileNameL VARCHAR(255), Title VARCHAR(255), BPM INTEGER, ReleaseYear INTEGER,"
        " Length INTEGER, BitRate INTEGER, DJPlayCount VARCHAR(255), Rating INTEGER,"
        " ArtistID VARCHAR(255), AlbumID VARCHAR(255), GenreID VARCHAR(255),"
        " KeyID VARCHAR(255), rb_local_deleted INTEGER DEFAULT 0);"
        "CREATE TABLE djmdArtist (ID VARCHAR(255), Name VARCHAR(255));"
        "CREATE TABLE djmdAlbum (ID VARCHAR(255), Name VARCHAR(255));"
        "CREATE TABLE djmdGenre (ID VARCHAR(255), Name VARCHAR(255));"
        "CREATE TABLE djmdKey (ID VARCHAR(255), ScaleName VARCHAR(255));"
        "CREATE TABLE djmdCue (ContentID VARCHAR(255), OutMsec INTEGER,"
        " rb_local_deleted INTEGER DEFAULT 0);"
        "CREATE TABLE djmdPlaylist (ID VARCHAR(255), Name VARCHAR(255),"
        " rb_local_deleted INTEGER DEFAULT 0);"
        "CREATE TABLE djmdSongPlaylist (PlaylistID VARCHAR(255), ContentID VARCHAR(255),"
        " TrackNo INTEGER, rb_local_deleted INTEGER DEFAULT 0);" +
        rows_sql;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
    PlainImage image(static_cast<std::size_t>(size));
    std::memcpy(image.data(), bytes, static_cast<std::size_t>(size));
    sqlite3_free(bytes);
    sqlite3_close(db);
    return image;
}

// Playlist entries name their track as the content query does: the first row with that ID that
// is not deleted, an ID compared as the column's text; an entry naming only deleted or unknown
// rows gives nothing.
TEST(RekordboxDatabase, PlaylistEntriesResolveAsTheContentQuery) {
    auto library = LibraryDatabase::from_plain_image(plain_library(
        "INSERT INTO djmdContent (ID, FolderPath) VALUES ('1', '/first.mp3'), ('1', '/second.mp3'),"
        " ('3', '/three.mp3'), ('4', '/four.mp3');"
        "INSERT INTO djmdContent (ID, FolderPath, rb_local_deleted) VALUES ('2', '/gone.mp3', 1),"
        " ('5', '/gone-too.mp3', 1);"
        "INSERT INTO djmdContent (ID, FolderPath) VALUES ('2', '/two.mp3');"
        "INSERT INTO djmdPlaylist (ID, Name) VALUES ('p', 'Set');"
        "INSERT INTO djmdSongPlaylist (PlaylistID, ContentID, TrackNo) VALUES ('p', '1', 1),"
        " ('p', '2', 2), ('p', 3, 3), ('p', '5', 4), ('p', 'none', 5), ('p', '4', 6);"));
    // The same entries one by one through the content query (before the scan, which lets the
    // library go once it has read it).
    JsonValue::Array one_by_one;
    for (const PlaylistSongRow& song : library->playlist_songs(std::string("p"))) {
        if (const auto row = library->content_by_id(song.content_id))
            one_by_one.emplace_back(hash_path(content_path(*row)));
    }
    const JsonValue result = scan_database_rows(*library, {});
    const auto& lists = result.find("playlists")->as_array();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(*lists[0].find("track_ids"),
              JsonValue(JsonValue::Array{hash_path("/first.mp3"), hash_path("/two.mp3"),
                                         hash_path("/three.mp3"), hash_path("/four.mp3")}));
    EXPECT_EQ(*lists[0].find("track_ids"), JsonValue(one_by_one));
    EXPECT_THROW(library->playlists(), LibraryDatabaseError);  // let go once read
}

}  // namespace
}  // namespace vorlo::rekordbox
