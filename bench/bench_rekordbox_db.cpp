// Opening an encrypted rekordbox library of about 100 MB (check and decrypt every page, hand the
// image to SQLite) against what OpenSSL alone needs for AES-256-CBC plus HMAC-SHA512 over the
// same bytes. Goal: at most 1.5 times the bare OpenSSL figure.
//
// The library is made in memory at start: a plain SQLite image with rekordbox's page layout
// (4096-byte pages, 80 reserved bytes) filled with 280,000 content rows, then encrypted page by
// page by the test-side writer tools/gen_rekordbox_cipher.h (random IVs, the same keys as a real
// library). Nothing is written to disk. Key derivation (256,000 PBKDF2 rounds, once per open) is
// measured on its own.
//
// Recorded on the 2-core Linux build machine (RelWithDebInfo, CPU time, median of 3): open
// 183 ms, OpenSSL alone 133 ms (1.38x), key derivation 118 ms.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>

#include "../tools/gen_rekordbox_cipher.h"
#include "scanners/rekordbox/encrypted_image.h"
#include "scanners/rekordbox/library_database.h"

namespace {

constexpr std::string_view kPassphrase =
    "402fd482c38817c35ffa8ffb8c7d93143b749e7d315df7a81732a1ff43608497";
constexpr std::string_view kSalt = "0123456789abcdef";

struct Library {
    std::string encrypted;
    vorlo::rekordbox::CipherKeys keys;
};

const Library& library() {
    static const Library lib = [] {
        const std::string plain = vorlo::gen_rekordbox::plain_image(R"(
            CREATE TABLE djmdContent (ID VARCHAR(255) PRIMARY KEY, FolderPath VARCHAR(255),
              FileNameL VARCHAR(255), Title VARCHAR(255), Commnt TEXT, BPM INTEGER,
              Length INTEGER, rb_local_deleted TINYINT(1) DEFAULT 0);
            WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 280000)
            INSERT INTO djmdContent
              SELECT i, printf('/Users/dj/Music/Artist %d/Album %d/%06d Title.mp3', i % 997,
                               i % 97, i),
                     printf('%06d Title.mp3', i), printf('Title %d', i),
                     hex(randomblob(110)), 12000 + i % 4000, 180 + i % 300, 0
              FROM n;
        )");
        Library l;
        const auto derived = vorlo::gen_rekordbox::derive_keys(kPassphrase, kSalt);
        l.encrypted = vorlo::gen_rekordbox::encrypt(plain, derived, kSalt);
        std::memcpy(l.keys.key.data(), derived.key.data(), 32);
        std::memcpy(l.keys.hmac_key.data(), derived.hmac_key.data(), 32);
        return l;
    }();
    return lib;
}

// Decrypt and check every page, then open the image with SQLite (keys already derived).
void BM_OpenEncryptedLibrary(benchmark::State& state) {
    const Library& lib = library();
    for (auto _ : state) {
        auto image = vorlo::rekordbox::decrypt_database(lib.encrypted, "", lib.keys);
        if (!image) {
            state.SkipWithError(image.error().message.c_str());
            return;
        }
        auto db = vorlo::rekordbox::LibraryDatabase::from_plain_image(std::move(image).value());
        benchmark::DoNotOptimize(db.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(lib.encrypted.size()));
    state.counters["MB"] = static_cast<double>(lib.encrypted.size()) / 1e6;
}
BENCHMARK(BM_OpenEncryptedLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same page work with OpenSSL alone: HMAC-SHA512 over ciphertext, IV and page number, and
// AES-256-CBC decryption, page by page into a buffer allocated beforehand; nothing else.
void BM_OpenSslAloneSameBytes(benchmark::State& state) {
    const Library& lib = library();
    const auto* in = reinterpret_cast<const unsigned char*>(lib.encrypted.data());
    const std::size_t pages = lib.encrypted.size() / 4096;
    auto out = std::make_unique<unsigned char[]>(lib.encrypted.size());
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* mac_ctx = EVP_MAC_CTX_new(mac);
    char digest[] = "SHA512";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    EVP_MAC_init(mac_ctx, lib.keys.hmac_key.data(), 32, params);
    EVP_DecryptInit_ex2(cipher, EVP_aes_256_cbc(), lib.keys.key.data(), in + 4016, nullptr);
    EVP_CIPHER_CTX_set_padding(cipher, 0);
    unsigned char tag[64];
    for (auto _ : state) {
        for (std::size_t p = 0; p < pages; ++p) {
            const unsigned char* page = in + p * 4096;
            const std::size_t start = p == 0 ? 16 : 0;
            const auto n = static_cast<std::uint32_t>(p + 1);
            const unsigned char le[4] = {
                static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
            std::size_t tag_len = 0;
            EVP_MAC_init(mac_ctx, nullptr, 0, nullptr);
            EVP_MAC_update(mac_ctx, page + start, 4032 - start);
            EVP_MAC_update(mac_ctx, le, 4);
            EVP_MAC_final(mac_ctx, tag, &tag_len, sizeof tag);
            int len = 0;
            EVP_DecryptInit_ex2(cipher, nullptr, nullptr, page + 4016, nullptr);
            EVP_DecryptUpdate(cipher, out.get() + p * 4096 + start, &len, page + start,
                              static_cast<int>(4016 - start));
            benchmark::DoNotOptimize(tag[0]);
        }
        benchmark::DoNotOptimize(out.get());
    }
    EVP_MAC_CTX_free(mac_ctx);
    EVP_MAC_free(mac);
    EVP_CIPHER_CTX_free(cipher);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(lib.encrypted.size()));
}
BENCHMARK(BM_OpenSslAloneSameBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The once-per-open key derivation.
void BM_KeyDerivation(benchmark::State& state) {
    for (auto _ : state) {
        auto keys = vorlo::rekordbox::derive_cipher_keys(kPassphrase, kSalt);
        benchmark::DoNotOptimize(keys.ok());
    }
}
BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
