// The ID3v2 frame walk over the start of an audio file, down to the Markers2 count.
#include <cstdlib>

#include "fuzz_support.h"
#include "scanners/serato/cues.h"
#include "scanners/serato/id3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = vorlo::fuzz::as_bytes(data, size);
    if (const auto object = vorlo::serato::find_geob_object_in(bytes, "Serato Markers2")) {
        if (vorlo::serato::count_markers2(*object) < 0) std::abort();
    }
    if (vorlo::serato::resynchronise(bytes).size() > size) std::abort();
    return 0;
}
