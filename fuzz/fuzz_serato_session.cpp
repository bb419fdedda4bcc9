// A session file of the play history: "oent" entries and the fields of their "adat" bodies. The
// record must write as JSON, with and without anonymizing.
#include "fuzz_support.h"
#include "scanners/serato/history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = vorlo::fuzz::as_bytes(data, size);
    for (const bool anonymize : {true, false}) {
        if (const auto record =
                vorlo::serato_history::parse_session_bytes("1.session", bytes, anonymize)) {
            vorlo::fuzz::require_writable(*record);
        }
    }
    if (const auto record = vorlo::serato_history::parse_csv_export("export.csv", bytes)) {
        vorlo::fuzz::require_writable(*record);
    }
    return 0;
}
