#pragma once
// The collection run: the selected scanners one after another, the bundle, its archive and the
// upload, with progress reports and exactly one on_done or one on_error. Qt-free; the window and
// the headless command both drive it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.h"
#include "core/scanner.h"

namespace vorlo {

inline constexpr std::string_view VERSION = "0.1.0";

// One row of the table of sources.
struct Source {
    std::string key;    // "serato", "djay", "rekordbox", "itunes"
    std::string label;  // progress label, ending in "…"
    ScanFunction scan;
};

// The table of sources, in its order: serato, djay, rekordbox, itunes.
const std::vector<Source>& scan_map();

struct RunCallbacks {
    std::function<void(const std::string& label, int percent)> on_progress;
    std::function<void(const JsonValue& bundle, const std::vector<std::string>& sources_found)>
        on_done;
    std::function<void(const std::string& message)> on_error;
};

// What a run takes from outside; tests replace parts of it.
struct RunEnvironment {
    std::vector<Source> sources = scan_map();
    // Posts the archive; throws a std::exception whose what() is the message to show on failure.
    std::function<void(const std::string& zip_bytes, const std::string& submission_id)> upload;
};

// One collection run. Calls on_progress any number of times, then on_done or on_error (on_error
// also follows a failure raised by on_done). Never throws.
void run_scan(bool anonymize, const std::string& dj_name, const std::string& collection_name,
              const std::vector<std::string>& selected_sources, const RunCallbacks& callbacks,
              const RunEnvironment& environment = {});

// The success summary the window and the headless command show after an upload.
std::string success_summary(const JsonValue& bundle, const std::vector<std::string>& accepted);

}  // namespace vorlo
