// A crate or smart crate file: its member locations must be valid UTF-8.
#include <cstdlib>

#include "core/text.h"
#include "fuzz_support.h"
#include "scanners/serato/crates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const std::string& location :
         vorlo::serato::parse_crate_bytes(vorlo::fuzz::as_bytes(data, size))) {
        if (vorlo::find_invalid_utf8(location)) std::abort();
    }
    return 0;
}
