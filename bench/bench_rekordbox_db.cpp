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
//
// The open from the library's files (the 50,000-track library below: 90 MB, a 1 MB WAL, key
// derivation included), same machine, CPU median of 3: 284 ms with master.db read straight into
// the image and decrypted there, against 573 ms when it was read into a string and decrypted into
// a second image beside it.
//
// The whole database road of the scan (open with key derivation, tracks, cues, playlists, play
// history) is measured on two libraries written by tools/gen_rekordbox_library.h under temporary
// home folders: 50,000 tracks and 300 playlists of 100 entries with a 1 MB WAL, one with 100
// history lists of 40 songs (and one more in its WAL), one without history rows; the two are
// scanned in turn in one loop, the history is also read alone, and the history's share of the
// scan is printed (goal: below 0.10).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../tools/gen_rekordbox_library.h"
#include "cpu_time.h"
#include "scanners/rekordbox/database_scan.h"
#include "scanners/rekordbox/encrypted_image.h"
#include "scanners/rekordbox/library_database.h"
#include "scanners/rekordbox/rekordbox.h"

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

// Two generated libraries under temporary home folders, removed at exit.
struct ScanHomes {
    std::filesystem::path with_history, without_history;
    vorlo::gen_rekordbox::LibrarySummary summary;
    ScanHomes() {
        char templ[] = "/tmp/vorlo-bench-rekordbox-XXXXXX";
        if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = templ;
        vorlo::gen_rekordbox::LibraryOptions o;
        o.tracks = 50000;
        o.playlists = 300;
        o.items_per_playlist = 100;
        o.wal_bytes = 1024 * 1024;
        o.xml_export = false;
        without_history = root_ / "without";
        vorlo::gen_rekordbox::write_library(without_history, o);
        o.history_lists = 100;
        o.songs_per_history = 40;
        with_history = root_ / "with";
        summary = vorlo::gen_rekordbox::write_library(with_history, o);
    }
    ~ScanHomes() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

  private:
    std::filesystem::path root_;
};

const ScanHomes& scan_homes() {
    static const ScanHomes homes;
    return homes;
}

// Opening the 50,000-track library from its files: master.db read, every page checked and
// decrypted, its 1 MB WAL applied, key derivation included.
void BM_OpenLibraryFromFiles(benchmark::State& state) {
    const auto path = vorlo::rekordbox::library_database_path(scan_homes().without_history);
    for (auto _ : state) {
        auto db = vorlo::rekordbox::LibraryDatabase::open(path, kPassphrase);
        benchmark::DoNotOptimize(db.get());
    }
    std::error_code ec;
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path, ec)) / 1e6;
}
BENCHMARK(BM_OpenLibraryFromFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

vorlo::JsonValue scan_home(const std::filesystem::path& home) {
    auto db = vorlo::rekordbox::LibraryDatabase::open(vorlo::rekordbox::library_database_path(home),
                                                      kPassphrase);
    return vorlo::rekordbox::scan_database_rows(*db, vorlo::ScanContext{});
}

double g_with_ms = 0, g_without_ms = 0, g_history_ms = 0;

// The database road with and without history, in turn, starting with the other one at each
// iteration (CPU time: the machine is shared); medians.
void BM_ScanWithAndWithoutHistory(benchmark::State& state) {
    const ScanHomes& homes = scan_homes();
    const std::filesystem::path* const order[] = {&homes.without_history, &homes.with_history};
    std::vector<double> ms[2];
    std::size_t turn = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t i = (turn + k) % 2;
            const double start = cpu_ms();
            auto result = scan_home(*order[i]);
            ms[i].push_back(cpu_ms() - start);
            if (i == 1 &&
                result.find("session_count")->as_integer() != homes.summary.history_sessions) {
                state.SkipWithError("the scan does not see every history list");
                return;
            }
            benchmark::DoNotOptimize(result);
        }
        ++turn;
    }
    g_without_ms = median(ms[0]);
    g_with_ms = median(ms[1]);
    state.counters["with_cpu_ms"] = g_with_ms;
    state.counters["without_cpu_ms"] = g_without_ms;
}
BENCHMARK(BM_ScanWithAndWithoutHistory)->Unit(benchmark::kMillisecond)->Iterations(7);

// The history alone, on the open library whose tracks were read: its rows and their sessions.
void BM_HistoryPass(benchmark::State& state) {
    const ScanHomes& homes = scan_homes();
    auto db = vorlo::rekordbox::LibraryDatabase::open(
        vorlo::rekordbox::library_database_path(homes.with_history), kPassphrase);
    const vorlo::rekordbox::ContentRows contents = db->content_rows();
    std::unordered_map<std::string_view, const vorlo::rekordbox::ContentRow*> by_id;
    for (const auto& row : contents)
        if (const auto* id = std::get_if<std::string>(&row.id)) by_id.try_emplace(*id, &row);
    const auto find =
        [&](const vorlo::rekordbox::FieldValue& id) -> const vorlo::rekordbox::ContentRow* {
        const auto* text = std::get_if<std::string>(&id);
        const auto it = text != nullptr ? by_id.find(*text) : by_id.end();
        return it == by_id.end() ? nullptr : it->second;
    };
    double total = 0;
    for (auto _ : state) {
        const double start = cpu_ms();
        auto rows = db->history_rows();
        vorlo::ResultBuilder out(vorlo::rekordbox::kResultShape, true);
        vorlo::rekordbox::history_sessions(*rows, find, out, nullptr);
        auto result = out.finish();
        total += cpu_ms() - start;
        benchmark::DoNotOptimize(result);
        state.counters["sessions"] =
            static_cast<double>(result.find("session_count")->as_integer());
    }
    g_history_ms = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HistoryPass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_with_ms > 0) {
        std::printf(
            "100 history lists of 40, CPU medians: scan %.0f ms, without history rows %.0f ms "
            "(difference %.3f of the scan); history pass alone %.1f ms = %.3f of the scan "
            "(goal < 0.10)\n",
            g_with_ms, g_without_ms, (g_with_ms - g_without_ms) / g_with_ms, g_history_ms,
            g_history_ms / g_with_ms);
    }
    return 0;
}
