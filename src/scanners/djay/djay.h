#pragma once
// The DJay source.

#include "core/scan_context.h"
#include "core/source_result.h"

namespace vorlo::djay {

// What its result holds (the programs table names it).
inline constexpr ResultShape kResultShape{
    .source = "djay",
    .layout = TrackLayout::Djay,
    .name_rule = NameRule::AfterLastSlash,
};

// The media library under the context's home folder (locations::DJAY_DB).
ScanResult scan(const ScanContext& context);

}  // namespace vorlo::djay
