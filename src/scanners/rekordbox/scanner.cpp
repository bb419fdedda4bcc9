#include "scanners/rekordbox/rekordbox.h"

namespace vorlo::rekordbox {

ScanResult scan(bool /*anonymize*/, const ProgressCallback& /*progress*/) {
    throw ScanFailure("La lecture de Rekordbox n'est pas encore disponible dans cette version.");
}

}  // namespace vorlo::rekordbox
