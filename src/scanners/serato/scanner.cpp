#include "scanners/serato/serato.h"

namespace vorlo::serato {

ScanResult scan(bool /*anonymize*/, const ProgressCallback& /*progress*/) {
    throw ScanFailure("La lecture de Serato n'est pas encore disponible dans cette version.");
}

}  // namespace vorlo::serato
