#pragma once
// What every scanner is given: where to look, the anonymous flag, where to report progress and
// what it skipped. Scanners take no other input: no scanner looks up the home folder or the
// environment itself, so a test points every scanner at a temporary home by building a context.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_report.h"
#include "core/scanner.h"

namespace vorlo {

struct ScanContext {
    // The user's home folder; every library place of the four programs lies under it.
    std::filesystem::path home;
    // The folder under which other drives are mounted: platform::volumes_folder() (/Volumes), or
    // $VORLO_VOLUMES_DIR.
    std::filesystem::path volumes;
    // The folders where installed applications are looked for (locations::kApplicationFolders in
    // a real run; a test leaves it empty or points it at folders of its own).
    std::vector<std::filesystem::path> applications;
    bool anonymize = true;
    // May be empty: the scanner then reports nothing.
    ProgressCallback progress;
    // May be null: what the readers tell is then dropped.
    RunReport* report = nullptr;

    // The context of a real run: home_dir(), platform::volumes_folder() unless VORLO_VOLUMES_DIR
    // is set and not empty, and the system's application folders.
    static ScanContext for_this_user(bool anonymize, ProgressCallback progress = {},
                                     RunReport* report = nullptr);

    // The same places and report, with another flag and progress (a scanner that calls another).
    ScanContext with(bool anonymize_flag, ProgressCallback progress_callback = {}) const {
        ScanContext c = *this;
        c.anonymize = anonymize_flag;
        c.progress = std::move(progress_callback);
        return c;
    }

    // Tells the report, when there is one (see RunReport::skipped and RunReport::note).
    void skipped(std::string_view source, std::string_view what,
                 std::string_view example = {}) const {
        if (report != nullptr) report->skipped(source, what, example);
    }
    void note(std::string_view source, std::string_view what) const {
        if (report != nullptr) report->note(source, what);
    }

    // Tells the report of a file that could not be read, with `why` (a failure's description,
    // which may name the file), under "files that could not be read".
    void unreadable_file(std::string_view source, const std::filesystem::path& file,
                         std::string_view why) const;

    // A path as it may appear in the report: whole, or only its last component in an anonymous
    // run (cut at "/" and "\").
    std::string shown_path(std::string_view path) const;

    // Where file names are cut from paths: at "/", and in an anonymous run at "\" too (a library
    // made on Windows holds paths such as C:\Users\name\Music\a.mp3). For the base-name rules
    // of text.h.
    std::string_view name_separators() const;

    // A message (a failure's description) as it may appear in the report: whole, or in an
    // anonymous run with the home folder's path written "~" wherever it stands.
    std::string shown_text(std::string_view text) const;
};

}  // namespace vorlo
