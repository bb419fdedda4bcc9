// VirtualDJ's history line reader (History/*.m3u) and the .m3u list reader: every text given must
// write as JSON.
#include "fuzz_support.h"
#include "scanners/virtualdj/history.h"
#include "scanners/virtualdj/lists.h"

// Gives the same bytes to three readers in turn (history, m3u paths, order list) and passes the
// texts they return to require_writable, which aborts on one that cannot be written. The readers
// share no state here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = vorlo::fuzz::as_bytes(data, size);
    for (const vorlo::virtualdj::HistoryPlay& p : vorlo::virtualdj::read_history(bytes)) {
        vorlo::fuzz::require_writable(vorlo::JsonValue(p.path));
        // Title and artist are optional, so they are tested before being dereferenced.
        if (p.title) vorlo::fuzz::require_writable(vorlo::JsonValue(*p.title));
        if (p.artist) vorlo::fuzz::require_writable(vorlo::JsonValue(*p.artist));
    }
    for (const std::string& p : vorlo::virtualdj::read_m3u_paths(bytes))
        vorlo::fuzz::require_writable(vorlo::JsonValue(p));
    for (const std::string& name : vorlo::virtualdj::read_order(bytes))
        vorlo::fuzz::require_writable(vorlo::JsonValue(name));
    return 0;
}
