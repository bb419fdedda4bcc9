#pragma once
// The DJay source.

#include "core/scanner.h"

namespace vorlo::djay {

ScanResult scan(bool anonymize = true, const ProgressCallback& progress = {});

}  // namespace vorlo::djay
