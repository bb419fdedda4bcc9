#include "scanners/djay/djay.h"
#include "scanners/djay/library.h"

namespace vorlo::djay {

// The anonymous flag changes nothing here but where file names are cut: a track's filename is
// always its base name.
ScanResult scan(const ScanContext& context) {
    return scan_library(context);
}

}  // namespace vorlo::djay
