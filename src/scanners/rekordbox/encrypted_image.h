#pragma once
// Decryption of the rekordbox library database: an SQLite file whose pages are encrypted with
// AES-256-CBC and authenticated with HMAC-SHA512 (the SQLCipher 4 page layout), plus its
// write-ahead log. Bytes in, the plain SQLite image out; everything happens in memory.
//
// Page layout (4096 bytes): bytes [s, 4016) ciphertext (s = 16 on page 1, where the file keeps its
// 16-byte salt; 0 elsewhere), [4016, 4032) the IV, [4032, 4096) HMAC-SHA512 over
// ciphertext || IV || page number (u32 little-endian).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vorlo::rekordbox {

inline constexpr std::size_t kCipherPageSize = 4096;
inline constexpr std::size_t kCipherSaltSize = 16;
inline constexpr std::size_t kCipherReserve = 80;  // IV (16) + HMAC-SHA512 (64)
inline constexpr int kCipherKdfIterations = 256000;

// The two page keys derived from a passphrase and the file's salt. Wiped when destroyed.
struct CipherKeys {
    std::array<unsigned char, 32> key{};
    std::array<unsigned char, 32> hmac_key{};

    CipherKeys() = default;
    CipherKeys(const CipherKeys&) = default;
    CipherKeys& operator=(const CipherKeys&) = default;
    ~CipherKeys();
};

// key = PBKDF2-HMAC-SHA512(passphrase, salt, 256000, 32);
// hmac_key = PBKDF2-HMAC-SHA512(key, salt XOR 0x3A, 2, 32). `salt` must be 16 bytes.
Result<CipherKeys> derive_cipher_keys(std::string_view passphrase, std::string_view salt);

// A plain SQLite database image, owned. Its memory comes straight from the system (large pages
// where the system offers them), as a 100 MB image page-faulted 4 KB at a time costs more than its
// decryption.
class PlainImage {
  public:
    PlainImage() = default;
    explicit PlainImage(std::size_t size);  // uninitialised bytes; throws std::bad_alloc
    PlainImage(PlainImage&& other) noexcept;
    PlainImage& operator=(PlainImage&& other) noexcept;
    PlainImage(const PlainImage&) = delete;
    PlainImage& operator=(const PlainImage&) = delete;
    ~PlainImage();

    unsigned char* data() { return bytes_; }
    const unsigned char* data() const { return bytes_; }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_), size_}; }

  private:
    void release();
    unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// Decrypts every page of `database` (the main file's bytes) after checking its HMAC, then applies
// the frames of the last valid commit of `wal` (the -wal file's bytes; empty when there is none).
// A WAL that is not valid for this database (bad header, salts or checksums) is ignored from the
// first bad frame on, as SQLite itself does. Any HMAC mismatch, in the main file or in a frame
// that is applied, fails: that is what a wrong passphrase, a damaged page and a file that is not
// such a database look like. On page 1 of the image the WAL mode flags (bytes 18 and 19) are set
// to the rollback-journal value, so the image opens as a lone file.
Result<PlainImage> decrypt_database(std::string_view database, std::string_view wal,
                                    const CipherKeys& keys);

// Whether the first page of a database (its first kCipherPageSize bytes) passes its HMAC check
// with these keys: what the file must show before the rest of it is worth reading.
bool first_page_authenticates(std::string_view first_page, const CipherKeys& keys);

// The same, deriving the keys from the passphrase and the salt in the file's first 16 bytes.
Result<PlainImage> decrypt_database(std::string_view database, std::string_view wal,
                                    std::string_view passphrase);

}  // namespace vorlo::rekordbox
