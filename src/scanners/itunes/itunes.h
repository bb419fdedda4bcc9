#pragma once
// The iTunes/Apple Music source.

#include "core/scanner.h"

namespace vorlo::itunes {

ScanResult scan(bool anonymize = true, const ProgressCallback& progress = {});

}  // namespace vorlo::itunes
