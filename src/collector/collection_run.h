#pragma once
// The collection run: the selected scanners one after another, the bundle, its archive and the
// upload, with progress reports and exactly one on_done or one on_error. Qt-free; the window and
// the headless command both drive it.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/upload.h"
#include "collector/version.h"
#include "core/json_value.h"
#include "core/run_report.h"
#include "core/scan_context.h"
#include "core/scanner.h"

namespace vorlo {

// What a run calls for one source (tests replace the scan).
struct Source {
    std::string key;    // a key of the programs table
    std::string label;  // progress label, ending in "…"
    ScanFunction scan;
};

// The programs table's scans, in its order (collector/programs.h).
const std::vector<Source>& scan_map();

// on_done receives the bundle as assembled, except that each result under "data" holds only its
// members that are neither lists nor objects (see result_without_records): the records went into
// the archive, whose entry is the whole bundle's text.
struct RunCallbacks {
    std::function<void(const std::string& label, int percent)> on_progress;
    std::function<void(const JsonValue& bundle, const std::vector<std::string>& sources_found)>
        on_done;
    std::function<void(const std::string& message)> on_error;
};

// What a run takes from outside; tests replace parts of it.
struct RunEnvironment {
    // The places of this user (ScanContext::for_this_user), no report.
    RunEnvironment() : RunEnvironment(ScanContext::for_this_user(true)) {}
    // The places and the report of `places`; its anonymous flag and progress are not used.
    explicit RunEnvironment(const ScanContext& places)
        : home(places.home),
          volumes(places.volumes),
          applications(places.applications),
          report(places.report) {}

    std::vector<Source> sources = scan_map();
    // Where the scanners look. Each scanner gets these places with the run's anonymous flag and
    // its own progress callback.
    std::filesystem::path home;
    std::filesystem::path volumes;
    std::vector<std::filesystem::path> applications;
    // What the readers skipped, per source; null when nobody reads it. Never changes the bundle.
    RunReport* report = nullptr;
    // Posts the archive; throws a std::exception whose what() is the message to show on failure.
    // The default posts to inbox_url().
    std::function<void(const std::string& zip_bytes, const std::string& submission_id)> upload =
        &vorlo::upload;
};

// The first lines of the message of a run in which no selected source was found (see
// no_collection_message).
inline constexpr std::string_view NO_COLLECTION_MESSAGE =
    "Aucune collection détectée.\nSerato, DJay Pro, Rekordbox, Traktor, VirtualDJ ou Engine DJ "
    "doivent être installés.";

// The message of a run in which no selected source was found: NO_COLLECTION_MESSAGE, then, for
// each source of `results` (in run order) whose library was there but could not be read, a line
// with the program and the reason the report was told:
//   Rekordbox : base illisible (la page 12 ne passe pas le contrôle d'authenticité) et aucun
//   export XML.
// When one of those reasons is a refused access (access_refused_message, source_result.h), the
// programs may well be installed: the message's first line alone stands before the lines.
std::string no_collection_message(const JsonValue& results, const RunReport& report);

// One collection run. Calls on_progress any number of times, then on_done or on_error (on_error
// also follows a failure raised by on_done). Never throws.
void run_scan(bool anonymize, const std::string& dj_name, const std::string& collection_name,
              const std::vector<std::string>& selected_sources, const RunCallbacks& callbacks,
              const RunEnvironment& environment = {});

// The progress callback a scanner gets: on_progress(label, done / total * 100, truncated) when
// total is not zero; nothing otherwise.
ProgressCallback prog(const std::string& label,
                      const std::function<void(const std::string&, int)>& on_progress);

// The success summary the window and the headless command show after an upload.
std::string success_summary(const JsonValue& bundle, const std::vector<std::string>& accepted);

}  // namespace vorlo
