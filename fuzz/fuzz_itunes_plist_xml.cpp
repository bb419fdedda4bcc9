// The XML property-list reader, whole and streamed: what opens must walk and convert to JSON that
// writes (or be refused as too deep).
#include <cstdlib>

#include "fuzz_support.h"
#include "scanners/itunes/plist_reader.h"

using namespace vorlo::itunes;
using vorlo::Result;

namespace {

void walk(const PlistNode& node, int depth) {
    if (depth > 600) return;
    switch (node.kind()) {
        case PlistKind::Dict: {
            std::string key;
            PlistNode value;
            auto cursor = node.entries();
            while (cursor.next(key, value))
                walk(value, depth + 1);
            break;
        }
        case PlistKind::Array: {
            PlistNode value;
            auto cursor = node.elements();
            while (cursor.next(value))
                walk(value, depth + 1);
            break;
        }
        default:
            (void)node.is_falsy();
    }
}

void read_document(std::string bytes) {
    Result<PlistDocument> doc = PlistDocument::open(std::move(bytes));
    if (!doc) return;
    const std::optional<PlistNode> root = doc.value().root();
    if (!root) return;
    walk(*root, 0);
    try {
        vorlo::fuzz::require_writable(root->to_json());
    } catch (const PlistTooDeep&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    read_document(bytes);
    if (auto streamed = StreamedPlist::open(bytes, "Tracks")) {
        (void)streamed->rest().root();
        (void)streamed->for_each_entry([](const std::string&, const PlistNode& value) {
            walk(value, 0);
            try {
                vorlo::fuzz::require_writable(value.to_json());
            } catch (const PlistTooDeep&) {
            }
        });
    }
    return 0;
}
