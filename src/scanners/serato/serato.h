#pragma once
// The Serato source.

#include "core/scan_context.h"
#include "core/source_result.h"

namespace vorlo::serato {

// What its result holds (the programs table names it).
inline constexpr ResultShape kResultShape{
    .source = "serato",
    .layout = TrackLayout::Serato,
    .name_rule = NameRule::SkippingDots,
};

// The library under the context's home folder (locations::SERATO_DB): its tracks with their
// cue counts, its crates and its history.
ScanResult scan(const ScanContext& context);

}  // namespace vorlo::serato
