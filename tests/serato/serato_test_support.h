#pragma once
// Helpers for the Serato tests: a temporary home folder and the file builders of the generator.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "../../tools/gen_serato_files.h"
#include "core/source_result.h"
#include "scanners/serato/drives.h"
#include "scanners/serato/history.h"
#include "scanners/serato/serato.h"
#include "scanners/serato/track.h"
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

// The first session a reader of the history adds, as the history's result sends it; nothing when
// it adds none. `read` is parse_session_bytes or parse_csv_export.
template <class Read>
std::optional<JsonValue> serato_session(Read read, std::string_view file_name,
                                        std::string_view bytes, bool anonymize) {
    ResultBuilder out(serato_history::kResultShape, anonymize);
    if (!read(file_name, bytes, out)) return std::nullopt;
    JsonValue result = out.finish();
    return std::move(result.find("sessions")->as_array().at(0));
}

inline std::optional<JsonValue> session_file_record(std::string_view file_name,
                                                    std::string_view bytes, bool anonymize) {
    return serato_session(serato_history::parse_session_bytes, file_name, bytes, anonymize);
}

// A database V2 track of the home library as the Serato result sends it.
inline JsonValue home_track_record(serato::SeratoTrack track, bool anonymize = false) {
    ResultBuilder out(serato::kResultShape, anonymize);
    out.add_track(std::move(track), serato::track_path("/", track.location), track.location);
    JsonValue result = out.finish();
    return std::move(result.find("tracks")->as_array().at(0));
}

}  // namespace vorlo::test
