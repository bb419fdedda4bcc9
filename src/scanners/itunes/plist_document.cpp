// An open property list: the bytes, and the tree that pugixml (XML form) or libplist (binary
// form) made of them.

#include <plist/plist.h>

#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>

#include "scanners/itunes/plist_binary.h"
#include "scanners/itunes/plist_reader.h"
#include "scanners/itunes/plist_xml.h"

namespace vorlo::itunes {

using plist_xml::describe_position;
using plist_xml::first_element_child;
using plist_xml::handle_of;
using plist_xml::next_element_sibling;

// Chooses the parser by the first eight bytes: "bplist00" goes to libplist, anything else to
// pugixml, and both ways end in one root handle and the `binary` flag. root() wraps that handle in
// a PlistNode, which reads it through the matching library. Nodes are bare pointers into the tree
// held here, so they are usable only while this object lives. release_entry() lets a caller shrink
// an XML tree as it goes.
struct PlistDocument::Impl {
    // The XML tree points into this buffer, so the string must stay unchanged for as long as
    // `xml_doc` is read.
    std::string bytes;
    pugi::xml_document xml_doc;
    plist_t binary_root = nullptr;
    // Stays null for an empty <plist>, which opens without error and makes root() return nothing.
    const void* root = nullptr;
    bool binary = false;

    ~Impl() {
        if (binary_root != nullptr) plist_free(binary_root);
    }
};

PlistDocument::PlistDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moving passes on the pointer and leaves the Impl at its address, so nodes taken before the move
// stay valid.
PlistDocument::PlistDocument(PlistDocument&&) noexcept = default;
PlistDocument& PlistDocument::operator=(PlistDocument&&) noexcept = default;
PlistDocument::~PlistDocument() = default;

bool PlistDocument::is_binary() const {
    return impl_->binary;
}

std::optional<PlistNode> PlistDocument::root() const {
    if (impl_->root == nullptr) return std::nullopt;
    return PlistNode(impl_->root, !impl_->binary);
}

// Handles to the value, its key or anything below them dangle after this call. The binary form is
// left untouched.
void PlistDocument::release_entry(const PlistNode& value) {
    if (impl_->binary || !value.xml_ || value.handle_ == nullptr) return;
    pugi::xml_node node = plist_xml::node_of(value.handle_);
    pugi::xml_node parent = node.parent();
    if (!parent) return;
    pugi::xml_node key = node.previous_sibling();
    while (key && !plist_xml::is_element(key))
        key = key.previous_sibling();
    // An array element has no key before it, so it is removed alone.
    if (key && plist_xml::is_key(key)) parent.remove_child(key);
    parent.remove_child(node);
}

Result<PlistDocument> PlistDocument::open(std::string bytes) {
    auto impl = std::make_unique<Impl>();
    impl->bytes = std::move(bytes);
    const std::string& data = impl->bytes;

    // Input shorter than the magic compares unequal and is tried as XML.
    if (std::string_view(data).substr(0, plist_binary::kMagic.size()) == plist_binary::kMagic) {
        impl->binary = true;
        Result<plist_t> parsed = plist_binary::parse(data);
        if (!parsed) return parsed.error();
        impl->binary_root = parsed.value();
        impl->root = impl->binary_root;
        impl->bytes = std::string();  // libplist keeps its own copies
        return PlistDocument(std::move(impl));
    }

    // The XML form, parsed in place. Whitespace-only text is kept where it is an element's only
    // content (<string> </string> is one space), dropped between elements.
    const unsigned options =
        pugi::parse_default | pugi::parse_embed_pcdata | pugi::parse_ws_pcdata_single;
    const pugi::xml_parse_result parsed =
        impl->xml_doc.load_buffer_inplace(impl->bytes.data(), impl->bytes.size(), options);
    if (!parsed) return Error{describe_position(parsed.description(), parsed.offset)};

    pugi::xml_node top = first_element_child(impl->xml_doc);
    if (next_element_sibling(top)) {
        return Error{describe_position("junk after the document element",
                                       next_element_sibling(top).offset_debug())};
    }
    pugi::xml_node value = top;
    // The wrapper is optional: a bare <dict> as top element is itself the value.
    if (std::strcmp(top.name(), "plist") == 0) {
        value = first_element_child(top);
        if (value && next_element_sibling(value)) {
            return Error{describe_position("more than one value in <plist>",
                                           next_element_sibling(value).offset_debug())};
        }
    }
    if (value) {
        // PlistNode relies on this check: it dereferences the element's kind and walks keys and
        // values in pairs without testing again.
        if (std::optional<std::string> wrong = plist_xml::check_value(value)) return Error{*wrong};
        impl->root = handle_of(value);
    }
    return PlistDocument(std::move(impl));
}

}  // namespace vorlo::itunes
