#pragma once
// The archive around the bundle: a ZIP with one deflated entry "bundle.json", made in memory.

#include <string>
#include <string_view>

namespace vorlo {

inline constexpr std::string_view BUNDLE_ENTRY_NAME = "bundle.json";

// The ZIP archive holding `json_text` as its only entry, deflated. Nothing touches the disk.
// Throws std::runtime_error when the archive cannot be made.
std::string make_bundle_archive(std::string_view json_text);

// The bytes of the entry "bundle.json" of an archive in memory. Throws std::runtime_error when
// the archive cannot be read or has no such entry.
std::string read_bundle_entry(std::string_view zip_bytes);

}  // namespace vorlo
