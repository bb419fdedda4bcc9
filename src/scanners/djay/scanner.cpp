#include "core/paths.h"
#include "scanners/djay/djay.h"
#include "scanners/djay/library.h"

namespace vorlo::djay {

// The anonymous flag changes nothing here: a track's filename is always its base name.
ScanResult scan(bool /*anonymize*/, const ProgressCallback& progress) {
    return scan_library(library_path(home_dir()), progress);
}

}  // namespace vorlo::djay
