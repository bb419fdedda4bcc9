#pragma once
// The submission bundle: the one JSON document a run sends, and the rules that decide which
// sources count as found.

#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.h"

namespace vorlo {

// Whether a scanner's result makes its source count as found: "available" true, no
// "needs_export" true, and "error" absent, null or empty. The result of a program whose library
// needs an export (iTunes, Program::export_library) counts whenever it is available (an export
// that is needed, or an unreadable library, still reaches the server).
bool source_found(std::string_view key, const JsonValue& result);

// The product version of the operating system (macOS: e.g. "14.4.1"); empty text elsewhere or
// when it cannot be read.
std::string os_product_version();

// Trimmed of Unicode white space at both ends; null when nothing is left.
JsonValue trimmed_or_null(std::string_view text);

// A scan result as the run keeps it once its text is written: its members less those holding a
// list or an object (the records: tracks, playlists, sessions), which only the archive carries
// on. The counts, flags and texts stay, in their order. Anything but an object is kept whole.
JsonValue result_without_records(const JsonValue& result);

// What goes into one bundle besides the identity and time, which assemble_bundle draws itself.
struct BundleParts {
    bool anonymize = false;
    std::string dj_name;
    std::string collection_name;
    std::vector<std::string> sources_found;
    std::vector<std::string> warnings;
    JsonValue data = JsonValue::object();  // source key -> ScanResult, in run order
};

// The ten keys in order: version, submission_id (fresh version-4 UUID), submitted_at (now, in
// seconds since the epoch with fraction), os, dj_name, collection_name, anonymous, sources,
// warnings, data. `parts.data` is moved in, not copied.
JsonValue assemble_bundle(BundleParts parts);

}  // namespace vorlo
