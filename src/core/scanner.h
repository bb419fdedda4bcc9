#pragma once
// What every scanner module offers: scan(const ScanContext&) -> ScanResult (the context, with the
// places, the anonymous flag, the progress callback and the run report, is in scan_context.h).
//
// A scanner reports what it expects to meet inside its result: {"available": false} when the
// library is missing, an "error" text when a file it should read is unreadable, null fields and
// skipped records for bad entries. Anything else is a ScanFailure (or another std::exception)
// thrown out of scan(); the collection run turns it into its error message, unchanged.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/json_value.h"

namespace vorlo {

struct ScanContext;

// Called from inside a scanner's main loop with the 0-based index of the item reached and the
// number of items: 0 <= done < total. Scanners call it at a fixed stride of items.
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

// A scanner's result: a JSON object whose keys stand in the order the scanner's format gives.
using ScanResult = JsonValue;

// The entry operation of a scanner module.
using ScanFunction = std::function<ScanResult(const ScanContext& context)>;

class ScanFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The result of a scanner whose library is not there: exactly {"available": false}.
inline ScanResult not_available_result() {
    return JsonValue::object({{"available", false}});
}

// Calls progress(done, total) when there is a callback and done is a multiple of stride.
inline void report_progress(const ProgressCallback& progress, std::int64_t done, std::int64_t total,
                            std::int64_t stride) {
    if (progress && done % stride == 0) progress(done, total);
}

}  // namespace vorlo
