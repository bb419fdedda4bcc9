#include "core/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <type_traits>

#include "core/float_text.h"
#include "core/text.h"

namespace vorlo {

namespace {

// 0: written as is; 1: needs an escape; 2: first byte of a multi-byte sequence (validated).
constexpr std::array<std::uint8_t, 256> make_byte_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[static_cast<std::size_t>(c)] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c)
        t[static_cast<std::size_t>(c)] = 2;
    return t;
}
constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

Result<void> append_string(std::string_view s, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p < end) {
        const char* run = p;
        while (p < end && kByteClass[static_cast<unsigned char>(*p)] == 0)
            ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p >= end) break;
        const auto c = static_cast<unsigned char>(*p);
        if (kByteClass[c] == 2) {
            // Copy the whole run of non-ASCII bytes after checking it is well-formed UTF-8.
            const char* seq = p;
            while (p < end && static_cast<unsigned char>(*p) >= 0x80)
                ++p;
            const std::string_view bytes(seq, static_cast<std::size_t>(p - seq));
            if (const auto bad = find_invalid_utf8(bytes)) {
                const std::size_t offset = static_cast<std::size_t>(seq - s.data()) + *bad;
                return Error{"texte invalide (UTF-8 mal formé) à l'octet " +
                             std::to_string(offset) + " d'une chaîne"};
            }
            out.append(bytes);
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
                out.append(esc, 6);
                break;
            }
        }
        ++p;
    }
    out.push_back('"');
    return {};
}

void append_integer(std::int64_t v, std::string& out) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof(buf), v);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

// Where the text goes when it is written in pieces (nullptr: all of it into `out`).
struct PieceSink {
    std::size_t piece_size;
    const std::function<void(std::string&)>& hand_over;
    void after_element(std::string& out) const {
        if (out.size() >= piece_size) hand_over(out);
    }
};

// `V` is const JsonValue (the value is left as it is) or JsonValue (each element and member's
// value is emptied once written, so that the records' memory goes as their text comes).
template <class V>
Result<void> append_value(V& v, std::string& out, const PieceSink* sink) {
    constexpr bool consume = !std::is_const_v<V>;
    switch (v.kind()) {
        case JsonValue::Kind::Null:
            out.append("null");
            return {};
        case JsonValue::Kind::Bool:
            out.append(v.as_bool() ? "true" : "false");
            return {};
        case JsonValue::Kind::Integer:
            append_integer(v.as_integer(), out);
            return {};
        case JsonValue::Kind::BigInteger:
            out.append(v.as_big_integer().digits);
            return {};
        case JsonValue::Kind::Float:
            append_json_float(v.as_float(), out);
            return {};
        case JsonValue::Kind::Text:
            return append_string(v.as_text(), out);
        case JsonValue::Kind::Array: {
            out.push_back('[');
            bool first = true;
            for (auto& item : v.as_array()) {
                if (!first) out.append(", ");
                first = false;
                if (auto r = append_value(item, out, sink); !r) return r;
                if constexpr (consume) item = JsonValue();
                if (sink != nullptr) sink->after_element(out);
            }
            if constexpr (consume) JsonValue::Array().swap(v.as_array());
            out.push_back(']');
            return {};
        }
        case JsonValue::Kind::Object: {
            out.push_back('{');
            bool first = true;
            for (auto& m : v.as_object()) {
                if (!first) out.append(", ");
                first = false;
                if (auto r = append_string(m.key, out); !r) return r;
                out.append(": ");
                if (auto r = append_value(m.value, out, sink); !r) return r;
                if constexpr (consume) m.value = JsonValue();
                if (sink != nullptr) sink->after_element(out);
            }
            if constexpr (consume) JsonValue::Object().swap(v.as_object());
            out.push_back('}');
            return {};
        }
    }
    return {};
}

}  // namespace

void append_json_float(double x, std::string& out) {
    if (std::isnan(x)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(x)) {
        out.append(x > 0 ? "Infinity" : "-Infinity");
        return;
    }
    if (x == 0.0) {
        out.append(std::signbit(x) ? "-0.0" : "0.0");
        return;
    }
    const ShortestDigits d = shortest_digits(x);
    if (d.exponent < -4 || d.exponent >= 16) {
        append_scientific(d, out);
        return;
    }
    append_fixed(d, out);
    if (d.count <= d.exponent + 1) out.append(".0");
}

Result<void> append_json(const JsonValue& value, std::string& out) {
    return append_value(value, out, nullptr);
}

Result<void> append_json_in_pieces(JsonValue&& value, std::string& out, std::size_t piece_size,
                                   const std::function<void(std::string&)>& hand_over) {
    const PieceSink sink{piece_size, hand_over};
    return append_value(value, out, &sink);
}

Result<std::string> to_json_text(const JsonValue& value) {
    std::string out;
    if (auto r = append_value(value, out, nullptr); !r) return r.error();
    return out;
}

}  // namespace vorlo
