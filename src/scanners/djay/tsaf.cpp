/*
 * Turns a TSAF blob into a flat graph: values become entries of nodes_, and containers point by
 * index at contiguous runs in members_ or items_. decode() checks the header and calls
 * parse_value, which recurses through parse_collection and parse_object. On the way, strings_ and
 * objects_ number what has been read, so that a later reference resolves to an existing node; the
 * order of insertion is therefore part of the format. A failure at any depth returns false up to
 * decode(), which empties the record. Afterwards the const lookups walk the graph, with npos
 * standing for nothing.
 */
#include "scanners/djay/tsaf.h"

#include <bit>
#include <cstring>
#include <optional>

namespace vorlo::djay {

namespace {

constexpr std::size_t kHeaderSize = 20;
// The root is at depth 0, so values may nest 65 levels deep; the limit keeps a hostile or damaged
// blob from exhausting the stack through recursion.
constexpr int kMaxDepth = 64;
// Seconds from 1970-01-01 to 2001-01-01.
constexpr double kSeconds1970To2001 = 978307200.0;

// The parser does arithmetic on these values: the references come in two runs of three ordered by
// index width, and each mutable collection lies 0x0F above its plain form. Keep both patterns when
// adding types.
enum Type : std::uint8_t {
    kNil = 0x00,
    kObjectRef8 = 0x02,
    kObjectRef16 = 0x03,
    kObjectRef32 = 0x04,
    kStringRef8 = 0x05,
    kStringRef16 = 0x06,
    kStringRef32 = 0x07,
    kString = 0x08,
    kDictionary = 0x09,
    kArray = 0x0A,
    kSet = 0x0B,
    kOrderedSet = 0x0C,
    kTrue = 0x0D,
    kFalse = 0x0E,
    kInt8 = 0x0F,
    kInt16 = 0x10,
    kInt32 = 0x11,
    kInt64 = 0x12,
    kFloat32 = 0x13,
    kFloat64 = 0x14,
    kData = 0x15,
    kDate1970 = 0x16,
    kMutableDictionary = 0x18,
    kMutableArray = 0x19,
    kMutableSet = 0x1A,
    kMutableOrderedSet = 0x1B,
    kUrl = 0x21,
    kObject = 0x2B,
    kOne = 0x2D,
    kZero = 0x2E,
    kDate2001 = 0x30,
};

}  // namespace

// Clearing the vectors keeps their capacity, so a record reused for many blobs allocates less. The
// cursor is reset too, so that it no longer views the old blob.
void TsafRecord::clear() {
    in_ = ByteCursor(std::string_view());
    root_ = npos;
    nodes_.clear();
    members_.clear();
    items_.clear();
    strings_.clear();
    objects_.clear();
    pending_.clear();
}

bool TsafRecord::decode(std::string_view blob) {
    clear();
    if (blob.size() < kHeaderSize || blob.substr(0, 4) != "TSAF") return false;
    in_ = ByteCursor(blob);
    in_.seek(4);
    std::uint16_t major = 0;
    // Read at offset 4, just after the magic. Another major version is refused before any value is
    // parsed.
    if (!read_unsigned(major) || major != 3) {
        clear();
        return false;
    }
    // Jumps over the minor version and the three counts, which are not used. The reserve that
    // follows is only a first guess, 258 nodes for a 1000-byte blob, and the vector grows past it
    // when needed.
    in_.seek(kHeaderSize);
    // Every value takes at least one byte, so the blob's size bounds every table.
    nodes_.reserve(std::min<std::size_t>(blob.size() / 4 + 8, 4096));
    std::uint32_t root = npos;
    if (!parse_value(0, root)) {
        clear();
        return false;
    }
    // Set only after the whole tree has parsed, since ok() is judged by root_ alone.
    root_ = root;
    return true;
}

// Callers hold indices, not pointers or references, because push_back may move the whole vector.
std::uint32_t TsafRecord::add_node(TsafNode node) {
    nodes_.push_back(node);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

template <class U>
bool TsafRecord::read_unsigned(U& out) {
    // Alignment counts from the start of the blob, not from the value. For a 32-bit integer as
    // root, the type byte is at 20, the cursor moves from 21 to 24, and the payload is 24 to 27.
    if (!in_.align(sizeof(U))) return false;
    const std::optional<std::uint64_t> value = in_.le(sizeof(U));
    if (!value) return false;
    out = static_cast<U>(*value);
    return true;
}

bool TsafRecord::parse_text_value(int depth, std::uint32_t& out) {
    // Accepts a string written in place as well as a reference to an earlier one, since both yield
    // the index of a Text node. The index is looked at only after parsing has succeeded.
    return parse_value(depth, out) && nodes_[out].kind == TsafKind::Text;
}

bool TsafRecord::parse_value(int depth, std::uint32_t& out) {
    // Checked before any byte is read, so containers can simply pass depth + 1.
    if (depth > kMaxDepth) return false;
    const std::optional<std::uint8_t> type_byte = in_.u8();
    if (!type_byte) return false;
    const std::uint8_t type = *type_byte;
    TsafNode node;
    node.type = type;
    switch (type) {
        case kNil:
            out = add_node(node);
            return true;
        case kObjectRef8:
        case kObjectRef16:
        case kObjectRef32:
        case kStringRef8:
        case kStringRef16:
        case kStringRef32: {
            std::uint32_t index = 0;
            // Gives 0, 1 or 2 for an index of 8, 16 or 32 bits in both runs: 0x06 minus 0x02 is 4,
            // and 4 % 3 is 1, so a kStringRef16 index is 16 bits wide.
            const int width = (type - kObjectRef8) % 3;
            bool read = false;
            if (width == 0) {
                std::uint8_t v = 0;
                read = read_unsigned(v);
                index = v;
            } else if (width == 1) {
                std::uint16_t v = 0;
                read = read_unsigned(v);
                index = v;
            } else {
                read = read_unsigned(index);
            }
            const auto& table = type <= kObjectRef32 ? objects_ : strings_;
            // Only entries already in the table can be named, so a forward reference fails the
            // record.
            if (!read || index >= table.size()) return false;
            // No node is added: the result is the earlier node itself, so one node can have
            // several parents.
            out = table[index];
            return true;
        }
        case kString: {
            const std::optional<std::string_view> text = in_.take_until('\0');
            if (!text) return false;
            node.kind = TsafKind::Text;
            node.bytes = *text;
            out = add_node(node);
            // Each string written in place takes the next number, even if its text repeats an
            // earlier one; skipping any would shift all later string references.
            strings_.push_back(out);
            return true;
        }
        case kDictionary:
        case kArray:
        case kSet:
        case kOrderedSet:
        case kMutableDictionary:
        case kMutableArray:
        case kMutableSet:
        case kMutableOrderedSet:
            return parse_collection(depth, type, out);
        case kTrue:
        case kFalse:
            node.kind = TsafKind::Boolean;
            node.integer = type == kTrue ? 1 : 0;
            out = add_node(node);
            return true;
        case kOne:
        case kZero:
            node.kind = TsafKind::Integer;
            node.integer = type == kOne ? 1 : 0;
            out = add_node(node);
            return true;
        case kInt8: {
            std::uint8_t v = 0;
            if (!read_unsigned(v)) return false;
            // The cast through the signed type of the same width restores the sign: 0xFF becomes
            // -1 and not 255. The wider integers below do the same.
            node.integer = static_cast<std::int8_t>(v);
            node.kind = TsafKind::Integer;
            out = add_node(node);
            return true;
        }
        case kInt16: {
            std::uint16_t v = 0;
            if (!read_unsigned(v)) return false;
            node.integer = static_cast<std::int16_t>(v);
            node.kind = TsafKind::Integer;
            out = add_node(node);
            return true;
        }
        case kInt32: {
            std::uint32_t v = 0;
            if (!read_unsigned(v)) return false;
            node.integer = static_cast<std::int32_t>(v);
            node.kind = TsafKind::Integer;
            out = add_node(node);
            return true;
        }
        case kInt64: {
            std::uint64_t v = 0;
            if (!read_unsigned(v)) return false;
            node.integer = static_cast<std::int64_t>(v);
            node.kind = TsafKind::Integer;
            out = add_node(node);
            return true;
        }
        case kFloat32: {
            std::uint32_t v = 0;
            if (!read_unsigned(v)) return false;
            node.kind = TsafKind::Float;
            node.number = static_cast<double>(std::bit_cast<float>(v));
            out = add_node(node);
            return true;
        }
        case kFloat64:
        case kDate1970:
        case kDate2001: {
            std::uint64_t v = 0;
            if (!read_unsigned(v)) return false;
            node.number = std::bit_cast<double>(v);
            // A plain float64 takes no number in the object table, whereas the two date types do,
            // so it has to leave before the push below.
            if (type == kFloat64) {
                node.kind = TsafKind::Float;
                out = add_node(node);
                return true;
            }
            node.kind = TsafKind::Date;
            // Both date types end up on the 1970 scale: a stored 0 in a kDate2001 value becomes
            // 978307200.
            if (type == kDate2001) node.number += kSeconds1970To2001;
            out = add_node(node);
            objects_.push_back(out);
            return true;
        }
        case kData: {
            std::uint32_t length = 0;
            if (!read_unsigned(length)) return false;
            const std::optional<std::string_view> data = in_.take(length);
            // The padding after the bytes is consumed here: data ending at offset 45 makes the
            // next value start at 48.
            if (!data || !in_.align(4)) return false;
            node.kind = TsafKind::Data;
            node.bytes = *data;
            out = add_node(node);
            objects_.push_back(out);
            return true;
        }
        case kUrl: {
            std::uint32_t text = 0;
            std::uint32_t base = 0;
            // The text must come first and be a string; the base may be a value of any kind,
            // including nil.
            if (!parse_text_value(depth + 1, text) || !parse_value(depth + 1, base)) return false;
            node.kind = TsafKind::Url;
            // Shares the view of the text node, so readers get the URL's text without following
            // another index. The text node is looked up after both parses because they may have
            // moved nodes_.
            node.bytes = nodes_[text].bytes;
            node.first = base;
            out = add_node(node);
            return true;
        }
        case kObject:
            return parse_object(depth, out);
        // The length of an unknown type cannot be known, so there is no way to step over it and
        // the whole record fails.
        default:
            return false;
    }
}

bool TsafRecord::parse_collection(int depth, std::uint8_t type, std::uint32_t& out) {
    const bool is_mutable = type >= kMutableDictionary;
    // Maps 0x18..0x1B onto 0x09..0x0C, so the rest of the method deals with four kinds only.
    const std::uint8_t base_type = is_mutable ? static_cast<std::uint8_t>(type - 0x0F) : type;
    std::uint32_t count = 0;
    if (!read_unsigned(count)) return false;
    // The count comes from the blob and is checked against the bytes left before the tables are
    // resized, so a corrupt count cannot cause a huge allocation. With 10 bytes left, a dictionary
    // may claim at most 5 entries.
    const std::size_t left = in_.remaining();
    const bool is_dictionary = base_type == kDictionary;
    // Each item takes at least one byte, each dictionary entry two.
    if (count > (is_dictionary ? left / 2 : left)) return false;

    TsafNode node;
    node.type = type;
    node.is_mutable = is_mutable;
    node.count = count;
    switch (base_type) {
        case kDictionary:
            node.kind = TsafKind::Dictionary;
            break;
        case kArray:
            node.kind = TsafKind::Array;
            break;
        case kSet:
            node.kind = TsafKind::Set;
            break;
        default:
            node.kind = TsafKind::OrderedSet;
            break;
    }
    const std::uint32_t index = add_node(node);
    // Numbered before its children, so a child may refer to the collection that holds it. The
    // graph can therefore contain cycles, and code that walks it recursively must guard against
    // them.
    if (is_mutable) objects_.push_back(index);

    if (is_dictionary) {
        const auto first = static_cast<std::uint32_t>(members_.size());
        // The whole run is claimed before the children are parsed: nested dictionaries and objects
        // append to the same vector, and their members land behind this run instead of inside it.
        members_.resize(members_.size() + count);
        nodes_[index].first = first;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Parsed into a local and stored by index afterwards, since the recursive calls may
            // reallocate members_. The value comes before the key in the blob.
            TsafMember member;
            if (!parse_value(depth + 1, member.value) || !parse_value(depth + 1, member.key))
                return false;
            members_[first + i] = member;
        }
    } else {
        const auto first = static_cast<std::uint32_t>(items_.size());
        // Same scheme as for members: nested collections add their items after this run, which
        // stays contiguous.
        items_.resize(items_.size() + count);
        nodes_[index].first = first;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t item = 0;
            if (!parse_value(depth + 1, item)) return false;
            items_[first + i] = item;
        }
    }
    // Numbered after its children, which have taken the lower numbers; pushing it earlier would
    // make later references point at the wrong objects.
    if (!is_mutable) objects_.push_back(index);
    out = index;
    return true;
}

bool TsafRecord::parse_object(int depth, std::uint32_t& out) {
    std::uint32_t class_name = 0;
    if (!parse_text_value(depth + 1, class_name)) return false;
    // pending_ works as a stack shared by all objects being read. Members above the mark belong to
    // this object; a nested object pushes its own on top and removes them before returning.
    const std::size_t mark = pending_.size();
    while (true) {
        const std::optional<std::uint8_t> next = in_.peek();
        if (!next) return false;
        // The byte 0x00 is also the nil type, but here it always ends the object, so a member's
        // value cannot be a nil written in place.
        if (*next == 0) {
            in_.skip(1);
            break;
        }
        TsafMember member;
        if (!parse_value(depth + 1, member.value) || !parse_text_value(depth + 1, member.key))
            return false;
        pending_.push_back(member);
    }
    TsafNode node;
    node.type = kObject;
    node.kind = TsafKind::Object;
    node.bytes = nodes_[class_name].bytes;
    node.first = static_cast<std::uint32_t>(members_.size());
    node.count = static_cast<std::uint32_t>(pending_.size() - mark);
    // The number of members is known only now, so they are copied in one piece behind those of the
    // nested containers, which keeps the run contiguous.
    members_.insert(members_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(mark),
                    pending_.end());
    pending_.resize(mark);
    out = add_node(node);
    objects_.push_back(out);
    return true;
}

// As npos is the largest 32-bit value it fails the bounds test, giving nullptr. The pointer is
// valid until the record is decoded again or destroyed.
const TsafNode* TsafRecord::find(std::uint32_t index) const {
    return index < nodes_.size() ? &nodes_[index] : nullptr;
}

bool TsafRecord::is(std::uint32_t index, TsafKind kind) const {
    const TsafNode* n = find(index);
    return n != nullptr && n->kind == kind;
}

std::span<const TsafMember> TsafRecord::members(std::uint32_t index) const {
    const TsafNode* n = find(index);
    if (n == nullptr || (n->kind != TsafKind::Object && n->kind != TsafKind::Dictionary)) return {};
    // The span views the record's own table, so it ends with the next decode.
    return std::span<const TsafMember>(members_).subspan(n->first, n->count);
}

std::span<const std::uint32_t> TsafRecord::items(std::uint32_t index) const {
    const TsafNode* n = find(index);
    if (n == nullptr ||
        (n->kind != TsafKind::Array && n->kind != TsafKind::Set && n->kind != TsafKind::OrderedSet))
        return {};
    return std::span<const std::uint32_t>(items_).subspan(n->first, n->count);
}

std::uint32_t TsafRecord::field(std::uint32_t index, std::string_view key) const {
    // A linear search in stored order. An index of npos has no members and gives npos again, which
    // is what makes chained lookups work.
    for (const TsafMember& m : members(index)) {
        const TsafNode& k = nodes_[m.key];
        // Dictionary keys may be of any kind, so the kind is tested; class names and URLs also use
        // bytes and must not match.
        if (k.kind == TsafKind::Text && k.bytes == key) return m.value;
    }
    return npos;
}

}  // namespace vorlo::djay
