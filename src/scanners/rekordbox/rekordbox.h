#pragma once
// The Rekordbox source.

#include "core/scan_context.h"

namespace vorlo::rekordbox {

// The library database under the context's home folder (locations::kRekordboxDatabase); when it
// can't be used, the XML export (locations::XML_CANDIDATES), and the report is told why.
ScanResult scan(const ScanContext& context);

}  // namespace vorlo::rekordbox
