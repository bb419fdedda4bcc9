#pragma once
// Helpers shared by the tests.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "core/scan_context.h"

namespace vorlo::test {

// The context of a scan over a test's own home folder: the one way a test points the scanners at
// a library. Other volumes lie under home/Volumes, and there are no application folders unless the
// test adds some.
inline ScanContext context_over(const std::filesystem::path& home, bool anonymize = true,
                                ProgressCallback progress = {}, RunReport* report = nullptr) {
    ScanContext c;
    c.home = home;
    c.volumes = home / "Volumes";
    c.anonymize = anonymize;
    c.progress = std::move(progress);
    c.report = report;
    return c;
}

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

// Sets (or unsets, with nullopt) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A fresh folder under the temporary folder, removed with everything in it when destroyed.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlo-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace vorlo::test

#define VORLO_SKIP_WITHOUT_FIXTURES(sub)                                                  \
    do {                                                                                  \
        if (!std::filesystem::exists(::vorlo::test::shared_fixtures() / (sub)))           \
            GTEST_SKIP() << "no shared fixtures at " << ::vorlo::test::shared_fixtures(); \
    } while (0)
