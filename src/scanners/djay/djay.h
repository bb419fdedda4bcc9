#pragma once
// The DJay source.

#include "core/scan_context.h"

namespace vorlo::djay {

// The media library under the context's home folder (locations::DJAY_DB).
ScanResult scan(const ScanContext& context);

}  // namespace vorlo::djay
