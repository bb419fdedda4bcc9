#pragma once
// Engine DJ's quick-cue data: the hot cues of a track, kept in the `quickCues` column of the
// performance data (Track in the first 2.x schemas, PerformanceData later, p.db in Engine Prime).
//
// The stored value is a 4-byte big-endian length, the size of the data once inflated, then a zlib
// stream of that data. An empty value means no cue data. The inflated data, every number
// big-endian:
//
//   i64 slot count (8 in every library seen)
//   per slot: u8 label length, the label (UTF-8), f64 position in sample frames, 4 bytes of
//             colour (A R G B)
//   then f64 adjusted main cue, u8 adjusted flag, f64 default main cue (not read here)
//
// An empty slot holds position -1 (some old third-party exports wrote 0, a real cue at the start
// of the track); a slot is set when its position is 0 or more.
//
// The declared length is checked against a bound before anything is inflated, the stream is
// inflated into exactly that many bytes and no more, and every slot is checked to lie inside them.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace vorlo::engine {

// The largest inflated quick-cue data accepted: 8 slots of the longest labels take about 2 KiB.
inline constexpr std::size_t kMaxQuickCueBytes = 64 * 1024;

// The number of hot cue slots that are set; 0 for an empty value. An Error (with a short reason)
// for data that does not decode: a length beyond the bound, a damaged stream, a stream longer or
// shorter than declared, slots that do not fit.
Result<std::int64_t> hot_cue_count(std::string_view stored);

}  // namespace vorlo::engine
