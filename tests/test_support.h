#pragma once
// Helpers shared by the tests.

#include <filesystem>
#include <string>

namespace vorlo::test {

// The real sample files kept beside the project (../shared/fixtures from the project root).
// Tests that need them skip when the folder is absent.
inline std::filesystem::path shared_fixtures() {
    return std::filesystem::path(VORLO_SOURCE_DIR) / ".." / "shared" / "fixtures";
}

inline std::string hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

}  // namespace vorlo::test

#define VORLO_SKIP_WITHOUT_FIXTURES(sub)                                                  \
    do {                                                                                  \
        if (!std::filesystem::exists(::vorlo::test::shared_fixtures() / (sub)))           \
            GTEST_SKIP() << "no shared fixtures at " << ::vorlo::test::shared_fixtures(); \
    } while (0)
