// The path inside an Apple URL bookmark: valid UTF-8 beginning with "/" when found.
#include <cstdlib>

#include "core/text.h"
#include "fuzz_support.h"
#include "scanners/djay/bookmark.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto path = vorlo::djay::bookmark_path(vorlo::fuzz::as_bytes(data, size))) {
        if (path->empty() || (*path)[0] != '/' || vorlo::find_invalid_utf8(*path)) std::abort();
    }
    return 0;
}
