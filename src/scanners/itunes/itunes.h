#pragma once
// The iTunes/Apple Music source.

#include <filesystem>
#include <optional>

#include "core/scanner.h"

namespace vorlo::itunes {

ScanResult scan(bool anonymize = true, const ProgressCallback& progress = {});

// The Music library package ("Music Library.musiclibrary") found under the home folder, or
// nothing. Looked for once per process, at the first call; every later call gives the same
// answer, even when the package has gone or appeared since. scan() uses it; a collection run
// calls it when it starts, so that the answer is the one of the start of the first run.
const std::optional<std::filesystem::path>& music_library();

}  // namespace vorlo::itunes
