#pragma once
// Test-side writer of rekordbox-style encrypted libraries, for the tests and the benchmark.
//
// It shares no code with the reader in src/scanners/rekordbox: it builds a plain SQLite image in
// memory (page size 4096, 80 reserved bytes per page, as rekordbox's files have) and encrypts each
// page the SQLCipher 4 way: AES-256-CBC with a random IV, HMAC-SHA512 over ciphertext, IV and the
// page number, keys from PBKDF2-HMAC-SHA512 (256,000 iterations; the HMAC key from the key, the
// salt XOR 0x3A and 2 iterations). The salt takes the place of "SQLite format 3\0".
//
// Independent encrypted files (WAL included) come from tools/rekordbox-fixtures, written with
// another SQLCipher implementation; this writer is for libraries a test needs to shape itself and
// for the large benchmark library.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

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

// A plain SQLite image with rekordbox's page layout, made by running `sql` on an empty database.
// `wal_mode` writes the WAL flags (2) into the header as rekordbox's files carry them.
inline std::string plain_image(const std::string& sql, bool wal_mode = true) {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    auto fail = [&](const char* what) {
        std::string m = std::string(what) + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(m);
    };
    int reserve = static_cast<int>(kReserve);
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve) != SQLITE_OK)
        fail("reserve bytes");
    if (sqlite3_exec(db, "PRAGMA page_size = 4096;", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("page size");
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail("sql");
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
    if (bytes == nullptr) fail("serialize");
    std::string image(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    sqlite3_free(bytes);
    sqlite3_close(db);
    if (image.size() % kPage != 0 || static_cast<unsigned char>(image[20]) != kReserve)
        throw std::runtime_error("plain image without the 4096/80 page layout");
    if (wal_mode) image[18] = image[19] = 2;
    return image;
}

// Encrypts a plain image with the 4096/80 page layout.
inline std::string encrypt(std::string_view plain, const Keys& keys, std::string_view salt) {
    if (plain.size() % kPage != 0 || salt.size() != 16)
        throw std::runtime_error("encrypt: bad image size or salt");
    std::string out(plain.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (std::size_t i = 0; i < plain.size() / kPage; ++i) {
        const auto number = static_cast<std::uint32_t>(i + 1);
        const std::size_t start = number == 1 ? 16 : 0;
        const auto* in = reinterpret_cast<const unsigned char*>(plain.data() + i * kPage);
        auto* page = reinterpret_cast<unsigned char*>(out.data() + i * kPage);
        unsigned char* iv = page + kPage - kReserve;
        RAND_bytes(iv, 16);
        int len = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, keys.key.data(), iv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, page + start, &len, in + start,
                          static_cast<int>(kPage - kReserve - start));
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
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

inline std::string encrypt(std::string_view plain, std::string_view passphrase,
                           std::string_view salt) {
    return encrypt(plain, derive_keys(passphrase, salt), salt);
}

}  // namespace vorlo::gen_rekordbox
