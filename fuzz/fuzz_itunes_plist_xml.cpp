// The XML property-list reader, whole and streamed: what opens must walk and convert to JSON that
// writes (or be refused as too deep).
#include <cstdlib>

#include "plist_fuzz_support.h"
#include "scanners/itunes/streamed_plist.h"

using namespace vorlo::itunes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    vorlo::fuzz::read_plist_document(bytes);
    if (auto streamed = StreamedPlist::open(bytes, "Tracks")) {
        // `bytes` is not read again: the batches may hand theirs back, as a file's scan does.
        streamed->let_go_of_read_bytes();
        (void)streamed->for_each_entry([](const std::string&, const PlistNode& value) {
            vorlo::fuzz::walk_plist(value, 0);
            try {
                vorlo::fuzz::require_writable(value.to_json());
            } catch (const PlistTooDeep&) {
            }
        });
        if (PlistDocument* rest = streamed->rest()) (void)rest->root();
    }
    return 0;
}
