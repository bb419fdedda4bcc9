#pragma once
// The XML form of a property list, as pugixml gives it: finding the values among the elements,
// their text, and the check of a whole value when a document opens. Used by the property-list
// reader's parts only.
//
// The form: an optional XML declaration and document type, then <plist version="1.0"> holding one
// value (or none). A value is one element:
//
//   <dict>     pairs of <key>text</key> and a value, in that order, nothing else between them
//   <array>    values
//   <string>   text; entities and CDATA sections as XML has them
//   <integer>  decimal digits with an optional sign (hexadecimal "0x..." from some writers)
//   <real>     a decimal number, or inf / infinity / nan
//   <true/> <false/>
//   <date>     "YYYY-MM-DDTHH:MM:SSZ", kept as written
//   <data>     Base64 text, broken into lines with white space
//
// Comments, processing instructions and white space between elements mean nothing. A library
// export is a top <dict> whose "Tracks" maps track ids (as text) to one <dict> per track and whose
// "Playlists" is an <array> of <dict>s.

#include <cstddef>
#include <cstring>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "scanners/itunes/plist_reader.h"

namespace vorlo::itunes::plist_xml {

// A node's handle, as PlistNode keeps it, and back.
inline pugi::xml_node node_of(const void* handle) {
    return pugi::xml_node(static_cast<pugi::xml_node_struct*>(const_cast<void*>(handle)));
}
inline const void* handle_of(pugi::xml_node node) {
    return node.internal_object();
}

inline bool is_element(pugi::xml_node node) {
    return node.type() == pugi::node_element;
}

inline pugi::xml_node first_element_child(pugi::xml_node node) {
    pugi::xml_node c = node.first_child();
    while (c && !is_element(c))
        c = c.next_sibling();
    return c;
}

inline pugi::xml_node next_element_sibling(pugi::xml_node node) {
    pugi::xml_node c = node.next_sibling();
    while (c && !is_element(c))
        c = c.next_sibling();
    return c;
}

inline bool is_key(pugi::xml_node node) {
    return std::strcmp(node.name(), "key") == 0;
}

// Kind of a value element by its name; nothing for <key> and for names that are not values.
inline std::optional<PlistKind> kind_of(const char* name) {
    switch (name[0]) {
        case 'd':
            if (std::strcmp(name, "dict") == 0) return PlistKind::Dict;
            if (std::strcmp(name, "date") == 0) return PlistKind::Date;
            if (std::strcmp(name, "data") == 0) return PlistKind::Data;
            break;
        case 'a':
            if (std::strcmp(name, "array") == 0) return PlistKind::Array;
            break;
        case 's':
            if (std::strcmp(name, "string") == 0) return PlistKind::String;
            break;
        case 'i':
            if (std::strcmp(name, "integer") == 0) return PlistKind::Integer;
            break;
        case 'r':
            if (std::strcmp(name, "real") == 0) return PlistKind::Real;
            break;
        case 't':
            if (std::strcmp(name, "true") == 0) return PlistKind::Boolean;
            break;
        case 'f':
            if (std::strcmp(name, "false") == 0) return PlistKind::Boolean;
            break;
        default:
            break;
    }
    return std::nullopt;
}

// The character data of an element: its embedded text and any further text or CDATA children
// (split by a comment, say), joined. A view of the node, or of `storage` when joined.
inline std::string_view raw_text(pugi::xml_node node, std::string& storage) {
    pugi::xml_node c = node.first_child();
    if (!c) return node.value();
    storage = node.value();
    for (; c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) storage += c.value();
    }
    return storage;
}

// The value of an <integer>'s text; nothing when it is not one.
std::optional<JsonValue> parse_integer(std::string_view text);

// "what (offset N)": a message that says where in the bytes.
std::string describe_position(const std::string& what, std::ptrdiff_t offset);

// Checks a value element and everything under it: known element names, keys and values paired in
// dictionaries, nothing inside scalars, integer and real syntax. Nothing when it is all right,
// otherwise what is wrong and where.
std::optional<std::string> check_value(pugi::xml_node value);

}  // namespace vorlo::itunes::plist_xml
