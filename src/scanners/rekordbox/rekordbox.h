#pragma once
// The Rekordbox source.

#include "core/scanner.h"

namespace vorlo::rekordbox {

ScanResult scan(bool anonymize = true, const ProgressCallback& progress = {});

}  // namespace vorlo::rekordbox
