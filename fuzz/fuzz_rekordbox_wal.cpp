// The WAL replay over the committed test library: the input is the -wal file. It is read as it
// comes, and again with its checksums made right so the frames get to the salt and HMAC checks.
#include <cstdlib>

#include "fuzz_support.h"
#include "rekordbox_fuzz_support.h"

namespace {

std::uint32_t be32(const std::string& b, std::size_t at) {
    return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

void put_be32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

void rechecksum(std::string& wal) {
    constexpr std::size_t kHeader = 32, kFrame = 24 + 4096;
    if (wal.size() < kHeader) return;
    const bool big = (be32(wal, 0) & 1) != 0;
    std::uint32_t s1 = 0, s2 = 0;
    const auto sum = [&](std::size_t at, std::size_t n) {
        for (std::size_t i = at; i < at + n; i += 8) {
            std::uint32_t a = be32(wal, i), b = be32(wal, i + 4);
            if (!big) {
                a = __builtin_bswap32(a);
                b = __builtin_bswap32(b);
            }
            s1 += a + s2;
            s2 += b + s1;
        }
    };
    sum(0, 24);
    put_be32(wal, 24, s1);
    put_be32(wal, 28, s2);
    for (std::size_t at = kHeader; at + kFrame <= wal.size(); at += kFrame) {
        sum(at, 8);
        sum(at + 24, 4096);
        put_be32(wal, at + 16, s1);
        put_be32(wal, at + 20, s2);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& library = vorlo::fuzz::rekordbox_library();
    std::string wal(vorlo::fuzz::as_bytes(data, size));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) rechecksum(wal);
        const auto image = vorlo::rekordbox::decrypt_database(library.database, wal, library.keys);
        if (image && image.value().size() < library.database.size()) std::abort();
    }
    return 0;
}
