#pragma once
// Helpers for the Serato tests: a temporary home folder and the file builders of the generator.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "../../tools/gen_serato_files.h"
#include "test_support.h"

namespace vorlo::test {

// A fresh folder, removed at the end; scans look at it through context().
class TempHome {
  public:
    TempHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlo-serato-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path serato() const { return root_ / "Music" / "_Serato_"; }

    // The context of a scan over this home folder.
    ScanContext context(bool anonymize = true, ProgressCallback progress = {},
                        RunReport* report = nullptr) const {
        return context_over(root_, anonymize, std::move(progress), report);
    }

  private:
    std::filesystem::path root_;
};

}  // namespace vorlo::test
