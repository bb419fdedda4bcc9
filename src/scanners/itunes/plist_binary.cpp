#include "scanners/itunes/plist_binary.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "core/utc_time.h"

namespace vorlo::itunes::plist_binary {

namespace {

constexpr std::size_t kTrailerSize = 32;

// libplist reads a binary dictionary whose key is an object of another kind without complaint,
// then aborts when the key is read; such a document is refused when it opens.
bool keys_are_texts(plist_t root) {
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

// An object's length from its marker, where the cursor stands: the low four bits, or the integer
// object after the marker. Moves past both; nothing when the length cannot be read.
std::optional<std::uint64_t> object_length(ByteCursor& in) {
    const std::optional<unsigned char> marker = in.u8();
    if (!marker) return std::nullopt;
    if ((*marker & 0x0F) != 0x0F) return static_cast<std::uint64_t>(*marker & 0x0F);
    const std::optional<unsigned char> length_marker = in.u8();
    if (!length_marker || (*length_marker & 0xF0) != 0x10) return std::nullopt;
    return in.be(std::size_t{1} << (*length_marker & 0x0F));  // more than 8 bytes reads nothing
}

// Whether the object at `at`, when it is a string, holds a NUL character; nothing when the object
// cannot be read.
std::optional<bool> string_holds_nul(std::string_view data, std::uint64_t at) {
    ByteCursor in(data);
    if (!in.seek(at) || in.at_end()) return std::nullopt;
    const unsigned type = *in.peek() >> 4;
    if (type != 0x5 && type != 0x6) return false;
    const std::optional<std::uint64_t> length = object_length(in);
    if (!length || *length > data.size()) return std::nullopt;
    const std::size_t unit = type == 0x6 ? 2 : 1;  // ASCII or UTF-16 characters
    const std::optional<std::string_view> chars = in.take(*length * unit);
    if (!chars) return std::nullopt;
    for (std::size_t i = 0; i < chars->size(); i += unit) {
        if ((*chars)[i] == '\0' && (unit == 1 || (*chars)[i + 1] == '\0')) return true;
    }
    return false;
}

// libplist also aborts on reading a dictionary key that holds a NUL character: the dictionary keys
// are looked at in the bytes (already known to parse) before they are used.
bool keys_without_nul(std::string_view data) {
    if (data.size() < kMagic.size() + kTrailerSize) return false;
    const char* trailer = data.data() + data.size() - kTrailerSize;
    const unsigned offset_size = static_cast<unsigned char>(trailer[6]);
    const unsigned ref_size = static_cast<unsigned char>(trailer[7]);
    const std::uint64_t objects = load_be64(trailer + 8);
    const std::uint64_t table = load_be64(trailer + 24);
    if (objects > data.size()) return false;
    const auto offset_of = [&](std::uint64_t n) -> std::optional<std::uint64_t> {
        if (n >= objects) return std::nullopt;
        return read_be(data, table + n * offset_size, offset_size);
    };
    for (std::uint64_t n = 0; n < objects; ++n) {
        const std::optional<std::uint64_t> at = offset_of(n);
        ByteCursor in(data);
        if (!at || !in.seek(*at) || in.at_end()) return false;
        if ((*in.peek() >> 4) != 0xD) continue;  // not a dictionary
        const std::optional<std::uint64_t> count = object_length(in);
        if (!count || *count > data.size()) return false;
        const std::uint64_t key_refs = in.offset();
        for (std::uint64_t k = 0; k < *count; ++k) {
            const std::optional<std::uint64_t> key =
                read_be(data, key_refs + k * ref_size, ref_size);
            if (!key) return false;
            const std::optional<std::uint64_t> key_at = offset_of(*key);
            if (!key_at) return false;
            const std::optional<bool> holds_nul = string_holds_nul(data, *key_at);
            if (!holds_nul || *holds_nul) return false;
        }
    }
    return true;
}

}  // namespace

Result<plist_t> parse(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return Error{"binary property list too large"};
    }
    plist_t root = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    if (root == nullptr) return Error{"invalid binary property list: damaged or truncated"};
    if (!keys_are_texts(root) || !keys_without_nul(bytes)) {
        plist_free(root);
        return Error{"invalid binary property list: a dictionary key is not a string"};
    }
    return root;
}

std::string base64_text(std::string_view bytes) {
    static constexpr char kTable[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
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
    if (i < bytes.size()) {
        const unsigned v = (at(i) << 16) | (i + 1 < bytes.size() ? at(i + 1) << 8 : 0u);
        out += kTable[(v >> 18) & 63];
        out += kTable[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kTable[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string date_text(std::int64_t seconds) {
    const CivilTime t = utc_civil(seconds + 978307200);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                  static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

}  // namespace vorlo::itunes::plist_binary
