#pragma once
// Decoder for djay's record encoding (FastCoder 3, "TSAF").
//
// A blob is a 20-byte header ("TSAF", u16 major 3, u16 minor, u32 object count, u32 class count,
// u32 string count) followed by one root value. A value is a type byte and its payload; numbers,
// collection counts and reference indices are little-endian and aligned to their own size counted
// from the first byte of the blob. An object (0x2B) is a class name, then (value, key) pairs ended
// by 0x00. Strings are written out once and referred to by index afterwards; objects (immutable
// collections, data, dates and 0x2B objects after their children, mutable collections before
// them) can be referred to by index too.
//
// The decoder never reads outside the blob. A blob that does not decode completely gives no record
// at all (decode() returns false). Texts, data and class names are views into the blob: the blob
// must outlive the record.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace vorlo::djay {

enum class TsafKind : std::uint8_t {
    Nil,
    Boolean,
    Integer,  // int8..int64 and the numbers 1 / 0
    Float,    // float32 and float64
    Text,
    Data,
    Date,  // seconds since 1970 (dates counted from 2001 are converted)
    Url,
    Object,
    Dictionary,
    Array,
    Set,
    OrderedSet,
};

struct TsafNode {
    TsafKind kind = TsafKind::Nil;
    std::uint8_t type = 0;     // the type byte that introduced the value
    bool is_mutable = false;   // collections written as mutable ones
    std::uint32_t first = 0;   // Object, Dictionary: first member; collections: first item;
                               // Url: node of the base URL
    std::uint32_t count = 0;   // members or items
    std::int64_t integer = 0;  // Integer; Boolean as 1 / 0
    double number = 0;         // Float; Date
    std::string_view bytes;    // Text (without its NUL), Data, Url text, Object class name
};

// One member of an object or dictionary: node indices of its key and value.
struct TsafMember {
    std::uint32_t key = 0;
    std::uint32_t value = 0;
};

class TsafRecord {
  public:
    static constexpr std::uint32_t npos = UINT32_MAX;

    // Decodes a whole blob, replacing what the record held. False (and an empty record) when the
    // blob is not a complete, well-formed record. The record may be reused for the next blob.
    bool decode(std::string_view blob);
    bool decode(std::string&& blob) = delete;  // the record would point into a dead string

    bool ok() const { return root_ != npos; }
    std::uint32_t root() const { return root_; }
    const TsafNode& node(std::uint32_t index) const { return nodes_[index]; }
    std::size_t node_count() const { return nodes_.size(); }
    // What the last decode read: strings and objects taken into its tables, bytes used.
    std::size_t strings_read() const { return strings_.size(); }
    std::size_t objects_read() const { return objects_.size(); }
    std::size_t bytes_read() const { return in_.offset(); }

    // Members of an object or dictionary; items of an array, set or ordered set; empty otherwise.
    std::span<const TsafMember> members(std::uint32_t index) const;
    std::span<const std::uint32_t> items(std::uint32_t index) const;

    // The value of the first member named `key` (a text key, compared byte for byte) of an object
    // or dictionary; npos when there is none or when `index` is npos or names something else.
    std::uint32_t field(std::uint32_t index, std::string_view key) const;
    std::uint32_t field(std::string_view key) const { return field(root_, key); }

    // Convenience reads of a node; npos or a node of another kind gives the empty answer.
    const TsafNode* find(std::uint32_t index) const;
    bool is(std::uint32_t index, TsafKind kind) const;

  private:
    bool parse_value(int depth, std::uint32_t& out);
    bool parse_collection(int depth, std::uint8_t type, std::uint32_t& out);
    bool parse_object(int depth, std::uint32_t& out);
    bool parse_text_value(int depth, std::uint32_t& out);
    template <class U>
    bool read_unsigned(U& out);
    std::uint32_t add_node(TsafNode node);
    void clear();

    ByteCursor in_{std::string_view()};  // over the blob being decoded
    std::uint32_t root_ = npos;
    std::vector<TsafNode> nodes_;
    std::vector<TsafMember> members_;
    std::vector<std::uint32_t> items_;
    std::vector<std::uint32_t> strings_;  // string table: node of each string, in order
    std::vector<std::uint32_t> objects_;  // object table: node of each object, in order
    std::vector<TsafMember> pending_;     // members of the objects being read
};

}  // namespace vorlo::djay
