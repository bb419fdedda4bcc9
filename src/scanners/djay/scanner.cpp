#include "scanners/djay/djay.h"
#include "scanners/djay/library.h"

namespace vorlo::djay {

// A track's filename is always its base name; the anonymous flag changes where file names are cut
// and whether a session entry's filename is its whole location.
ScanResult scan(const ScanContext& context) {
    return scan_library(context);
}

}  // namespace vorlo::djay
