#pragma once
// Helpers for the Serato tests: a temporary home folder and the file builders of the generator.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../../tools/gen_serato_files.h"

namespace vorlo::test {

// A fresh folder that HOME points at for the life of the object.
class TempHome {
  public:
    TempHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlo-serato-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        if (const char* h = getenv("HOME")) old_home_ = h;
        setenv("HOME", root_.c_str(), 1);
    }
    ~TempHome() {
        if (old_home_) {
            setenv("HOME", old_home_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path serato() const { return root_ / "Music" / "_Serato_"; }

  private:
    std::filesystem::path root_;
    std::optional<std::string> old_home_;
};

}  // namespace vorlo::test
