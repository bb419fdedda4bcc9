// A whole Music library file: header check, decryption of its encrypted span, bounded inflate and
// the section walk. Every refusal must give a reason; a file read must give a result that writes
// as JSON.
#include <cstdlib>
#include <string>

#include "core/scan_context.h"
#include "fuzz_support.h"
#include "scanners/itunes/itunes_internal.h"
#include "scanners/itunes/musicdb.h"

using namespace vorlo::itunes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string file(vorlo::fuzz::as_bytes(data, size));
    // Inputs shorter than a header are refused by the header check alone; let the fuzzer reach
    // the body by mending the length field to the input's size when the input asks (first byte
    // of the version text odd).
    if (file.size() >= musicdb::kMinHeaderSize && (file[16] & 1) != 0) {
        const auto n = static_cast<std::uint32_t>(file.size());
        for (int i = 0; i < 4; ++i)
            file[8 + static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    musicdb::ReadFailure failure;
    std::optional<musicdb::Library> library =
        musicdb::read_library(std::move(file), musicdb::kDefaultKey, &failure);
    if (!library) {
        if (failure.reason.empty()) std::abort();
        return 0;
    }
    vorlo::ScanContext context;
    vorlo::fuzz::require_writable(library_file_result(std::move(*library), context));
    return 0;
}
