#pragma once
// Helpers for the rekordbox tests: the committed encrypted libraries, temporary home folders,
// environment variables and WAL surgery.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "../../tools/gen_rekordbox_cipher.h"
#include "test_support.h"

namespace vorlo::test::rekordbox {

// The passphrase of every rekordbox 6/7 library (the committed test libraries use it too).
inline constexpr std::string_view kPassphrase =
    "402fd482c38817c35ffa8ffb8c7d93143b749e7d315df7a81732a1ff43608497";

inline std::filesystem::path data_dir() {
    return std::filesystem::path(VORLO_SOURCE_DIR) / "tests" / "rekordbox" / "data";
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using ::vorlo::test::ScopedEnv;

using ::vorlo::test::TempDir;

// A temporary home folder, without a passphrase override; scans look at it through context().
class TempHome {
  public:
    TempHome() : key_env_("VORLO_REKORDBOX_KEY", {}) {}
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path database() const {
        return path() / "Library" / "Pioneer" / "rekordbox" / "master.db";
    }
    // The context of a scan over this home folder.
    ScanContext context(bool anonymize = true, ProgressCallback progress = {},
                        RunReport* report = nullptr) const {
        return context_over(path(), anonymize, std::move(progress), report);
    }

  private:
    TempDir dir_;
    ScopedEnv key_env_;
};

// WAL layout and big-endian fields, as the test-side encryptor writes them.
using gen_rekordbox::kWalHeader;
inline constexpr std::size_t kFrame = gen_rekordbox::kWalFrame;
using gen_rekordbox::put_be32;
inline std::uint32_t be32(std::string_view b, std::size_t at) {
    return gen_rekordbox::get_be32(b, at);
}

inline std::size_t wal_frames(std::string_view wal) {
    return (wal.size() - kWalHeader) / kFrame;
}
inline std::uint32_t frame_page(std::string_view wal, std::size_t i) {
    return be32(wal, kWalHeader + i * kFrame);
}
inline std::uint32_t frame_commit(std::string_view wal, std::size_t i) {
    return be32(wal, kWalHeader + i * kFrame + 4);
}

// Recomputes the header checksum and the running checksum of every frame, so a change made on
// purpose is judged on its own (salts, HMAC) rather than by the checksums.
inline void rechecksum_wal(std::string& wal) {
    gen_rekordbox::rechecksum_wal(wal);
}

}  // namespace vorlo::test::rekordbox
