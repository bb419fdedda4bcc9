#pragma once
// Identity pieces shared by the window and the headless command: random UUIDs, the anonymous id
// and the collection name.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlo {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    // 36 characters, lower-case hex in groups of 8-4-4-4-12.
    std::string text() const;
    // The decimal text of the 128-bit value (big-endian byte order).
    std::string decimal() const;
};

// A version-4 UUID from the cryptographic random source. Throws std::runtime_error when the
// random source fails.
Uuid random_uuid4();

// First six characters of the decimal text of a version-4 UUID's value (always six digits).
std::string anon_id_from(const Uuid& uuid);

// The collection name the window shows and sends:
// anonymous -> "ANONYME-<anon_id>"; a DJ name (trimmed) -> "<name>'s COLLECTION";
// otherwise "....'s COLLECTION".
std::string collection_name(bool anonymous, std::string_view dj_name, std::string_view anon_id);

}  // namespace vorlo
