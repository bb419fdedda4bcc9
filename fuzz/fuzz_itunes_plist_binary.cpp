// The binary property-list reader ("bplist00"): what opens must walk and convert to JSON that
// writes (or be refused as too deep). The magic is put in front when missing.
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
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.starts_with("bplist00")) bytes.insert(0, "bplist00");
    read_document(std::move(bytes));
    return 0;
}
