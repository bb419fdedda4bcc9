#include "scanners/djay/djay.h"

namespace vorlo::djay {

ScanResult scan(bool /*anonymize*/, const ProgressCallback& /*progress*/) {
    throw ScanFailure("La lecture de DJay n'est pas encore disponible dans cette version.");
}

}  // namespace vorlo::djay
