/*
 * Reads property lists in XML form through pugixml and in binary form through libplist, and gives
 * both the same node interface. PlistDocument::open picks the form by the leading bytes and checks
 * the structure before it hands out a node, and the node accessors lean on those checks. A
 * PlistNode is a bare pointer with a form flag, borrowed from its document, so the document must
 * outlive its nodes and cursors. StreamedPlist handles one large dictionary: open maps its entries
 * by byte range, parse_batch builds a tree for some of them, and batch_entry reads that tree until
 * the next batch replaces it.
 */
#include "scanners/itunes/plist_reader.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <pugixml.hpp>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/numbers.h"
#include "core/text.h"

namespace vorlo::itunes {

namespace {

// Compared as a prefix in open. Input shorter than these eight bytes cannot match and goes to the
// XML parser.
constexpr std::string_view kBinaryMagic = "bplist00";
// Bounds the recursion of to_json_at so that deep nesting cannot use up the call stack. The root
// is depth 0, so a value at depth 512 still converts and one at 513 throws PlistTooDeep.
constexpr int kMaxJsonDepth = 512;

// ---------------------------------------------------------------------------------------------
// XML form

pugi::xml_node xml(const void* handle) {
    // An xml_node is only a wrapper round this pointer, so the round trip through a handle costs
    // nothing, and a null handle becomes an empty node.
    return pugi::xml_node(static_cast<pugi::xml_node_struct*>(const_cast<void*>(handle)));
}

// Inverse of xml(). An empty node gives null, which the cursors use as their end mark.
const void* handle_of(pugi::xml_node node) {
    return node.internal_object();
}

bool is_element(pugi::xml_node node) {
    return node.type() == pugi::node_element;
}

// Text lying between elements is passed over, not refused. The result is an empty node when no
// element is left.
pugi::xml_node first_element_child(pugi::xml_node node) {
    pugi::xml_node c = node.first_child();
    while (c && !is_element(c))
        c = c.next_sibling();
    return c;
}

pugi::xml_node next_element_sibling(pugi::xml_node node) {
    pugi::xml_node c = node.next_sibling();
    while (c && !is_element(c))
        c = c.next_sibling();
    return c;
}

// Kind of a value element by its name; nullopt for <key> and for names that are not values.
std::optional<PlistKind> xml_kind(const char* name) {
    // The first letter narrows the choice to at most three comparisons. Both <true> and <false>
    // give Boolean here; PlistNode::boolean() tells them apart. An empty name ends in the default
    // branch.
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

bool is_key(pugi::xml_node node) {
    return std::strcmp(node.name(), "key") == 0;
}

// The character data of an element: its embedded text and any further text or CDATA children
// (split by a comment, say), joined.
std::string_view xml_raw_text(pugi::xml_node node, std::string& storage) {
    // With embedded text an ordinary element has no children, so the view points straight at the
    // node's own value and nothing is copied. Otherwise it points into storage, so storage must
    // outlive the view and must not be reused while the view is needed.
    pugi::xml_node c = node.first_child();
    if (!c) return node.value();
    storage = node.value();
    for (; c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) storage += c.value();
    }
    return storage;
}

std::optional<JsonValue> parse_plist_integer(std::string_view text) {
    // The common case: an optional minus and up to 18 ASCII digits.
    {
        // Eighteen digits reach at most 999999999999999999, which fits a signed 64-bit integer, so
        // this loop needs no overflow check. "-42" starts at index 1, builds 42 and returns -42.
        // Empty text, a lone minus, a plus sign or surrounding white space all fall through to the
        // general path.
        std::size_t i = 0;
        const bool negative = !text.empty() && text[0] == '-';
        if (negative) i = 1;
        if (text.size() > i && text.size() - i <= 18) {
            std::int64_t v = 0;
            bool digits = true;
            for (std::size_t j = i; j < text.size(); ++j) {
                const char c = text[j];
                if (c < '0' || c > '9') {
                    digits = false;
                    break;
                }
                v = v * 10 + (c - '0');
            }
            if (digits) return JsonValue(negative ? -v : v);
        }
    }
    const std::string_view trimmed = trim_white_space(text);
    std::string_view body = trimmed;
    bool negative = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Requires at least one character after the prefix, so a bare "0x" is not read here as zero.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        std::uint64_t v = 0;  // hexadecimal integers, as some writers use
        for (char c : body.substr(2)) {
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            // Tests that the top four bits are still clear before the shift, so v * 16 + d cannot
            // wrap. A value needing a seventeenth significant digit is refused, while leading
            // zeros do no harm.
            if (d < 0 || v > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
            v = v * 16 + static_cast<unsigned>(d);
        }
        const std::uint64_t u = v;
        if (!negative) return JsonValue(u);
        // The magnitude may reach 2^63, one more than the largest positive value. Subtracting in
        // unsigned arithmetic avoids a signed overflow at that limit: for "-0x10", u is 16 and 0 -
        // u converts to -16.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            return JsonValue(static_cast<std::int64_t>(0 - u));
        }
        // Magnitudes beyond 2^63 have no 64-bit signed form, so they are kept as decimal text.
        return JsonValue(BigInteger{"-" + std::to_string(u)});
    }
    return parse_integer_text(trimmed, SpaceRule::WhiteSpace);
}

std::string describe_xml_position(const std::string& what, std::ptrdiff_t offset) {
    return what + " (offset " + std::to_string(offset) + ")";
}

// Used to leave the nested checks of validate_xml_value at once. PlistDocument::open and
// StreamedPlist::parse_batch catch it and turn it into an Error.
struct XmlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Checks a value element and everything under it.
void validate_xml_value(pugi::xml_node root) {
    // Walks the tree with parent and sibling links instead of recursion, so the nesting depth
    // costs no stack. Once it returns, each dictionary below root alternates key and value, each
    // value has a known kind, and integers and reals are known to parse. kind(), size(), find()
    // and the cursors depend on this and do not check again.
    std::string storage;
    // Throws on each call, so the code after a failed check, such as the dereference of kind
    // below, is not reached.
    auto fail = [](pugi::xml_node node, const std::string& what) {
        throw XmlError(describe_xml_position(what, node.offset_debug()));
    };
    pugi::xml_node node = root;
    while (true) {
        const auto kind = xml_kind(node.name());
        if (!kind) {
            fail(node, is_key(node) ? "unexpected <key> outside a dictionary"
                                    : "unknown element <" + std::string(node.name()) + ">");
        }
        bool descend = false;
        switch (*kind) {
            case PlistKind::Dict: {
                // Flips with each child element. For key, string, key it goes false, true, false,
                // and the false left at the end reports the last key as lacking a value.
                bool want_key = true;
                for (pugi::xml_node c = first_element_child(node); c; c = next_element_sibling(c)) {
                    if (want_key) {
                        if (!is_key(c)) fail(c, "dictionary value without a key");
                        // The walk steps over keys and would not look inside them later, so nested
                        // elements have to be refused here.
                        if (first_element_child(c)) fail(c, "element inside <key>");
                    } else if (is_key(c)) {
                        fail(c, "missing value for key");
                    }
                    want_key = !want_key;
                }
                if (!want_key) fail(node, "missing value for the last key of a dictionary");
                descend = true;
                break;
            }
            case PlistKind::Array:
                descend = true;
                break;
            // Scalars may not hold elements. Only integers and reals have their text checked; the
            // text of dates, data and strings is accepted as it stands.
            default:
                if (first_element_child(node)) {
                    fail(node, "element inside <" + std::string(node.name()) + ">");
                }
                if (*kind == PlistKind::Integer &&
                    !parse_plist_integer(xml_raw_text(node, storage))) {
                    fail(node, "invalid integer");
                }
                if (*kind == PlistKind::Real &&
                    !parse_float_text(xml_raw_text(node, storage), SpaceRule::WhiteSpace)) {
                    fail(node, "invalid real number");
                }
                break;
        }
        // Next value in document order: the first value inside, else the next one after.
        pugi::xml_node next;
        if (descend) {
            next = first_element_child(node);
            while (next && is_key(next))
                next = next_element_sibling(next);
        }
        if (!next) {
            // Nothing to visit inside, so climb until some level has a further value. The test
            // against root comes before the look at siblings, so values beside root are left
            // alone; parse_batch needs this, since its entries are all siblings.
            pugi::xml_node at = node;
            while (true) {
                if (at == root) return;
                next = next_element_sibling(at);
                while (next && is_key(next))
                    next = next_element_sibling(next);
                if (next) break;
                at = at.parent();
            }
        }
        node = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Binary form

plist_t bin(const void* handle) {
    return const_cast<void*>(handle);
}

std::string base64(std::string_view bytes) {
    static constexpr char kTable[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Output takes four characters for each started group of three bytes: 4 input bytes give (4 +
    // 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Goes through unsigned char first, because a byte above 0x7F in a signed char would otherwise
    // spread its sign bit over the whole group.
    auto at = [&](std::size_t k) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kTable[(v >> 18) & 63];
        out += kTable[(v >> 12) & 63];
        out += kTable[(v >> 6) & 63];
        out += kTable[v & 63];
    }
    // One or two bytes are left over; the missing ones count as zero and the unused characters
    // become '='. The single byte 0x4D gives the indexes 19 and 16, hence "TQ==".
    if (i < bytes.size()) {
        const unsigned v = (at(i) << 16) | (i + 1 < bytes.size() ? at(i + 1) << 8 : 0u);
        out += kTable[(v >> 18) & 63];
        out += kTable[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kTable[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Seconds since 2001-01-01T00:00:00Z as "YYYY-MM-DDTHH:MM:SSZ".
std::string apple_date_text(std::int64_t seconds) {
    // 978307200 is the number of seconds from 1970-01-01 to 2001-01-01, or 11323 days of 86400
    // seconds.
    std::int64_t unix_seconds = seconds + 978307200;
    std::int64_t days = unix_seconds / 86400;
    std::int64_t rem = unix_seconds % 86400;
    // Division rounds towards zero, so a time before 1970 leaves a negative remainder. For -1 the
    // day becomes -1 and the remainder 86399, which is 23:59:59 on the day before.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date (proleptic Gregorian).
    const std::int64_t z = days + 719468;
    // An era is 400 years, or 146097 days. Subtracting 146096 first makes the division round down
    // for negative z, so that doe stays between 0 and 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    // The count starts on 1 March, which puts the leap day at the end of its year. For seconds =
    // 0, z is 730791, era 5, doe 306, yoe 0, doy 306, mp 10 and d 1, which gives 2001-01-01.
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so 10 and 11 are January and February. They belong to the next
    // calendar year, which the following line adds.
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char buf[64];
    // text() passes 32-bit seconds, so the year lies between 1932 and 2069 and the result fits the
    // buffer with room to spare.
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                  static_cast<long long>(rem % 60));
    return buf;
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
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// ---------------------------------------------------------------------------------------------
// PlistNode

PlistKind PlistNode::kind() const {
    if (xml_) return *xml_kind(xml(handle_).name());  // validated when the document opened
    // Asks libplist for the type on each call, as nothing is cached in the node.
    switch (plist_get_node_type(bin(handle_))) {
        case PLIST_DICT:
            return PlistKind::Dict;
        case PLIST_ARRAY:
            return PlistKind::Array;
        case PLIST_STRING:
        // Key nodes count as strings, so callers see no separate kind for them.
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
        // Covers PLIST_DATA and whatever type has no case above. For a type other than PLIST_DATA,
        // text() then gives an empty string.
        default:
            return PlistKind::Data;
    }
}

std::string PlistNode::text() const {
    // Both forms end up with the same kind of text: XML data is already encoded and only loses its
    // line breaks and blanks, while binary data is encoded here. An XML date is returned as
    // written; a binary one is formatted. Numbers and booleans give their raw text in XML and an
    // empty string in binary.
    if (xml_) {
        std::string storage;
        const std::string_view raw = xml_raw_text(xml(handle_), storage);
        if (kind() == PlistKind::Data) {
            std::string out;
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
            // The pointer is borrowed from the node and must not be freed. Taking the length along
            // keeps text after an embedded NUL.
            const char* p = plist_get_string_ptr(node, &length);
            return p ? decode_utf8_lossy(std::string_view(p, length)) : std::string();
        }
        case PLIST_KEY: {
            // Unlike the string pointer above, this is an allocated copy that belongs to the
            // caller, so it is freed once converted.
            char* key = nullptr;
            plist_get_key_val(node, &key);
            std::string out = key ? decode_utf8_lossy(key) : std::string();
            std::free(key);
            return out;
        }
        case PLIST_DATE: {
            std::int32_t sec = 0;
            // Received because the call wants a place for it, then dropped: the text has whole
            // seconds only.
            std::int32_t usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return apple_date_text(sec);
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* p = plist_get_data_ptr(node, &length);
            return p ? base64(std::string_view(p, length)) : std::string();
        }
        default:
            return {};
    }
}

JsonValue PlistNode::integer() const {
    // Meant for Integer and Uid nodes. The text is parsed anew on each call, and the result may be
    // signed, unsigned or a BigInteger depending on its size.
    if (xml_) {
        std::string storage;
        if (auto v = parse_plist_integer(xml_raw_text(xml(handle_), storage))) return *v;
        return JsonValue(0);  // cannot happen: checked when the document opened
    }
    std::uint64_t v = 0;
    // UIDs have their own getter and stay unsigned, unlike the integers below.
    if (plist_get_node_type(bin(handle_)) == PLIST_UID) {
        plist_get_uid_val(bin(handle_), &v);
        return JsonValue(v);
    }
    // The 64 bits arrive as an unsigned number, so a value with all bits set becomes -1 through
    // the cast below.
    plist_get_uint_val(bin(handle_), &v);
    // Eight-byte integers of the binary form are signed.
    return JsonValue(static_cast<std::int64_t>(v));
}

double PlistNode::real() const {
    // The text of a validated Real parses, so the fallback of 0.0 can only concern a node of
    // another kind.
    if (xml_) {
        std::string storage;
        return parse_float_text(xml_raw_text(xml(handle_), storage), SpaceRule::WhiteSpace)
            .value_or(0.0);
    }
    double v = 0;
    plist_get_real_val(bin(handle_), &v);
    return v;
}

bool PlistNode::boolean() const {
    // Enough for a Boolean node, whose name is either "true" or "false". For other kinds the
    // answer means nothing.
    if (xml_) return xml(handle_).name()[0] == 't';
    std::uint8_t v = 0;
    plist_get_bool_val(bin(handle_), &v);
    return v != 0;
}

std::size_t PlistNode::size() const {
    // The XML form counts its children on each call, so the cost grows with the container. Loops
    // are better served by a cursor than by repeated calls.
    if (xml_) {
        const auto k = kind();
        if (k != PlistKind::Dict && k != PlistKind::Array) return 0;
        std::size_t n = 0;
        for (pugi::xml_node c = first_element_child(xml(handle_)); c; c = next_element_sibling(c))
            ++n;
        // Keys and values alternate, so six child elements make three entries.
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

std::optional<PlistNode> PlistNode::find(std::string_view key) const {
    // The node must be a dictionary, as the kind is not checked. The XML scan does not stop at the
    // first match, so the last of several equal keys wins. Keys are compared as raw bytes, before
    // any UTF-8 repair.
    if (xml_) {
        std::optional<PlistNode> found;
        for (pugi::xml_node k = first_element_child(xml(handle_)); k;) {
            pugi::xml_node v = next_element_sibling(k);
            std::string storage;
            if (xml_raw_text(k, storage) == key) found = PlistNode(handle_of(v), true);
            k = next_element_sibling(v);
        }
        return found;
    }
    // libplist wants a terminated string, and the view need not be one.
    const std::string k(key);
    if (plist_t v = plist_dict_get_item(bin(handle_), k.c_str())) return PlistNode(v, false);
    return std::nullopt;
}

// The cursor borrows this node's handle, and the node has to be a dictionary: the cursor reads the
// children as key and value pairs without asking for the kind.
PlistDictCursor PlistNode::entries() const {
    return PlistDictCursor(handle_, xml_);
}

PlistArrayCursor PlistNode::elements() const {
    return PlistArrayCursor(handle_, xml_);
}

namespace {

JsonValue to_json_at(const PlistNode& node, int depth) {
    // Checked before the node is read, so the recursion stops at the limit even when the node
    // there is a scalar.
    if (depth > kMaxJsonDepth) throw PlistTooDeep();
    switch (node.kind()) {
        case PlistKind::Dict: {
            JsonValue out = JsonValue::object();
            auto cursor = node.entries();
            std::string key;
            PlistNode value;
            // The cursor hands out the raw bytes of the key, so they are converted here; text()
            // does the same for values.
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
        // These three become plain JSON strings and can no longer be told apart in the output.
        case PlistKind::String:
        case PlistKind::Date:
        case PlistKind::Data:
            return JsonValue(node.text());
        case PlistKind::Integer:
        case PlistKind::Uid:
            return node.integer();
        case PlistKind::Real:
            return JsonValue(node.real());
        case PlistKind::Boolean:
            return JsonValue(node.boolean());
    }
    // Reached only by a kind outside the enumerators.
    return JsonValue();
}

}  // namespace

JsonValue PlistNode::to_json() const {
    return to_json_at(*this, 0);
}

// Empty containers, empty text, zero and false count as falsy; a date does not, whatever it holds.
bool PlistNode::is_falsy() const {
    switch (kind()) {
        case PlistKind::Dict:
        case PlistKind::Array:
            return size() == 0;
        case PlistKind::String:
        case PlistKind::Data: {
            // Looks at the raw text, which spares the conversion. White space counts as content
            // here.
            if (xml_) {
                std::string storage;
                return xml_raw_text(xml(handle_), storage).empty();
            }
            return text().empty();
        }
        case PlistKind::Integer:
        case PlistKind::Uid: {
            const JsonValue v = integer();
            // as_integer() is asked only once is_integer() holds; a value held in another way
            // counts as not zero.
            return v.is_integer() && v.as_integer() == 0;
        }
        case PlistKind::Real:
            // Also true for negative zero, which compares equal to 0.0, and false for NaN.
            return real() == 0.0;
        case PlistKind::Boolean:
            return !boolean();
        case PlistKind::Date:
            return false;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Cursors

PlistDictCursor::PlistDictCursor(const void* dict, bool xml_form) : dict_(dict), xml_(xml_form) {
    if (xml_) {
        // An empty dictionary gives a null position, so the first call of next() returns false.
        at_ = handle_of(first_element_child(xml(dict)));
    } else {
        // libplist allocates the iterator, and the cursor owns it from here on.
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(bin(dict), &it);
        iter_ = it;
    }
}

// Takes the iterator over and leaves null behind, so that only one of the two destructors frees
// it. The other members are borrowed pointers and a flag and can simply be copied.
PlistDictCursor::PlistDictCursor(PlistDictCursor&& other) noexcept
    : dict_(other.dict_),
      at_(other.at_),
      iter_(std::exchange(other.iter_, nullptr)),
      xml_(other.xml_) {}

PlistDictCursor::~PlistDictCursor() {
    // The iterator is null in the XML form and after a move, and free accepts null.
    std::free(iter_);
}

bool PlistDictCursor::next(std::string& key, PlistNode& value) {
    if (xml_) {
        if (at_ == nullptr) return false;
        pugi::xml_node k = xml(at_);
        pugi::xml_node v = next_element_sibling(k);
        std::string storage;
        // Copies the bytes into key before storage goes out of scope.
        key = xml_raw_text(k, storage);
        value = PlistNode(handle_of(v), true);
        // The position moves past the value before it is returned. The caller may therefore pass
        // that value to release_entry and carry on with the cursor.
        at_ = handle_of(next_element_sibling(v));
        return true;
    }
    char* k = nullptr;
    plist_t v = nullptr;
    // Leaves v null when the entries are used up. The key comes back as an allocated copy, which
    // both paths below free.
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
        // The length is read once, so the binary form steps by index up to this count.
        size_ = plist_array_get_size(bin(array));
    }
}

bool PlistArrayCursor::next(PlistNode& value) {
    if (xml_) {
        if (at_ == nullptr) return false;
        value = PlistNode(at_, true);
        // As in the dictionary cursor, the next position is taken before the current value goes to
        // the caller.
        at_ = handle_of(next_element_sibling(xml(at_)));
        return true;
    }
    if (index_ >= size_) return false;
    value = PlistNode(plist_array_get_item(bin(array_), index_++), false);
    return true;
}

// ---------------------------------------------------------------------------------------------
// PlistDocument

struct PlistDocument::Impl {
    // The pugixml tree points into this buffer, so it must not change or move while xml_doc is in
    // use. It is declared before xml_doc and is thus destroyed after it.
    std::string bytes;
    pugi::xml_document xml_doc;
    // Owned here and freed with the whole tree below it; early returns from open rely on this too.
    plist_t binary_root = nullptr;
    // Borrowed from xml_doc or equal to binary_root. Stays null when an XML document holds no
    // value.
    const void* root = nullptr;
    bool binary = false;

    ~Impl() {
        if (binary_root != nullptr) plist_free(binary_root);
    }
};

PlistDocument::PlistDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PlistDocument::PlistDocument(PlistDocument&&) noexcept = default;
PlistDocument& PlistDocument::operator=(PlistDocument&&) noexcept = default;
// The destructor and the moves are defined here because unique_ptr needs the complete Impl to
// delete it.
PlistDocument::~PlistDocument() = default;

bool PlistDocument::is_binary() const {
    return impl_->binary;
}

std::optional<PlistNode> PlistDocument::root() const {
    // Happens with an empty <plist>, which opens without an error.
    if (impl_->root == nullptr) return std::nullopt;
    return PlistNode(impl_->root, !impl_->binary);
}

void PlistDocument::release_entry(const PlistNode& value) {
    // Lets a caller drop entries already dealt with, so a long dictionary need not stay in memory
    // as a tree. Only XML nodes can be released; for others the call does nothing. The value and
    // all nodes below it are invalid afterwards. The text buffer keeps its size, as only tree
    // nodes are given up.
    if (impl_->binary || !value.xml_ || value.handle_ == nullptr) return;
    pugi::xml_node node = xml(value.handle_);
    pugi::xml_node parent = node.parent();
    if (!parent) return;
    pugi::xml_node key = node.previous_sibling();
    while (key && !is_element(key))
        key = key.previous_sibling();
    // In an array the element before is another value, not a key, and stays. In a dictionary the
    // key goes too, which keeps the alternation of keys and values.
    if (key && is_key(key)) parent.remove_child(key);
    parent.remove_child(node);
}

namespace {

// libplist reads a binary dictionary whose key is an object of another kind without complaint,
// then aborts when the key is read; such a document is refused when it opens.
bool binary_keys_are_texts(plist_t root) {
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack. The
    // order of visits does not matter, as one bad key refuses the document.
    std::vector<plist_t> todo{root};
    while (!todo.empty()) {
        plist_t node = todo.back();
        todo.pop_back();
        const plist_type type = plist_get_node_type(node);
        if (type == PLIST_ARRAY) {
            const std::uint32_t n = plist_array_get_size(node);
            for (std::uint32_t i = 0; i < n; ++i)
                todo.push_back(plist_array_get_item(node, i));
        } else if (type == PLIST_DICT) {
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            for (;;) {
                plist_t value = nullptr;
                plist_dict_next_item(node, iter, nullptr, &value);  // no key: that would abort
                if (value == nullptr) break;
                if (plist_get_node_type(plist_dict_item_get_key(value)) != PLIST_KEY) {
                    // The iterator has to be freed on this early way out as well as after the
                    // loop.
                    std::free(iter);
                    return false;
                }
                todo.push_back(value);
            }
            std::free(iter);
        }
    }
    return true;
}

std::uint64_t load_be(std::string_view data, std::uint64_t at, unsigned size, bool& ok) {
    // Comparing the remaining length after the check of `at` avoids a sum that could wrap. A size
    // of zero also fails. `ok` is only cleared and never set to true, so several reads can share
    // one check at the end.
    if (size == 0 || size > 8 || at > data.size() || data.size() - at < size) {
        ok = false;
        return 0;
    }
    // Most significant byte first: 01 02 gives 1 * 256 + 2 = 258.
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
}

// An object's length from its marker: the low four bits, or the integer object after it.
std::uint64_t object_length(std::string_view data, std::uint64_t& at, bool& ok) {
    // The caller must have checked that `at` lies inside the data. On success `at` ends on the
    // first byte of the content.
    const auto marker = static_cast<unsigned char>(data[at]);
    ++at;
    // The marker 0xD3 means a dictionary of 3 entries. Low bits of all ones say that the length
    // follows instead: for DF 10 14 the size is 1 << 0 = 1, the length is 0x14 = 20, and `at` has
    // moved on by three bytes.
    if ((marker & 0x0F) != 0x0F) return marker & 0x0F;
    const bool is_int = at < data.size() && (static_cast<unsigned char>(data[at]) & 0xF0) == 0x10;
    if (!is_int) {
        ok = false;
        return 0;
    }
    // The low bits can ask for up to 32768 bytes; load_be refuses whatever exceeds 8.
    const unsigned size = 1u << (static_cast<unsigned char>(data[at]) & 0x0F);
    const std::uint64_t v = load_be(data, at + 1, size, ok);
    at += 1 + size;
    return v;
}

// Whether a string object holds a NUL character.
bool string_holds_nul(std::string_view data, std::uint64_t at, bool& ok) {
    // A false result can also mean a failed read, so callers have to look at ok as well.
    if (at >= data.size()) return ok = false;
    const unsigned type = static_cast<unsigned char>(data[at]) >> 4;
    // Type 5 strings have one byte per character and type 6 strings two. Other objects hold no
    // text to look at.
    if (type != 0x5 && type != 0x6) return false;
    const std::uint64_t length = object_length(data, at, ok);
    const std::uint64_t bytes = type == 0x6 ? length * 2 : length;
    // Doubling a huge length could wrap, but such a length is already larger than the data and
    // fails here before the byte count is relied on.
    if (!ok || length > data.size() || at > data.size() || data.size() - at < bytes) {
        return ok = false;
    }
    for (std::uint64_t i = 0; i < bytes; i += (type == 0x6 ? 2 : 1)) {
        // A two-byte character is NUL only if both of its bytes are zero, so the 00 41 of 'A'
        // passes. Stepping by two keeps a pair from being formed out of two neighbouring
        // characters.
        if (data[at + i] == '\0' && (type == 0x5 || data[at + i + 1] == '\0')) return true;
    }
    return false;
}

// libplist also aborts on reading a dictionary key that holds a NUL character: the binary form's
// dictionary keys are checked for one in the bytes (already known to parse) before they are used.
bool binary_keys_without_nul(std::string_view data) {
    // The smallest input has the 8-byte header and the 32-byte trailer.
    if (data.size() < 8 + 32) return false;
    const std::string_view trailer = data.substr(data.size() - 32);
    // The trailer holds the width of a table entry at byte 6, the width of an object reference at
    // 7, the number of objects at 8 and the position of the offset table at 24.
    const unsigned offset_size = static_cast<unsigned char>(trailer[6]);
    const unsigned ref_size = static_cast<unsigned char>(trailer[7]);
    bool ok = true;
    const std::uint64_t objects = load_be(trailer, 8, 8, ok);
    const std::uint64_t table = load_be(trailer, 24, 8, ok);
    // An object takes at least one byte, so a count above the data size cannot be right. The check
    // also bounds the loop below.
    if (!ok || objects > data.size()) return false;
    // Turns an object number into its byte position by way of the offset table. A number out of
    // range clears ok and gives 0, so ok must be tested before the result is used.
    const auto offset_of = [&](std::uint64_t n) {
        return n >= objects ? (ok = false, 0)
                            : load_be(data, table + n * offset_size, offset_size, ok);
    };
    // Goes through the offset table, not the tree, so dictionaries that nothing refers to are
    // checked as well.
    for (std::uint64_t n = 0; n < objects && ok; ++n) {
        std::uint64_t at = offset_of(n);
        if (!ok || at >= data.size()) return false;
        if ((static_cast<unsigned char>(data[at]) >> 4) != 0xD) continue;
        const std::uint64_t count = object_length(data, at, ok);
        if (!ok || count > data.size()) return false;
        // A dictionary lists all its key references first and the value references after them, so
        // the first `count` are the keys. With count 2, width 1 and the bytes 01 02 03 04, objects
        // 1 and 2 are the keys.
        for (std::uint64_t k = 0; k < count && ok; ++k) {
            const std::uint64_t key = load_be(data, at + k * ref_size, ref_size, ok);
            if (!ok) return false;
            const std::uint64_t key_at = offset_of(key);
            // If string_holds_nul fails to read, it returns false with ok cleared. The loop
            // conditions then end both loops, and the final return reports it.
            if (!ok || string_holds_nul(data, key_at, ok)) return false;
        }
    }
    return ok;
}

}  // namespace

Result<PlistDocument> PlistDocument::open(std::string bytes) {
    auto impl = std::make_unique<Impl>();
    impl->bytes = std::move(bytes);
    const std::string& data = impl->bytes;

    if (std::string_view(data).substr(0, kBinaryMagic.size()) == kBinaryMagic) {
        impl->binary = true;
        // libplist takes the length as 32 bits, and the cast below would cut off a larger one.
        if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
            return Error{"binary property list too large"};
        }
        plist_from_bin(data.data(), static_cast<std::uint32_t>(data.size()), &impl->binary_root);
        if (impl->binary_root == nullptr) {
            return Error{"invalid binary property list: damaged or truncated"};
        }
        // Needs the original bytes, so they are let go only afterwards. The tree's own check runs
        // first, and the byte scan follows only if it succeeds.
        if (!binary_keys_are_texts(impl->binary_root) || !binary_keys_without_nul(data)) {
            return Error{"invalid binary property list: a dictionary key is not a string"};
        }
        impl->root = impl->binary_root;
        impl->bytes = std::string();  // libplist keeps its own copies
        return PlistDocument(std::move(impl));
    }

    // The XML form, parsed in place. Whitespace-only text is kept where it is an element's only
    // content (<string> </string> is one space), dropped between elements.
    const unsigned options =
        pugi::parse_default | pugi::parse_embed_pcdata | pugi::parse_ws_pcdata_single;
    // The parser writes into the buffer, so `data` no longer holds the original text from here on.
    const pugi::xml_parse_result parsed =
        impl->xml_doc.load_buffer_inplace(impl->bytes.data(), impl->bytes.size(), options);
    if (!parsed) return Error{describe_xml_position(parsed.description(), parsed.offset)};

    pugi::xml_node top = first_element_child(impl->xml_doc);
    // pugixml accepts several elements at the top level, so the rule of a single document element
    // is enforced here.
    if (next_element_sibling(top)) {
        return Error{describe_xml_position("junk after the document element",
                                           next_element_sibling(top).offset_debug())};
    }
    // A value element without a surrounding <plist> is accepted as the root too.
    pugi::xml_node value = top;
    if (std::strcmp(top.name(), "plist") == 0) {
        value = first_element_child(top);
        if (value && next_element_sibling(value)) {
            return Error{describe_xml_position("more than one value in <plist>",
                                               next_element_sibling(value).offset_debug())};
        }
    }
    // Validation comes before root is set, so no node of an unchecked tree gets out. Without a
    // value the document still opens and root() gives nothing.
    if (value) {
        try {
            validate_xml_value(value);
        } catch (const XmlError& e) {
            return Error{e.what()};
        }
        impl->root = handle_of(value);
    }
    return PlistDocument(std::move(impl));
}

}  // namespace vorlo::itunes

// ---------------------------------------------------------------------------------------------
// StreamedPlist

namespace vorlo::itunes {

namespace {

bool is_name_char(char c) {
    // Bytes from 0x80 up are parts of UTF-8 sequences and count as name characters, so names
    // beyond ASCII are read whole.
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '.' || c == '-' || u >= 0x80;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        // Folds only ASCII letters, so the result does not depend on the locale.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Whether the bytes are UTF-8 XML as far as the start shows (no other byte-order mark, no other
// declared encoding).
bool looks_utf8(std::string_view s) {
    if (s.size() < 2) return false;
    const auto b0 = static_cast<unsigned char>(s[0]);
    // 0xFE and 0xFF begin a UTF-16 byte-order mark, and a zero in the first two bytes points to
    // 16-bit or 32-bit text without one.
    if (b0 == 0xFE || b0 == 0xFF || b0 == 0 || s[1] == '\0') return false;
    if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    // Without a declaration, XML is UTF-8 by default.
    if (s.substr(0, 5) != "<?xml") return true;
    const std::size_t end = s.find("?>");
    if (end == std::string_view::npos) return false;
    const std::string_view decl = s.substr(0, end);
    const std::size_t e = decl.find("encoding");
    if (e == std::string_view::npos) return true;
    const std::size_t q = decl.find_first_of("\"'", e);
    if (q == std::string_view::npos) return false;
    // Looks for the same kind of quote that opened the value, so encoding='UTF-8' and
    // encoding="UTF-8" both yield UTF-8. Any other name gives false, even one for a subset of
    // UTF-8.
    const std::size_t q2 = decl.find(decl[q], q + 1);
    if (q2 == std::string_view::npos) return false;
    const std::string_view name = decl.substr(q + 1, q2 - q - 1);
    return ascii_iequals(name, "utf-8") || ascii_iequals(name, "utf8");
}

// All positions are byte offsets into the scanned text, with the end exclusive. The content runs
// from just after the wanted <dict> tag to the '<' of its end tag. Each span covers one entry from
// the start of its <key> to the end of its value, in document order.
struct SplitPlan {
    std::size_t content_begin = 0;
    std::size_t content_end = 0;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
};

// A quick pass over the markup that places the entries of the dictionary under `wanted` in the
// top dictionary of <plist>. It gives up (nothing) on whatever it does not expect; pugixml checks
// every part it places afterwards.
std::optional<SplitPlan> plan_split(std::string_view s, std::string_view wanted) {
    // Hops from one '<' to the next and tracks only the depth. Level 0 is <plist>, 1 the top
    // dictionary, 2 its entries and 3 the entries of the wanted dictionary; deeper markup is
    // merely counted. For <key>1</key><true/> the span starts at the <key> tag and is 12 + 7 = 19
    // bytes long.
    if (!looks_utf8(s)) return std::nullopt;
    const std::size_t n = s.size();
    constexpr auto npos = std::string_view::npos;
    SplitPlan plan;
    std::size_t pos = 0;
    int depth = 0;  // open elements
    bool top_dict_seen = false;
    bool have_key = false;         // level 2: a key waits for its value
    std::string_view pending_key;  // its text
    bool found = false;            // the wanted key's dictionary was seen
    bool inside = false;           // within it
    bool entry_key = false;        // level 3: a key waits for its value
    bool value_open = false;       // level 3: a value element is open
    std::size_t entry_begin = 0;
    // Holds views into `s`, so no key is copied. A repeated key makes the pass give up.
    std::unordered_set<std::string_view> keys;

    // The text of a <key> element that starts at `after` (just past its start tag): plain text up
    // to "</key>", without entity references or carriage returns; nothing otherwise.
    auto key_text = [&](std::size_t after) -> std::optional<std::string_view> {
        // Entity references and carriage returns are refused because the XML parser would change
        // them, and the raw bytes would no longer equal the key it reports. Comments or CDATA
        // inside a key fail as well, since the next '<' must start the end tag.
        const std::size_t lt = s.find('<', after);
        if (lt == npos || s.compare(lt, 6, "</key>") != 0) return std::nullopt;
        const std::string_view text = s.substr(after, lt - after);
        if (text.find_first_of("&\r") != npos) return std::nullopt;
        return text;
    };

    while (true) {
        const std::size_t lt = s.find('<', pos);
        if (lt == npos) break;
        // Comments, CDATA sections and processing instructions are jumped over whole, so a '<'
        // inside them is not taken for a tag.
        if (s.compare(lt, 4, "<!--") == 0) {
            const std::size_t e = s.find("-->", lt + 4);
            if (e == npos) return std::nullopt;
            pos = e + 3;
            continue;
        }
        if (s.compare(lt, 9, "<![CDATA[") == 0) {
            if (depth < 2) return std::nullopt;
            const std::size_t e = s.find("]]>", lt + 9);
            if (e == npos) return std::nullopt;
            pos = e + 3;
            continue;
        }
        if (s.compare(lt, 2, "<?") == 0) {
            const std::size_t e = s.find("?>", lt + 2);
            if (e == npos) return std::nullopt;
            pos = e + 2;
            continue;
        }
        if (s.compare(lt, 2, "<!") == 0) {  // the document type, before the root only
            if (depth != 0) return std::nullopt;
            std::size_t i = lt + 2;
            // The document type may contain an internal part in brackets and quoted strings, so a
            // '>' ends it only outside both.
            int brackets = 0;
            char quote = 0;
            for (; i < n; ++i) {
                const char c = s[i];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    --brackets;
                } else if (c == '>' && brackets <= 0) {
                    break;
                }
            }
            if (i >= n) return std::nullopt;
            pos = i + 1;
            continue;
        }
        const bool end_tag = lt + 1 < n && s[lt + 1] == '/';
        const std::size_t name_begin = lt + (end_tag ? 2 : 1);
        std::size_t i = name_begin;
        while (i < n && is_name_char(s[i]))
            ++i;
        const std::string_view name = s.substr(name_begin, i - name_begin);
        if (name.empty()) return std::nullopt;
        char quote = 0;
        // A '>' inside a quoted attribute value does not end the tag.
        for (; i < n; ++i) {
            const char c = s[i];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (i >= n) return std::nullopt;
        const std::size_t tag_end = i + 1;
        const bool self_closing = !end_tag && s[i - 1] == '/';
        pos = tag_end;

        if (end_tag) {
            // After the decrement, depth equals the level at which the closed element began. Names
            // of end tags are not compared here; the later parse by pugixml finds a mismatch.
            --depth;
            if (depth < 0) return std::nullopt;
            // Only a value's end tag completes an entry. When </key> comes by at the same depth,
            // value_open is still false.
            if (inside && depth == 3 && value_open) {
                plan.spans.emplace_back(entry_begin, tag_end);
                value_open = false;
            } else if (inside && depth == 2) {
                // The dictionary ends while a key still waits for its value.
                if (entry_key || value_open) return std::nullopt;
                plan.content_end = lt;
                inside = false;
            }
            continue;
        }

        // The number of elements around this one, taken before it counts itself. A self-closing
        // tag leaves the depth as it is because no end tag will follow.
        const int level = depth;
        if (!self_closing) ++depth;
        if (level == 0) {
            if (name != "plist") return std::nullopt;
        } else if (level == 1) {
            if (name != "dict" || top_dict_seen || self_closing) return std::nullopt;
            top_dict_seen = true;
        } else if (level == 2) {
            if (name == "key") {
                if (have_key) return std::nullopt;
                // <key/> is a key with empty text; there is no end tag to search for.
                std::optional<std::string_view> text =
                    self_closing ? std::optional<std::string_view>("") : key_text(tag_end);
                if (!text) return std::nullopt;
                pending_key = *text;
                have_key = true;
            } else {
                if (!have_key) return std::nullopt;
                have_key = false;
                if (pending_key == wanted) {
                    // Gives up if the wanted key occurs twice, is not a dictionary or is written
                    // as <dict/>, as there would be no single stretch of content to cut out.
                    if (found || name != "dict" || self_closing) return std::nullopt;
                    found = true;
                    inside = true;
                    plan.content_begin = tag_end;
                }
            }
        } else if (level == 3 && inside) {
            if (name == "key") {
                if (entry_key) return std::nullopt;
                std::optional<std::string_view> text =
                    self_closing ? std::optional<std::string_view>("") : key_text(tag_end);
                if (!text || !keys.insert(*text).second) return std::nullopt;
                entry_key = true;
                entry_begin = lt;
            } else {
                if (!entry_key) return std::nullopt;
                entry_key = false;
                // A value such as <true/> completes its entry at once, since no end tag will come
                // to do so.
                if (self_closing) {
                    plan.spans.emplace_back(entry_begin, tag_end);
                } else {
                    value_open = true;
                }
            }
        }
    }
    // Input that breaks off early leaves elements open and ends up here.
    if (depth != 0 || !found || inside) return std::nullopt;
    return plan;
}

}  // namespace

std::optional<StreamedPlist> StreamedPlist::open(const std::string& bytes, std::string_view key) {
    // An empty result means that the document does not suit splitting, and it carries no error
    // text. A failure to parse the remainder is reported in the same way.
    std::optional<SplitPlan> plan = plan_split(bytes, key);
    if (!plan) return std::nullopt;
    std::string rest;
    // The remainder is the document without the wanted dictionary's content. Its tags stay, so the
    // key is still there with an empty dictionary. Content from 100 to 900 in 1000 bytes leaves
    // 200.
    rest.reserve(bytes.size() - (plan->content_end - plan->content_begin));
    rest.append(bytes, 0, plan->content_begin);
    rest.append(bytes, plan->content_end, std::string::npos);
    Result<PlistDocument> rest_doc = PlistDocument::open(std::move(rest));
    if (!rest_doc) return std::nullopt;
    std::vector<Span> spans;
    spans.reserve(plan->spans.size());
    for (const auto& [b, e] : plan->spans)
        spans.push_back({b, e});
    return StreamedPlist(bytes, std::move(rest_doc).value(), std::move(spans));
}

Result<void> StreamedPlist::parse_batch(std::size_t first, std::size_t last) {
    // Requires first < last and last no greater than the number of spans, as neither is checked.
    // The document object is made once and reused; loading a new batch destroys the earlier tree,
    // and with it the nodes that batch_entry gave out. batch_entry may be called only after a
    // successful return.
    if (!batch_) batch_ = std::make_shared<pugi::xml_document>();
    auto& doc = *static_cast<pugi::xml_document*>(batch_.get());
    const std::size_t begin = spans_[first].begin;
    const std::size_t end = spans_[last - 1].end;
    // Parsing in place overwrites its input, so it works on a copy and *bytes_ stays as it was.
    // The copy also takes in whatever lies between the entries, and the tree points into it until
    // the next batch.
    scratch_.assign(*bytes_, begin, end - begin);
    // parse_fragment lets several elements stand at the top level, which bare key and value pairs
    // need. The encoding is given because plan_split has already settled on UTF-8, and a fragment
    // has no declaration to tell it.
    const unsigned options = pugi::parse_default | pugi::parse_embed_pcdata |
                             pugi::parse_ws_pcdata_single | pugi::parse_fragment;
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(scratch_.data(), scratch_.size(), options, pugi::encoding_utf8);
    // The parser counts from the start of the copy. Adding begin gives the place in the whole
    // document: offset 37 in a batch starting at 5000 is reported as 5037.
    if (!parsed) {
        return Error{describe_xml_position(parsed.description(),
                                           static_cast<std::ptrdiff_t>(begin) + parsed.offset)};
    }
    batch_pairs_.clear();
    pugi::xml_node k = first_element_child(doc);
    while (k) {
        const pugi::xml_node v = next_element_sibling(k);
        // Repeats the pairing rules that validate_xml_value applies to a dictionary, because the
        // entries have no <dict> around them here and that check does not see them as pairs.
        if (!is_key(k) || !v || is_key(v) || first_element_child(k)) {
            return Error{describe_xml_position("dictionary entry out of place",
                                               static_cast<std::ptrdiff_t>(begin))};
        }
        try {
            validate_xml_value(v);
        } catch (const XmlError& e) {
            return Error{e.what()};
        }
        batch_pairs_.emplace_back(handle_of(k), handle_of(v));
        k = next_element_sibling(v);
    }
    // Differs if the quick scan and the real parser disagree on where the entries are, in which
    // case the spans cannot be relied on.
    if (batch_pairs_.size() != last - first) {
        return Error{describe_xml_position("dictionary entries out of place",
                                           static_cast<std::ptrdiff_t>(begin))};
    }
    return {};
}

bool StreamedPlist::batch_entry(std::size_t n, std::string& key, PlistNode& value) const {
    // n counts from the start of the batch, not of the dictionary. False past the end lets a
    // caller loop until the batch is used up.
    if (n >= batch_pairs_.size()) return false;
    std::string storage;
    // The key is copied, as raw bytes without UTF-8 repair, and survives the next batch; the value
    // only points into the current tree and does not.
    key = xml_raw_text(xml(batch_pairs_[n].first), storage);
    value = PlistNode(batch_pairs_[n].second, true);
    return true;
}

}  // namespace vorlo::itunes
