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
// order, an empty location included. Both walks need more than 8 bytes left to read a header.
// A crate of another drive's library names its tracks relative to that drive: with `drive_root`
// given, each location that is not empty is joined to it (see join_drive_path).
std::vector<std::string> parse_crate_bytes(std::string_view bytes,
                                           std::string_view drive_root = {});

// The crate's name from its path below the crate folder: the ending removed from the last
// component (unless the component is nothing but the ending), components joined with " / ".
std::string crate_name(const std::vector<std::string>& components, std::string_view ending);

// The playlists of the crates ("crate") then smart crates ("smart") of a Serato folder, each
// {name, track_ids, type}. Crates that cannot be read are left out, and told to the report.
// `drive_root` as above.
JsonValue::Array parse_crates(const std::filesystem::path& serato_folder,
                              const ScanContext& context, std::string_view drive_root = {});

}  // namespace vorlo::serato
