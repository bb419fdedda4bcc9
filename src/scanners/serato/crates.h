#pragma once
// Crates and smart crates: their files under "Subcrates" and "SmartCrates" of the Serato folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.h"
#include "core/scan_context.h"

namespace vorlo::serato {

// The track identifiers of a crate file's members: every "ptrk" of every top-level "otrk", in file
// order, an empty location included (the identifier of ""). Both walks need more than 8 bytes left
// to read a header. A crate names its tracks relative to its library's root, "/" for the home
// library, a drive's root for a drive's (see track_path).
std::vector<std::string> parse_crate_bytes(std::string_view bytes, std::string_view root = "/");

// The crate's name from its path below the crate folder: the ending removed from the last
// component (unless the component is nothing but the ending), components joined with " / ".
std::string crate_name(const std::vector<std::string>& components, std::string_view ending);

// A crate or smart crate, as a playlist of the result.
struct Crate {
    std::string name;
    JsonValue::Array track_ids;
    std::string_view type;  // "crate" or "smart"
};

// The crates ("crate") then smart crates ("smart") of a Serato folder. Crates that cannot be read
// are left out, and told to the report. `root` as above.
std::vector<Crate> parse_crates(const std::filesystem::path& serato_folder,
                                const ScanContext& context, std::string_view root = "/");

}  // namespace vorlo::serato
