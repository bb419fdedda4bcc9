// The fields of one "otrk" body, and the number rules that read them.
#include "fuzz_support.h"
#include "scanners/serato/drives.h"
#include "scanners/serato/serato.h"
#include "scanners/serato/track.h"

using namespace vorlo::serato;

// Sends the input down two separate routes: parse_otrk, whose track goes through a ResultBuilder
// and must write as JSON, and the four number rules, called directly on the raw bytes so that they
// run even when no track parses.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = vorlo::fuzz::as_bytes(data, size);
    if (std::optional<SeratoTrack> track = parse_otrk(bytes)) {
        if (track->location.empty()) std::abort();
        // Set by hand, so the record written below carries a cue count.
        track->n_cues = 3;
        vorlo::ResultBuilder out(kResultShape, false);
        out.add_track(std::move(*track), track_path("/", track->location), track->location);
        vorlo::fuzz::require_writable(out.finish());
    }
    for (const vorlo::JsonValue& v :
         {any_float(bytes), safe_int(bytes), length_text_seconds(bytes), bitrate_value(bytes)}) {
        vorlo::fuzz::require_writable(v);
    }
    return 0;
}
