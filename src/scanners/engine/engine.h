#pragma once
// The Engine DJ source: every Engine Library, the home's and those at the root of each drive.

#include "core/scan_context.h"
#include "core/source_result.h"

namespace vorlo::engine {

// What its result holds (the programs table names it).
inline constexpr ResultShape kResultShape{
    .source = "engine",
    .layout = TrackLayout::Shared,
    .name_rule = NameRule::AfterLastSlash,
};

// Reads the libraries found by library_folders (places.h), in that order.
ScanResult scan(const ScanContext& context);

}  // namespace vorlo::engine
