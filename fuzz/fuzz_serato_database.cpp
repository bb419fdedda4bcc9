// A whole database V2 file: the "otrk" chunks found by the grouped walk, each read as a track and
// turned into its record, which must write as JSON.
#include "fuzz_support.h"
#include "scanners/serato/chunks.h"
#include "scanners/serato/drives.h"
#include "scanners/serato/serato.h"
#include "scanners/serato/track.h"

using namespace vorlo::serato;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = vorlo::fuzz::as_bytes(data, size);
    vorlo::ResultBuilder out(kResultShape, true);
    for (const std::string_view body : GroupedChunks(bytes).all(chunk_tag("otrk"))) {
        if (std::optional<SeratoTrack> track = parse_otrk(body)) {
            if (track->location.empty()) std::abort();
            out.add_track(std::move(*track), track_path("/", track->location), track->location);
        }
    }
    vorlo::fuzz::require_writable(out.finish());
    return 0;
}
