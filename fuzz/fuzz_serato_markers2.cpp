// The "Serato Markers2" object: lenient Base64 then the entry walk. Never fails, never negative.
#include <cstdlib>

#include "fuzz_support.h"
#include "scanners/serato/cues.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = vorlo::fuzz::as_bytes(data, size);
    if (vorlo::serato::count_markers2(bytes) < 0) std::abort();
    const std::string decoded = vorlo::serato::lenient_base64_decode(bytes);
    if (decoded.size() > size) std::abort();
    if (vorlo::serato::count_markers2(decoded) < 0) std::abort();
    return 0;
}
