#pragma once
// Test-side writer of rekordbox-style encrypted libraries, for the tests and the benchmark.
//
// It shares no code with the reader in src/scanners/rekordbox: it builds a plain SQLite image in
// memory (page size 4096, 80 reserved bytes per page, as rekordbox's files have) and encrypts each
// page the SQLCipher 4 way: AES-256-CBC with a random IV, HMAC-SHA512 over ciphertext, IV and the
// page number, keys from PBKDF2-HMAC-SHA512 (256,000 iterations; the HMAC key from the key, the
// salt XOR 0x3A and 2 iterations). The salt takes the place of "SQLite format 3\0".
//
// Its write-ahead log writer lays out frames as SQLite does (header with salts and checksum, frames
// with running checksums), each frame's page encrypted like a page of the main file.
//
// Independent encrypted files (WAL included) come from tools/rekordbox-fixtures, written with
// another SQLCipher implementation; this writer is for libraries a test needs to shape itself and
// for the large benchmark library.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlo::gen_rekordbox {

inline constexpr std::size_t kPage = 4096;
inline constexpr std::size_t kReserve = 80;

struct Keys {
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 32> hmac_key{};
};

inline Keys derive_keys(std::string_view passphrase, std::string_view salt) {
    Keys k;
    const auto* s = reinterpret_cast<const unsigned char*>(salt.data());
    PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), s,
                      static_cast<int>(salt.size()), 256000, EVP_sha512(), 32, k.key.data());
    std::string mac_salt(salt);
    for (char& c : mac_salt)
        c = static_cast<char>(c ^ 0x3A);
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(k.key.data()), 32,
                      reinterpret_cast<const unsigned char*>(mac_salt.data()),
                      static_cast<int>(mac_salt.size()), 2, EVP_sha512(), 32, k.hmac_key.data());
    return k;
}

// An SQLite database in memory with rekordbox's page layout (4096-byte pages, 80 reserved bytes);
// image() gives its bytes as a file would hold them.
class PlainDatabase {
  public:
    PlainDatabase() {
        if (sqlite3_open(":memory:", &db_) != SQLITE_OK) fail("sqlite3_open");
        int reserve = static_cast<int>(kReserve);
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve) != SQLITE_OK)
            fail("reserve bytes");
        // Sorts and temporary tables stay in memory: nothing is written anywhere.
        exec("PRAGMA page_size = 4096; PRAGMA temp_store = MEMORY;");
    }
    ~PlainDatabase() { sqlite3_close(db_); }
    PlainDatabase(const PlainDatabase&) = delete;
    PlainDatabase& operator=(const PlainDatabase&) = delete;

    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail("sql");
    }
    sqlite3* handle() const { return db_; }

    // The current image. `wal_mode` writes the WAL flags (2) into the header as rekordbox's files
    // carry them.
    std::string image(bool wal_mode = true) const {
        sqlite3_int64 size = 0;
        unsigned char* bytes = sqlite3_serialize(db_, "main", &size, 0);
        if (bytes == nullptr) fail("serialize");
        std::string image(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
        sqlite3_free(bytes);
        if (image.size() % kPage != 0 || static_cast<unsigned char>(image[20]) != kReserve)
            throw std::runtime_error("plain image without the 4096/80 page layout");
        if (wal_mode) image[18] = image[19] = 2;
        return image;
    }

  private:
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db_));
    }
    sqlite3* db_ = nullptr;
};

// A plain SQLite image with rekordbox's page layout, made by running `sql` on an empty database.
inline std::string plain_image(const std::string& sql, bool wal_mode = true) {
    PlainDatabase db;
    db.exec(sql);
    return db.image(wal_mode);
}

// Encrypts one plain page (4096 bytes) as page `number` (1-based) of the file: AES-256-CBC with a
// random IV, then the HMAC; page 1 keeps the salt where the SQLite magic stood.
inline std::string encrypt_page(std::string_view plain, std::uint32_t number, const Keys& keys,
                                std::string_view salt) {
    if (plain.size() != kPage || salt.size() != 16 || number == 0)
        throw std::runtime_error("encrypt_page: bad page, number or salt");
    std::string out(kPage, '\0');
    const std::size_t start = number == 1 ? 16 : 0;
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
    auto* page = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* iv = page + kPage - kReserve;
    RAND_bytes(iv, 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, keys.key.data(), iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, page + start, &len, in + start,
                      static_cast<int>(kPage - kReserve - start));
    EVP_CIPHER_CTX_free(ctx);
    if (number == 1) std::memcpy(page, salt.data(), 16);
    unsigned char le[4] = {
        static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
        static_cast<unsigned char>(number >> 16), static_cast<unsigned char>(number >> 24)};
    std::string mac_input(reinterpret_cast<const char*>(page + start),
                          kPage - kReserve - start + 16);
    mac_input.append(reinterpret_cast<const char*>(le), 4);
    unsigned int mac_len = 0;
    HMAC(EVP_sha512(), keys.hmac_key.data(), 32,
         reinterpret_cast<const unsigned char*>(mac_input.data()), mac_input.size(),
         page + kPage - 64, &mac_len);
    return out;
}

// Encrypts a plain image with the 4096/80 page layout.
inline std::string encrypt(std::string_view plain, const Keys& keys, std::string_view salt) {
    if (plain.size() % kPage != 0 || salt.size() != 16)
        throw std::runtime_error("encrypt: bad image size or salt");
    std::string out;
    out.reserve(plain.size());
    for (std::size_t i = 0; i < plain.size() / kPage; ++i)
        out += encrypt_page(plain.substr(i * kPage, kPage), static_cast<std::uint32_t>(i + 1), keys,
                            salt);
    return out;
}

inline std::string encrypt(std::string_view plain, std::string_view passphrase,
                           std::string_view salt) {
    return encrypt(plain, derive_keys(passphrase, salt), salt);
}

// Write-ahead log layout: a 32-byte header, then frames of a 24-byte header and one page.
inline constexpr std::size_t kWalHeader = 32;
inline constexpr std::size_t kWalFrame = 24 + kPage;

inline std::uint32_t get_be32(std::string_view b, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

inline void put_be32(std::string& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// SQLite's WAL checksum: continues (s1, s2) over `n` bytes (a multiple of 8) read as pairs of
// 32-bit words in the byte order the log's magic names.
inline void wal_checksum(std::string_view b, std::size_t at, std::size_t n, bool big_endian,
                         std::uint32_t& s1, std::uint32_t& s2) {
    for (std::size_t i = at; i < at + n; i += 8) {
        std::uint32_t x = get_be32(b, i), y = get_be32(b, i + 4);
        if (!big_endian) {
            x = __builtin_bswap32(x);
            y = __builtin_bswap32(y);
        }
        s1 += x + s2;
        s2 += y + s1;
    }
}

// Recomputes the header checksum and the running checksum of every whole frame, so a log changed
// on purpose is judged on what was changed (salts, HMAC) rather than by its checksums.
inline void rechecksum_wal(std::string& wal) {
    if (wal.size() < kWalHeader) return;
    const bool big = (get_be32(wal, 0) & 1) != 0;
    std::uint32_t s1 = 0, s2 = 0;
    wal_checksum(wal, 0, 24, big, s1, s2);
    put_be32(wal, 24, s1);
    put_be32(wal, 28, s2);
    for (std::size_t at = kWalHeader; at + kWalFrame <= wal.size(); at += kWalFrame) {
        wal_checksum(wal, at, 8, big, s1, s2);
        wal_checksum(wal, at + 24, kPage, big, s1, s2);
        put_be32(wal, at + 16, s1);
        put_be32(wal, at + 20, s2);
    }
}

// A write-ahead log of encrypted pages, built one committed transaction at a time.
class WalWriter {
  public:
    WalWriter(const Keys& keys, std::string_view salt, std::uint32_t salt1, std::uint32_t salt2,
              bool big_endian = false)
        : keys_(keys), salt_(salt), big_endian_(big_endian) {
        bytes_.assign(kWalHeader, '\0');
        put_be32(bytes_, 0, big_endian ? 0x377f0683 : 0x377f0682);
        put_be32(bytes_, 4, 3007000);
        put_be32(bytes_, 8, static_cast<std::uint32_t>(kPage));
        put_be32(bytes_, 12, 0);  // checkpoint sequence
        put_be32(bytes_, 16, salt1);
        put_be32(bytes_, 20, salt2);
        wal_checksum(bytes_, 0, 24, big_endian_, s1_, s2_);
        put_be32(bytes_, 24, s1_);
        put_be32(bytes_, 28, s2_);
    }

    // Appends one transaction: a frame per plain page (page number, 4096 bytes), in the order
    // given; the last frame is the commit frame and records the database size in pages.
    void commit(const std::vector<std::pair<std::uint32_t, std::string_view>>& pages,
                std::uint32_t database_pages) {
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const std::size_t at = bytes_.size();
            bytes_.resize(at + 24);
            put_be32(bytes_, at, pages[i].first);
            put_be32(bytes_, at + 4, i + 1 == pages.size() ? database_pages : 0);
            put_be32(bytes_, at + 8, get_be32(bytes_, 16));  // the salts of the header
            put_be32(bytes_, at + 12, get_be32(bytes_, 20));
            bytes_ += encrypt_page(pages[i].second, pages[i].first, keys_, salt_);
            wal_checksum(bytes_, at, 8, big_endian_, s1_, s2_);
            wal_checksum(bytes_, at + 24, kPage, big_endian_, s1_, s2_);
            put_be32(bytes_, at + 16, s1_);
            put_be32(bytes_, at + 20, s2_);
        }
    }

    const std::string& bytes() const { return bytes_; }
    std::size_t frames() const { return (bytes_.size() - kWalHeader) / kWalFrame; }

  private:
    Keys keys_;
    std::string salt_;
    bool big_endian_;
    std::string bytes_;
    std::uint32_t s1_ = 0, s2_ = 0;
};

}  // namespace vorlo::gen_rekordbox
