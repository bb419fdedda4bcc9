#pragma once
// What both property-list targets do with a document: walk every node, then convert it to JSON
// that must write (or be refused as too deep).
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "scanners/itunes/plist_reader.h"

namespace vorlo::fuzz {

inline void walk_plist(const itunes::PlistNode& node, int depth) {
    if (depth > 600) return;
    switch (node.kind()) {
        case itunes::PlistKind::Dict: {
            std::string key;
            itunes::PlistNode value;
            auto cursor = node.entries();
            while (cursor.next(key, value))
                walk_plist(value, depth + 1);
            break;
        }
        case itunes::PlistKind::Array: {
            itunes::PlistNode value;
            auto cursor = node.elements();
            while (cursor.next(value))
                walk_plist(value, depth + 1);
            break;
        }
        default:
            (void)node.is_falsy();
    }
}

inline void read_plist_document(std::string bytes) {
    Result<itunes::PlistDocument> doc = itunes::PlistDocument::open(std::move(bytes));
    if (!doc) return;
    const std::optional<itunes::PlistNode> root = doc.value().root();
    if (!root) return;
    walk_plist(*root, 0);
    try {
        require_writable(root->to_json());
    } catch (const itunes::PlistTooDeep&) {
    }
}

}  // namespace vorlo::fuzz
