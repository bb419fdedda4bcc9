// The view of a property list's values, PlistNode, and its two cursors: one face over both forms.
// An XML node is read through pugixml (plist_xml.h), a binary one through libplist.

#include <plist/plist.h>

#include <cstdlib>
#include <utility>

#include "core/numbers.h"
#include "core/text.h"
#include "scanners/itunes/plist_binary.h"
#include "scanners/itunes/plist_reader.h"
#include "scanners/itunes/plist_xml.h"

namespace vorlo::itunes {

namespace {

// Reads a value by branching on `xml_`: the handle is either a pugixml node or a libplist node,
// and the results are shaped alike so that callers need not know which. kind() decides which
// reader applies, and to_json() and is_falsy() are built on it and those readers. Dictionaries and
// arrays are walked by cursors that hold a position in the same tree. Nodes and cursors own no
// part of the tree, so the document must outlive them.
constexpr int kMaxJsonDepth = 512;

using plist_xml::first_element_child;
using plist_xml::handle_of;
using plist_xml::next_element_sibling;
using plist_xml::raw_text;

pugi::xml_node xml(const void* handle) {
    return plist_xml::node_of(handle);
}

// libplist's calls take a non-const plist_t, which is a void pointer, so only the const has to go.
plist_t bin(const void* handle) {
    return const_cast<void*>(handle);
}

}  // namespace

std::string_view plist_kind_name(PlistKind kind) {
    switch (kind) {
        case PlistKind::Dict:
            return "dict";
        case PlistKind::Array:
            return "array";
        case PlistKind::String:
            return "string";
        case PlistKind::Integer:
            return "integer";
        case PlistKind::Real:
            return "real";
        case PlistKind::Boolean:
            return "boolean";
        case PlistKind::Date:
            return "date";
        case PlistKind::Data:
            return "data";
        case PlistKind::Uid:
            return "uid";
    }
    return "?";
}

PlistKind PlistNode::kind() const {
    if (xml_) return *plist_xml::kind_of(xml(handle_).name());  // checked when the document opened
    switch (plist_get_node_type(bin(handle_))) {
        case PLIST_DICT:
            return PlistKind::Dict;
        case PLIST_ARRAY:
            return PlistKind::Array;
        case PLIST_STRING:
        // A key node counts as a string, and text() has a case for it as well.
        case PLIST_KEY:
            return PlistKind::String;
        case PLIST_UINT:
            return PlistKind::Integer;
        case PLIST_REAL:
            return PlistKind::Real;
        case PLIST_BOOLEAN:
            return PlistKind::Boolean;
        case PLIST_DATE:
            return PlistKind::Date;
        case PLIST_UID:
            return PlistKind::Uid;
        // Data arrives here together with node types not listed above; for those others text()
        // gives an empty string.
        default:
            return PlistKind::Data;
    }
}

// Binary dates and data are turned into the text the XML form would carry. Numbers differ: an XML
// integer gives its digits, a binary one an empty string, so integer() and real() are the readers
// for them.
std::string PlistNode::text() const {
    if (xml_) {
        // The view returned by raw_text may rest on `storage`, which therefore has to outlive it.
        std::string storage;
        const std::string_view raw = raw_text(xml(handle_), storage);
        if (kind() == PlistKind::Data) {
            std::string out;
            // Base64 in XML may be wrapped and indented; without the white space it has the
            // unbroken shape base64_text() gives for the binary form.
            for (char c : raw) {
                if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
            }
            return decode_utf8_lossy(out);  // the text is not checked to be Base64
        }
        return decode_utf8_lossy(raw);
    }
    plist_t node = bin(handle_);
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            std::uint64_t length = 0;
            // The pointer belongs to the node and is not freed. Passing the length keeps a string
            // with a NUL inside whole.
            const char* p = plist_get_string_ptr(node, &length);
            return p ? decode_utf8_lossy(std::string_view(p, length)) : std::string();
        }
        case PLIST_KEY: {
            char* key = nullptr;
            // Unlike the string pointer above, this is a copy allocated for the caller, hence the
            // free below.
            plist_get_key_val(node, &key);
            std::string out = key ? decode_utf8_lossy(key) : std::string();
            std::free(key);
            return out;
        }
        case PLIST_DATE: {
            std::int32_t sec = 0;
            std::int32_t usec = 0;
            // The seconds count from 2001-01-01, so 86400 gives "2001-01-02T00:00:00Z".
            // Microseconds are dropped.
            plist_get_date_val(node, &sec, &usec);
            return plist_binary::date_text(sec);
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            // A single byte 0x01 becomes "AQ==".
            return p ? plist_binary::base64_text(std::string_view(p, length)) : std::string();
        }
        default:
            return {};
    }
}

JsonValue PlistNode::integer() const {
    if (xml_) {
        std::string storage;
        if (auto v = plist_xml::parse_integer(raw_text(xml(handle_), storage))) return *v;
        return JsonValue(0);  // cannot happen: checked when the document opened
    }
    std::uint64_t v = 0;
    if (plist_get_node_type(bin(handle_)) == PLIST_UID) {
        // A UID stays unsigned, while the integers below are reinterpreted as signed: eight bytes
        // of 0xFF read as -1.
        plist_get_uid_val(bin(handle_), &v);
        return JsonValue(v);
    }
    plist_get_uint_val(bin(handle_), &v);
    // Eight-byte integers of the binary form are signed.
    return JsonValue(static_cast<std::int64_t>(v));
}

double PlistNode::real() const {
    if (xml_) {
        std::string storage;
        // Text that does not parse as a number reads as 0.0, which is_falsy() counts as falsy.
        return parse_float_text(raw_text(xml(handle_), storage), SpaceRule::WhiteSpace)
            .value_or(0.0);
    }
    double v = 0;
    plist_get_real_val(bin(handle_), &v);
    return v;
}

bool PlistNode::boolean() const {
    // An XML boolean has no content: the element's name, <true/> or <false/>, is the value.
    // Meaningful only when kind() is Boolean.
    if (xml_) return xml(handle_).name()[0] == 't';
    std::uint8_t v = 0;
    plist_get_bool_val(bin(handle_), &v);
    return v != 0;
}

std::size_t PlistNode::size() const {
    if (xml_) {
        const auto k = kind();
        if (k != PlistKind::Dict && k != PlistKind::Array) return 0;
        std::size_t n = 0;
        for (pugi::xml_node c = first_element_child(xml(handle_)); c; c = next_element_sibling(c))
            ++n;
        // Keys and values are sibling elements, so six children make three entries. The count
        // walks all the children each time.
        return k == PlistKind::Dict ? n / 2 : n;
    }
    switch (plist_get_node_type(bin(handle_))) {
        case PLIST_DICT:
            return plist_dict_get_size(bin(handle_));
        case PLIST_ARRAY:
            return plist_array_get_size(bin(handle_));
        default:
            return 0;
    }
}

// Call it on a dictionary only. The XML search does not stop at the first match, so the last of
// several equal keys wins: "a" = 1 followed by "a" = 2 gives 2. Each lookup therefore costs a full
// pass, and entries() suits reading many keys better.
std::optional<PlistNode> PlistNode::find(std::string_view key) const {
    if (xml_) {
        std::optional<PlistNode> found;
        for (pugi::xml_node k = first_element_child(xml(handle_)); k;) {
            pugi::xml_node v = next_element_sibling(k);
            std::string storage;
            if (raw_text(k, storage) == key) found = PlistNode(handle_of(v), true);
            // Steps from the value to the next key, so a value whose text equals `key` is never
            // taken for one.
            k = next_element_sibling(v);
        }
        return found;
    }
    // libplist wants a NUL-terminated key, which a string_view does not promise.
    const std::string k(key);
    if (plist_t v = plist_dict_get_item(bin(handle_), k.c_str())) return PlistNode(v, false);
    return std::nullopt;
}

PlistDictCursor PlistNode::entries() const {
    return PlistDictCursor(handle_, xml_);
}

PlistArrayCursor PlistNode::elements() const {
    return PlistArrayCursor(handle_, xml_);
}

namespace {

JsonValue to_json_at(const PlistNode& node, int depth) {
    // Bounds the recursion, and so the stack, on deeply nested input. The root is at depth 0, so
    // depth 512 is still converted and 513 throws.
    if (depth > kMaxJsonDepth) throw PlistTooDeep();
    switch (node.kind()) {
        case PlistKind::Dict: {
            JsonValue out = JsonValue::object();
            auto cursor = node.entries();
            std::string key;
            PlistNode value;
            // The cursor gives the key as stored, so it is decoded here; text() already decodes
            // the string values.
            while (cursor.next(key, value))
                out.set(decode_utf8_lossy(key), to_json_at(value, depth + 1));
            return out;
        }
        case PlistKind::Array: {
            JsonValue out = JsonValue::array();
            auto cursor = node.elements();
            PlistNode value;
            while (cursor.next(value))
                out.push_back(to_json_at(value, depth + 1));
            return out;
        }
        case PlistKind::String:
        case PlistKind::Date:
        case PlistKind::Data:
            return JsonValue(node.text());
        case PlistKind::Integer:
        // A UID loses its kind in JSON and becomes a plain number.
        case PlistKind::Uid:
            return node.integer();
        case PlistKind::Real:
            return JsonValue(node.real());
        case PlistKind::Boolean:
            return JsonValue(node.boolean());
    }
    return JsonValue();
}

}  // namespace

JsonValue PlistNode::to_json() const {
    return to_json_at(*this, 0);
}

// Empty containers, empty text, zero and false are falsy; a date never is.
bool PlistNode::is_falsy() const {
    switch (kind()) {
        case PlistKind::Dict:
        case PlistKind::Array:
            return size() == 0;
        case PlistKind::String:
        case PlistKind::Data: {
            if (xml_) {
                std::string storage;
                // Looks at the stored text without decoding it. A <string> holding one space is
                // not empty.
                return raw_text(xml(handle_), storage).empty();
            }
            return text().empty();
        }
        case PlistKind::Integer:
        case PlistKind::Uid: {
            const JsonValue v = integer();
            // A number that the JSON value does not hold as an integer counts as not zero.
            return v.is_integer() && v.as_integer() == 0;
        }
        case PlistKind::Real:
            return real() == 0.0;
        case PlistKind::Boolean:
            return !boolean();
        case PlistKind::Date:
            return false;
    }
    return false;
}

PlistDictCursor::PlistDictCursor(const void* dict, bool xml_form) : dict_(dict), xml_(xml_form) {
    if (xml_) {
        // An empty dictionary has no first element, so the first next() reports the end.
        at_ = handle_of(first_element_child(xml(dict)));
    } else {
        plist_dict_iter it = nullptr;
        // The iterator is allocated by libplist and owned by this cursor until the destructor
        // frees it.
        plist_dict_new_iter(bin(dict), &it);
        iter_ = it;
    }
}

// The source gives up its iterator, otherwise both destructors would free it.
PlistDictCursor::PlistDictCursor(PlistDictCursor&& other) noexcept
    : dict_(other.dict_),
      at_(other.at_),
      iter_(std::exchange(other.iter_, nullptr)),
      xml_(other.xml_) {}

PlistDictCursor::~PlistDictCursor() {
    std::free(iter_);
}

// At the end it returns false and leaves `key` and `value` as they were.
bool PlistDictCursor::next(std::string& key, PlistNode& value) {
    if (xml_) {
        if (at_ == nullptr) return false;
        pugi::xml_node k = xml(at_);
        pugi::xml_node v = next_element_sibling(k);
        std::string storage;
        key = raw_text(k, storage);
        value = PlistNode(handle_of(v), true);
        // The position is already past this pair when the caller gets it, so the caller may pass
        // the value to release_entry() and go on iterating.
        at_ = handle_of(next_element_sibling(v));
        return true;
    }
    char* k = nullptr;
    plist_t v = nullptr;
    // The call returns no status: a null value marks the end. The key is an allocated copy, freed
    // on both paths.
    plist_dict_next_item(bin(dict_), iter_, &k, &v);
    if (v == nullptr) {
        std::free(k);
        return false;
    }
    key = k ? k : "";
    std::free(k);
    value = PlistNode(v, false);
    return true;
}

PlistArrayCursor::PlistArrayCursor(const void* array, bool xml_form)
    : array_(array), xml_(xml_form) {
    if (xml_) {
        at_ = handle_of(first_element_child(xml(array)));
    } else {
        // The size is read once, so the array must not change while it is walked.
        size_ = plist_array_get_size(bin(array));
    }
}

bool PlistArrayCursor::next(PlistNode& value) {
    if (xml_) {
        if (at_ == nullptr) return false;
        value = PlistNode(at_, true);
        at_ = handle_of(next_element_sibling(xml(at_)));
        return true;
    }
    if (index_ >= size_) return false;
    // The item still belongs to the tree, so the node made from it must not be freed.
    value = PlistNode(plist_array_get_item(bin(array_), index_++), false);
    return true;
}

}  // namespace vorlo::itunes
