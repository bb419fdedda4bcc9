#pragma once
// The iTunes/Apple Music source.

#include <filesystem>
#include <optional>

#include "core/scanner.h"

namespace vorlo::itunes {

ScanResult scan(bool anonymize = true, const ProgressCallback& progress = {});

// The Music library package ("Music Library.musiclibrary") found under the home folder, or
// nothing. Looked for once per process, at the first call (the collection run calls it when its
// first run starts; scan() calls it too); every later call gives the same answer, even when the
// package has gone or appeared since.
const std::optional<std::filesystem::path>& music_library();

}  // namespace vorlo::itunes
