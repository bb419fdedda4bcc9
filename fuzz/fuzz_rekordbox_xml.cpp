// The rekordbox XML export reader: any bytes give a result or the error result, which writes as
// JSON.
#include "fuzz_support.h"
#include "scanners/rekordbox/xml_export.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorlo::fuzz::require_writable(
        vorlo::rekordbox::read_xml_export(vorlo::fuzz::as_bytes(data, size), {}));
    return 0;
}
