#pragma once
// The VirtualDJ source: the home folder's database.xml and each drive's, the lists and the
// history (scanner.cpp says where each lies and how their paths become locations).

#include "core/scan_context.h"
#include "core/source_result.h"

namespace vorlo::virtualdj {

// What its result holds (the programs table names it).
inline constexpr ResultShape kResultShape{
    .source = "virtualdj",
    .layout = TrackLayout::Shared,
    .name_rule = NameRule::AfterLastSlash,
};

// The library under the context's home folder and on the drives under its volumes folder.
ScanResult scan(const ScanContext& context);

}  // namespace vorlo::virtualdj
