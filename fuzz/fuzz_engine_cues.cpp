// Engine DJ's quick-cue data: the declared length, the zlib stream and the slot walk.
#include "fuzz_support.h"
#include "scanners/engine/quick_cues.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vorlo::Result<std::int64_t> n =
        vorlo::engine::hot_cue_count(vorlo::fuzz::as_bytes(data, size));
    // A count never exceeds the slots the bounded data could hold.
    if (n && (n.value() < 0 ||
              static_cast<std::size_t>(n.value()) > vorlo::engine::kMaxQuickCueBytes / 13)) {
        std::abort();
    }
    if (!n && n.error().message.empty()) std::abort();
    return 0;
}
