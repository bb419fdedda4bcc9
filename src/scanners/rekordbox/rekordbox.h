#pragma once
// The Rekordbox source.

#include "core/scan_context.h"
#include "core/source_result.h"

namespace vorlo::rekordbox {

// What its result holds (the programs table names it).
inline constexpr ResultShape kResultShape{
    .source = "rekordbox",
    .layout = TrackLayout::Rekordbox,
    .name_rule = NameRule::IgnoringTrailingSlashes,
    .method = true,
};

// The library database under the context's home folder (locations::kRekordboxDatabase); when it
// can't be used, the XML export (locations::XML_CANDIDATES), and the report is told why.
ScanResult scan(const ScanContext& context);

}  // namespace vorlo::rekordbox
