#include "scanners/rekordbox/encrypted_image.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/side_thread.h"
#include "platform/platform.h"

namespace vorlo::rekordbox {

namespace {

constexpr std::size_t kIvSize = 16;
constexpr std::size_t kHmacSize = 64;
constexpr std::size_t kIvOffset = kCipherPageSize - kCipherReserve;  // 4016
constexpr std::size_t kHmacOffset = kIvOffset + kIvSize;             // 4032
constexpr char kSqliteMagic[] = "SQLite format 3";                   // with its NUL: 16 bytes

constexpr std::uint32_t kWalMagicLittle = 0x377f0682;
constexpr std::uint32_t kWalMagicBig = 0x377f0683;
constexpr std::uint32_t kWalVersion = 3007000;
constexpr std::size_t kWalHeaderSize = 32;
constexpr std::size_t kWalFrameHeaderSize = 24;

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Checks and decrypts single pages with one set of keys; the OpenSSL contexts are set up once.
class PageDecryptor {
  public:
    bool init(const CipherKeys& keys) {
        cipher_.reset(EVP_CIPHER_CTX_new());
        mac_.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
        if (!cipher_ || !mac_) return false;
        mac_ctx_.reset(EVP_MAC_CTX_new(mac_.get()));
        if (!mac_ctx_) return false;
        char digest[] = "SHA512";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        if (EVP_MAC_init(mac_ctx_.get(), keys.hmac_key.data(), keys.hmac_key.size(), params) != 1)
            return false;
        const unsigned char zero_iv[kIvSize] = {};
        if (EVP_DecryptInit_ex2(cipher_.get(), EVP_aes_256_cbc(), keys.key.data(), zero_iv,
                                nullptr) != 1)
            return false;
        return EVP_CIPHER_CTX_set_padding(cipher_.get(), 0) == 1;
    }

    // Checks the HMAC of one stored page (4096 bytes) numbered `page_number` (1-based).
    bool verify(const unsigned char* page, std::uint32_t page_number) {
        const std::size_t start = page_number == 1 ? kCipherSaltSize : 0;
        const unsigned char number[4] = {static_cast<unsigned char>(page_number & 0xFF),
                                         static_cast<unsigned char>((page_number >> 8) & 0xFF),
                                         static_cast<unsigned char>((page_number >> 16) & 0xFF),
                                         static_cast<unsigned char>((page_number >> 24) & 0xFF)};
        unsigned char mac[kHmacSize];
        std::size_t mac_len = 0;
        // Re-initialising without a key keeps the key set up in init().
        if (EVP_MAC_init(mac_ctx_.get(), nullptr, 0, nullptr) != 1) return false;
        // Ciphertext and IV stand next to each other.
        if (EVP_MAC_update(mac_ctx_.get(), page + start, kHmacOffset - start) != 1) return false;
        if (EVP_MAC_update(mac_ctx_.get(), number, sizeof number) != 1) return false;
        if (EVP_MAC_final(mac_ctx_.get(), mac, &mac_len, sizeof mac) != 1) return false;
        return mac_len == kHmacSize && CRYPTO_memcmp(mac, page + kHmacOffset, kHmacSize) == 0;
    }

    // Decrypts one checked page into `out` (4096 bytes), which may be the page itself; the
    // reserved tail becomes zeros. Page 1 gets the SQLite magic where the salt stands.
    bool decrypt(const unsigned char* page, std::uint32_t page_number, unsigned char* out) {
        const std::size_t start = page_number == 1 ? kCipherSaltSize : 0;
        // The IV is taken out first: decrypting in place writes over the page.
        unsigned char iv[kIvSize];
        std::memcpy(iv, page + kIvOffset, kIvSize);
        if (EVP_DecryptInit_ex2(cipher_.get(), nullptr, nullptr, iv, nullptr) != 1) return false;
        int out_len = 0;
        // CBC decryption reads each block before writing it: `out` may equal `page`.
        if (EVP_DecryptUpdate(cipher_.get(), out + start, &out_len, page + start,
                              static_cast<int>(kIvOffset - start)) != 1)
            return false;
        if (static_cast<std::size_t>(out_len) != kIvOffset - start) return false;
        if (start != 0) std::memcpy(out, kSqliteMagic, sizeof kSqliteMagic);
        std::memset(out + kIvOffset, 0, kCipherReserve);
        return true;
    }

  private:
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher_;
    std::unique_ptr<EVP_MAC, MacFree> mac_;
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> mac_ctx_;
};

// SQLite's WAL checksum: pairs of 32-bit words in the byte order the magic names.
void wal_checksum(const unsigned char* data, std::size_t size, bool big_endian, std::uint32_t& s1,
                  std::uint32_t& s2) {
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint32_t a = big_endian ? load_be32(data + i) : load_le32(data + i);
        const std::uint32_t b = big_endian ? load_be32(data + i + 4) : load_le32(data + i + 4);
        s1 += a + s2;
        s2 += b + s1;
    }
}

}  // namespace

CipherKeys::~CipherKeys() {
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(hmac_key.data(), hmac_key.size());
}

PlainImage::PlainImage(std::size_t size) {
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    platform::advise_huge_pages(p, size);  // a hint; without it the image still works
    bytes_ = static_cast<unsigned char*>(p);
    size_ = size;
    mapped_ = size;
}

PlainImage::PlainImage(PlainImage&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PlainImage& PlainImage::operator=(PlainImage&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

PlainImage::~PlainImage() {
    release();
}

void PlainImage::release() {
    if (bytes_ != nullptr) ::munmap(bytes_, mapped_);
    bytes_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

Result<CipherKeys> derive_cipher_keys(std::string_view passphrase, std::string_view salt) {
    if (salt.size() != kCipherSaltSize) return Error{"salt must be 16 bytes"};
    CipherKeys keys;
    if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), bytes_of(salt),
                          static_cast<int>(salt.size()), kCipherKdfIterations, EVP_sha512(),
                          static_cast<int>(keys.key.size()), keys.key.data()) != 1)
        return Error{"key derivation failed"};
    unsigned char hmac_salt[kCipherSaltSize];
    for (std::size_t i = 0; i < kCipherSaltSize; ++i)
        hmac_salt[i] = static_cast<unsigned char>(static_cast<unsigned char>(salt[i]) ^ 0x3A);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(keys.key.data()),
                          static_cast<int>(keys.key.size()), hmac_salt, sizeof hmac_salt, 2,
                          EVP_sha512(), static_cast<int>(keys.hmac_key.size()),
                          keys.hmac_key.data()) != 1)
        return Error{"key derivation failed"};
    return keys;
}

CommittedWal::CommittedWal(std::string_view wal) {
    if (wal.size() < kWalHeaderSize) return;
    const unsigned char* header = bytes_of(wal);
    const std::uint32_t magic = load_be32(header);
    if (magic != kWalMagicLittle && magic != kWalMagicBig) return;
    const bool big_endian = (magic & 1) != 0;
    if (load_be32(header + 4) != kWalVersion || load_be32(header + 8) != kCipherPageSize) return;
    std::uint32_t s1 = 0;
    std::uint32_t s2 = 0;
    wal_checksum(header, 24, big_endian, s1, s2);
    if (s1 != load_be32(header + 24) || s2 != load_be32(header + 28)) return;
    const std::uint32_t salt1 = load_be32(header + 16);
    const std::uint32_t salt2 = load_be32(header + 20);

    std::size_t committed = 0;
    constexpr std::size_t frame_size = kWalFrameHeaderSize + kCipherPageSize;
    for (std::size_t off = kWalHeaderSize; off + frame_size <= wal.size(); off += frame_size) {
        const unsigned char* fh = header + off;
        const std::uint32_t page = load_be32(fh);
        const std::uint32_t commit_size = load_be32(fh + 4);
        if (page == 0 || load_be32(fh + 8) != salt1 || load_be32(fh + 12) != salt2) break;
        wal_checksum(fh, 8, big_endian, s1, s2);
        wal_checksum(fh + kWalFrameHeaderSize, kCipherPageSize, big_endian, s1, s2);
        if (s1 != load_be32(fh + 16) || s2 != load_be32(fh + 20)) break;
        frames_.push_back({page, fh + kWalFrameHeaderSize});
        if (commit_size != 0) {
            committed = frames_.size();
            database_pages_ = commit_size;
        }
    }
    frames_.resize(committed);
    newest_frame_.reserve(frames_.size());
    for (const Frame& f : frames_) {
        newest_frame_[f.page] = f.bytes;
        highest_page_ = std::max(highest_page_, f.page);
    }
}

Result<std::size_t> CommittedWal::database_pages(std::size_t file_pages) const {
    if (database_pages_ == 0) return file_pages;
    // Pages a commit adds to the file stand in the log; a larger size is a damaged log. Each page
    // past the main file needs a frame of its own, which bounds the image by the input's size
    // whatever a frame header claims.
    if (database_pages_ > std::max<std::size_t>(file_pages, highest_page_) ||
        database_pages_ > file_pages + frames_.size())
        return Error{"WAL commit names more pages than exist"};
    return std::size_t{database_pages_};
}

namespace {

// Runs pass(from, to) over the pages [0, count), which gives why it stopped early, if it did: from
// a few thousand pages on, as two halves at once, the second on a thread of its own. When both
// halves stop, the lower one's reason is given, as a single pass would.
template <class Pass>
std::optional<std::string> in_two_halves(std::size_t count, const Pass& pass) {
    constexpr std::size_t kPagesForTwo = 4096;  // 16 MB: below, a thread costs more than it gives
    if (count < kPagesForTwo) return pass(0, count);
    const std::size_t half = count / 2;
    std::optional<std::string> upper;
    SideThread second([&] { upper = pass(half, count); });
    if (!second.started()) return pass(0, count);
    std::optional<std::string> lower = pass(0, half);
    second.join();
    return lower ? lower : upper;
}

}  // namespace

Result<void> decrypt_in_place(PlainImage& image, std::size_t file_pages, const CommittedWal& wal,
                              const CipherKeys& keys) {
    if (file_pages == 0)
        return Error{"not an encrypted library database (size is not a whole number of pages)"};
    if (file_pages > UINT32_MAX) return Error{"database too large"};
    const Result<std::size_t> counted = wal.database_pages(file_pages);
    if (!counted) return counted.error();
    const std::size_t image_pages = counted.value();
    const std::size_t pages_held = std::max(file_pages, image_pages);
    if (image.capacity() / kCipherPageSize < pages_held)
        return Error{"the image's memory cannot hold the database"};

    {
        PageDecryptor pages;
        if (!pages.init(keys)) return Error{"cannot set up the page cipher"};
        // Every committed frame is checked, also those a later frame replaces.
        for (const CommittedWal::Frame& f : wal.frames_) {
            if (!pages.verify(f.bytes, f.page))
                return Error{"WAL frame for page " + std::to_string(f.page) +
                             " fails its authentication check"};
        }
    }

    // Every page of the main file is checked before anything is written over it (also pages a
    // WAL frame replaces, and those past the committed size, which are then left out); every page
    // of the database is decrypted from its newest committed version. Pages are independent: a
    // large image is done in two halves at once, and of the failures the first page's is told,
    // as a pass from the first page would.
    const auto pass = [&](std::size_t from, std::size_t to) -> std::optional<std::string> {
        PageDecryptor pages;
        if (!pages.init(keys)) return "cannot set up the page cipher";
        for (std::size_t i = from; i < to; ++i) {
            const auto number = static_cast<std::uint32_t>(i + 1);
            unsigned char* page = image.data() + i * kCipherPageSize;
            const bool stored = i < file_pages;
            if (stored && !pages.verify(page, number))
                return "page " + std::to_string(number) +
                       " fails its authentication check (wrong passphrase or damaged page)";
            if (i >= image_pages) continue;
            const unsigned char* source = stored ? page : nullptr;
            if (const auto frame = wal.newest_frame_.find(number); frame != wal.newest_frame_.end())
                source = frame->second;
            if (source == nullptr) {
                // A page past the main file that no committed frame wrote: SQLite reads zeros
                // there.
                std::memset(page, 0, kCipherPageSize);
                continue;
            }
            if (!pages.decrypt(source, number, page))
                return "page " + std::to_string(number) + " cannot be decrypted";
        }
        return std::nullopt;
    };
    if (const std::optional<std::string> failed = in_two_halves(pages_held, pass))
        return Error{*failed};
    image.shrink(image_pages * kCipherPageSize);

    // Page 1 must now read as an SQLite header for this page layout.
    unsigned char* h = image.data();
    if (load_be32(h + 16) >> 16 != kCipherPageSize || h[20] != kCipherReserve)
        return Error{"decrypted header does not describe this page layout"};
    // WAL mode (2) would make SQLite look for a -wal file; the image is complete on its own.
    if (h[18] == 2) h[18] = 1;
    if (h[19] == 2) h[19] = 1;
    return {};
}

Result<PlainImage> decrypt_database(std::string_view database, std::string_view wal,
                                    const CipherKeys& keys) {
    if (database.empty() || database.size() % kCipherPageSize != 0)
        return Error{"not an encrypted library database (size is not a whole number of pages)"};
    const std::size_t file_pages = database.size() / kCipherPageSize;
    if (file_pages > UINT32_MAX) return Error{"database too large"};
    const CommittedWal log(wal);
    const Result<std::size_t> database_pages = log.database_pages(file_pages);
    if (!database_pages) return database_pages.error();
    PlainImage image(std::max(file_pages, database_pages.value()) * kCipherPageSize);
    std::memcpy(image.data(), database.data(), database.size());
    if (auto done = decrypt_in_place(image, file_pages, log, keys); !done) return done.error();
    return image;
}

bool first_page_authenticates(std::string_view first_page, const CipherKeys& keys) {
    if (first_page.size() < kCipherPageSize) return false;
    PageDecryptor pages;
    return pages.init(keys) && pages.verify(bytes_of(first_page), 1);
}

Result<PlainImage> decrypt_database(std::string_view database, std::string_view wal,
                                    std::string_view passphrase) {
    if (database.size() < kCipherPageSize)
        return Error{"not an encrypted library database (shorter than one page)"};
    auto keys = derive_cipher_keys(passphrase, database.substr(0, kCipherSaltSize));
    if (!keys) return keys.error();
    return decrypt_database(database, wal, keys.value());
}

}  // namespace vorlo::rekordbox
