// The binary property-list reader ("bplist00"): what opens must walk and convert to JSON that
// writes (or be refused as too deep). The magic is put in front when missing.
#include <cstdlib>

#include "plist_fuzz_support.h"

using namespace vorlo::itunes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.starts_with("bplist00")) bytes.insert(0, "bplist00");
    vorlo::fuzz::read_plist_document(std::move(bytes));
    return 0;
}
