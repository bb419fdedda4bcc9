#include "scanners/itunes/itunes.h"

namespace vorlo::itunes {

ScanResult scan(bool /*anonymize*/, const ProgressCallback& /*progress*/) {
    throw ScanFailure(
        "La lecture de iTunes/Apple Music n'est pas encore disponible dans cette version.");
}

}  // namespace vorlo::itunes
