#include "scanners/itunes/plist_xml.h"

#include <cstdint>
#include <limits>

#include "core/numbers.h"
#include "core/text.h"

namespace vorlo::itunes::plist_xml {

std::optional<JsonValue> parse_integer(std::string_view text) {
    // The common case: an optional minus and up to 18 ASCII digits.
    {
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
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        std::uint64_t v = 0;  // hexadecimal integers, as some writers use
        for (char c : body.substr(2)) {
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0 || v > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
            v = v * 16 + static_cast<unsigned>(d);
        }
        const std::uint64_t u = v;
        if (!negative) return JsonValue(u);
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            return JsonValue(static_cast<std::int64_t>(0 - u));
        }
        return JsonValue(BigInteger{"-" + std::to_string(u)});
    }
    return parse_integer_text(trimmed, SpaceRule::WhiteSpace);
}

std::string describe_position(const std::string& what, std::ptrdiff_t offset) {
    return what + " (offset " + std::to_string(offset) + ")";
}

std::optional<std::string> check_value(pugi::xml_node root) {
    std::string storage;
    auto fail = [](pugi::xml_node node, const std::string& what) {
        return describe_position(what, node.offset_debug());
    };
    pugi::xml_node node = root;
    while (true) {
        const auto kind = kind_of(node.name());
        if (!kind) {
            return fail(node, is_key(node) ? "unexpected <key> outside a dictionary"
                                           : "unknown element <" + std::string(node.name()) + ">");
        }
        bool descend = false;
        switch (*kind) {
            case PlistKind::Dict: {
                bool want_key = true;
                for (pugi::xml_node c = first_element_child(node); c; c = next_element_sibling(c)) {
                    if (want_key) {
                        if (!is_key(c)) return fail(c, "dictionary value without a key");
                        if (first_element_child(c)) return fail(c, "element inside <key>");
                    } else if (is_key(c)) {
                        return fail(c, "missing value for key");
                    }
                    want_key = !want_key;
                }
                if (!want_key) return fail(node, "missing value for the last key of a dictionary");
                descend = true;
                break;
            }
            case PlistKind::Array:
                descend = true;
                break;
            default:
                if (first_element_child(node)) {
                    return fail(node, "element inside <" + std::string(node.name()) + ">");
                }
                if (*kind == PlistKind::Integer && !parse_integer(raw_text(node, storage))) {
                    return fail(node, "invalid integer");
                }
                if (*kind == PlistKind::Real &&
                    !parse_float_text(raw_text(node, storage), SpaceRule::WhiteSpace)) {
                    return fail(node, "invalid real number");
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
            pugi::xml_node at = node;
            while (true) {
                if (at == root) return std::nullopt;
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

}  // namespace vorlo::itunes::plist_xml
