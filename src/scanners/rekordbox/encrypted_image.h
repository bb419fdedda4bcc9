#pragma once
// Decryption of the rekordbox library database: an SQLite file whose pages are encrypted with
// AES-256-CBC and authenticated with HMAC-SHA512 (the SQLCipher 4 page layout), plus its
// write-ahead log. Bytes in, the plain SQLite image out; everything happens in memory. The main
// file's pages can be decrypted where they were read (decrypt_in_place), so that an open never
// holds the encrypted file beside the plain image.
//
// Page layout (4096 bytes): bytes [s, 4016) ciphertext (s = 16 on page 1, where the file keeps its
// 16-byte salt; 0 elsewhere), [4016, 4032) the IV, [4032, 4096) HMAC-SHA512 over
// ciphertext || IV || page number (u32 little-endian).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
// decryption. The image may be shorter than its memory: the mapping is kept whole until released.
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
    // The bytes mapped, at least size().
    std::size_t capacity() const { return mapped_; }
    // Makes the image its first `size` bytes (at most capacity()).
    void shrink(std::size_t size) { size_ = size < mapped_ ? size : mapped_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_), size_}; }

  private:
    void release();
    unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
};

// The committed part of a database's write-ahead log: the frames that belong to its current
// generation (salts of the header) and carry valid running checksums, up to the last commit frame.
// Anything invalid ends the log there, as it does for SQLite; an invalid header means an empty
// log. It points into the log's bytes, which must outlive it.
class CommittedWal {
  public:
    explicit CommittedWal(std::string_view wal);

    // How many pages the database has once the log is applied to a main file of `file_pages`
    // pages: the size the last commit recorded, or the file's own when nothing is committed. A
    // commit naming more pages than the file and the log's frames can hold is a damaged log.
    Result<std::size_t> database_pages(std::size_t file_pages) const;

  private:
    friend Result<void> decrypt_in_place(PlainImage& image, std::size_t file_pages,
                                         const CommittedWal& wal, const CipherKeys& keys);
    struct Frame {
        std::uint32_t page;
        const unsigned char* bytes;  // the stored page
    };
    std::vector<Frame> frames_;  // the committed frames, in log order
    // Page number -> its newest committed frame. A map, not a vector indexed by page: a frame
    // may name any page number up to 2^32 - 1.
    std::unordered_map<std::uint32_t, const unsigned char*> newest_frame_;
    std::uint32_t highest_page_ = 0;    // the highest page number among the committed frames
    std::uint32_t database_pages_ = 0;  // what the last commit recorded; 0 when none
};

// Decrypts a database whose main file's `file_pages` stored pages stand at the start of `image`,
// in place, with `wal` applied. The image's memory must hold the larger of the main file and
// wal.database_pages(file_pages); its size becomes the database's. Checks as decrypt_database.
Result<void> decrypt_in_place(PlainImage& image, std::size_t file_pages, const CommittedWal& wal,
                              const CipherKeys& keys);

// Decrypts every page of `database` (the main file's bytes) after checking its HMAC, then applies
// the frames of the last valid commit of `wal` (the -wal file's bytes; empty when there is none).
// A WAL that is not valid for this database (bad header, salts or checksums) is ignored from the
// first bad frame on, as SQLite itself does. Any HMAC mismatch fails, in the main file (also a
// page that a frame replaces or that lies past the committed size) or in a committed frame: that
// is what a wrong passphrase, a damaged page and a file that is not such a database look like. On
// page 1 of the image the WAL mode flags (bytes 18 and 19) are set to the rollback-journal value,
// so the image opens as a lone file.
Result<PlainImage> decrypt_database(std::string_view database, std::string_view wal,
                                    const CipherKeys& keys);

// Whether the first page of a database (its first kCipherPageSize bytes) passes its HMAC check
// with these keys: what the file must show before the rest of it is worth reading.
bool first_page_authenticates(std::string_view first_page, const CipherKeys& keys);

// The same, deriving the keys from the passphrase and the salt in the file's first 16 bytes.
Result<PlainImage> decrypt_database(std::string_view database, std::string_view wal,
                                    std::string_view passphrase);

}  // namespace vorlo::rekordbox
