#pragma once
// Property-list reading: the XML form (through pugixml) and the binary "bplist00" form (through
// libplist) open into one PlistDocument, whose nodes are read through one view, PlistNode, so the
// code that walks a library exists once.
//
// Values keep their property-list kinds: <integer> is an integer, <real> a float, <string> text,
// <true/>/<false/> booleans, <date> its text as written (binary dates are written the same way,
// "YYYY-MM-DDTHH:MM:SSZ"), <data> its Base64 text. Dictionary entries come in document order.
//
// The whole document is checked when it is opened (element names, key/value pairing, integer and
// real syntax), so a document that opens is a property list through and through; whether it has
// the shape its reader expects is that reader's business.
//
// The reader's parts: plist_xml.h (the XML form and its checks), plist_binary.h (the binary form
// and the guard in front of libplist), plist_node.cpp (this header's view and cursors),
// plist_document.cpp (opening a document) and streamed_plist.h (a large export a batch at a time).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "core/result.h"

namespace vorlo::itunes {

enum class PlistKind : std::uint8_t {
    Dict,
    Array,
    String,
    Integer,
    Real,
    Boolean,
    Date,
    Data,
    Uid,  // binary form only (keyed archives); read as an integer
};

// The kind's name as property lists write it ("dict", "integer", ...), for messages.
std::string_view plist_kind_name(PlistKind kind);

class PlistDictCursor;
class PlistArrayCursor;

struct PlistTooDeep : std::runtime_error {
    PlistTooDeep() : std::runtime_error("property list nested too deeply") {}
};

// A view of one value of an open document; valid while the document lives.
class PlistNode {
  public:
    PlistNode() = default;

    PlistKind kind() const;
    bool is(PlistKind k) const { return kind() == k; }

    // String, Date, Data: the text (UTF-8; bytes that do not decode become U+FFFD).
    std::string text() const;
    // Integer and Uid: Integer, or BigInteger beyond 64 bits.
    JsonValue integer() const;
    // Real.
    double real() const;
    // Boolean.
    bool boolean() const;

    // Number of elements (Array) or entries (Dict); 0 for scalars.
    std::size_t size() const;
    // Dict: the value of the last entry with this key, or nothing.
    std::optional<PlistNode> find(std::string_view key) const;

    PlistDictCursor entries() const;    // Dict only
    PlistArrayCursor elements() const;  // Array only

    // The value as a JSON value of the matching kind; dictionaries become objects (a key given
    // twice keeps its first place and its last value) and arrays become arrays. Throws
    // PlistTooDeep beyond 512 levels of nesting.
    JsonValue to_json() const;

    // Falsy values: the empty text, zero, false, empty data, an empty array or dictionary.
    bool is_falsy() const;

  private:
    friend class PlistDocument;
    friend class StreamedPlist;
    friend class PlistDictCursor;
    friend class PlistArrayCursor;
    PlistNode(const void* handle, bool xml) : handle_(handle), xml_(xml) {}

    const void* handle_ = nullptr;  // pugi::xml_node_struct* or plist_t
    bool xml_ = true;
};

// Walks a dictionary's entries in document order.
class PlistDictCursor {
  public:
    // Moves to the next entry; false at the end. The key is UTF-8 as stored (not repaired).
    bool next(std::string& key, PlistNode& value);
    ~PlistDictCursor();
    PlistDictCursor(PlistDictCursor&& other) noexcept;
    PlistDictCursor(const PlistDictCursor&) = delete;
    PlistDictCursor& operator=(const PlistDictCursor&) = delete;
    PlistDictCursor& operator=(PlistDictCursor&&) = delete;

  private:
    friend class PlistNode;
    PlistDictCursor(const void* dict, bool xml);
    const void* dict_ = nullptr;
    const void* at_ = nullptr;  // XML: next child to look at
    void* iter_ = nullptr;      // binary: libplist iterator
    bool xml_ = true;
};

// Walks an array's elements in order.
class PlistArrayCursor {
  public:
    bool next(PlistNode& value);

  private:
    friend class PlistNode;
    PlistArrayCursor(const void* array, bool xml);
    const void* array_ = nullptr;
    const void* at_ = nullptr;  // XML: next child
    std::uint32_t index_ = 0;   // binary
    std::uint32_t size_ = 0;
    bool xml_ = true;
};

// An open property list. Moves only.
class PlistDocument {
  public:
    // Reads the bytes as a property list: the binary form when they begin with "bplist00", the
    // XML form otherwise. On failure the error is the reader's description of what is wrong.
    static Result<PlistDocument> open(std::string bytes);

    PlistDocument(PlistDocument&&) noexcept;
    PlistDocument& operator=(PlistDocument&&) noexcept;
    ~PlistDocument();

    bool is_binary() const;
    // The top-level value, or nothing when the document holds none (an empty <plist/>).
    std::optional<PlistNode> root() const;

    // Lets go of the memory of a dictionary entry's value (and its key) that the reader has
    // finished with, so what it builds from a large document can take that memory's place. The
    // node, and every view inside it, must not be used afterwards. Nothing happens in the binary
    // form.
    void release_entry(const PlistNode& value);

  private:
    struct Impl;
    explicit PlistDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlo::itunes
