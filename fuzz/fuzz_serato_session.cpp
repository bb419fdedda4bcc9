// A session file of the play history: "oent" entries and the fields of their "adat" bodies. The
// result must write as JSON, with and without anonymizing.
#include "fuzz_support.h"
#include "scanners/serato/history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlo::serato_history;
    const std::string_view bytes = vorlo::fuzz::as_bytes(data, size);
    for (const bool anonymize : {true, false}) {
        vorlo::ResultBuilder out(kResultShape, anonymize);
        parse_session_bytes("1.session", bytes, out);
        parse_csv_export("export.csv", bytes, out);
        vorlo::fuzz::require_writable(out.finish());
    }
    return 0;
}
