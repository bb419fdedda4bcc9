#pragma once
// The Serato source.

#include "core/scan_context.h"

namespace vorlo::serato {

// The library under the context's home folder (locations::SERATO_DB): its tracks with their
// cue counts, its crates and its history.
ScanResult scan(const ScanContext& context);

}  // namespace vorlo::serato
