#include "core/identity.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <system_error>

#include "core/text.h"

namespace vorlo {

std::string Uuid::text() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

std::string Uuid::decimal() const {
    // Long division of the 16-byte big-endian number by 10, one digit at a time.
    std::array<std::uint8_t, 16> n = bytes;
    std::string digits;
    bool zero = false;
    while (!zero) {
        unsigned remainder = 0;
        zero = true;
        for (auto& b : n) {
            const unsigned cur = (remainder << 8) | b;
            b = static_cast<std::uint8_t>(cur / 10);
            remainder = cur % 10;
            if (b != 0) zero = false;
        }
        digits.push_back(static_cast<char>('0' + remainder));
    }
    return std::string(digits.rbegin(), digits.rend());
}

Uuid random_uuid4() {
    Uuid u;
    if (RAND_bytes(u.bytes.data(), static_cast<int>(u.bytes.size())) != 1) {
        throw std::runtime_error("le générateur aléatoire du système a échoué");
    }
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);  // version 4
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return u;
}

std::string anon_id_from(const Uuid& uuid) {
    return uuid.decimal().substr(0, 6);
}

std::string collection_name(bool anonymous, std::string_view dj_name, std::string_view anon_id) {
    if (anonymous) return "ANONYME-" + std::string(anon_id);
    const std::string_view name = trim_white_space_and_separators(dj_name);
    if (!name.empty()) return std::string(name) + "'s COLLECTION";
    return "....'s COLLECTION";
}

}  // namespace vorlo
