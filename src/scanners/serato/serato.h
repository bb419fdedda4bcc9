#pragma once
// The Serato source.

#include "core/scanner.h"

namespace vorlo::serato {

ScanResult scan(bool anonymize = true, const ProgressCallback& progress = {});

}  // namespace vorlo::serato
