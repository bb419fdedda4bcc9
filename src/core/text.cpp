#include "core/text.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/bytes.h"

namespace vorlo {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence at `pos`, or 0 with `bad` set to the length of the
// maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t pos, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t need;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 < 0x80) {
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        if (pos + k >= s.size()) {
            bad = k;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[pos + k]);
        const unsigned char l = (k == 1) ? lo : 0x80;
        const unsigned char h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) {
            bad = k;
            return 0;
        }
    }
    return need;
}

char32_t decode_sequence(std::string_view s, std::size_t pos, std::size_t len) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (len == 1) return b0;
    char32_t cp = b0 & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
    for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3Fu);
    }
    return cp;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80)
            ++run;
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i >= bytes.size()) break;
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(bytes, i, bad);
        if (len == 0) {
            append_utf8(out, kReplacement);
            i += bad;
        } else {
            out.append(bytes.data() + i, len);
            i += len;
        }
    }
    return out;
}

std::size_t ascii_prefix(std::string_view text) {
    // Eight bytes at a time while none has its high bit set, then byte by byte.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if ((word & kHighBits) != 0) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

std::optional<std::size_t> find_invalid_utf8(std::string_view bytes) {
    std::size_t i = ascii_prefix(bytes);
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence(bytes, i, bad);
        if (len == 0) return i;
        i += len;
    }
    return std::nullopt;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(text, pos, bad);
    if (len == 0) {
        return 0xDC80 + static_cast<unsigned char>(text[pos++]);
    }
    const char32_t cp = decode_sequence(text, pos, len);
    pos += len;
    return cp;
}

std::string decode_utf16be_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    auto unit_at = [&](std::size_t i) -> char32_t { return load_be16(bytes.data() + i); };
    std::size_t i = 0;
    while (i + 1 < n) {
        const char32_t u = unit_at(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 < n) {
                const char32_t v = unit_at(i + 2);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                    i += 4;
                } else {
                    append_utf8(out, kReplacement);
                    i += 2;
                }
            } else {
                // Nothing, or a single byte, follows the high surrogate: one replacement for all.
                append_utf8(out, kReplacement);
                i = n;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, kReplacement);
            i += 2;
        } else {
            append_utf8(out, u);
            i += 2;
        }
    }
    if (i < n) append_utf8(out, kReplacement);  // odd last byte
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

bool is_unicode_white_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

template <class Pred>
std::string_view trim_if(std::string_view text, Pred is_space) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        const char32_t cp = next_code_point(text, pos);
        if (!is_space(cp)) break;
        begin = pos;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4) {
            --start;
        }
        std::size_t pos = start;
        const char32_t cp = next_code_point(text, pos);
        if (pos != end) {
            // Not one well-formed character: treat the last byte alone, which is never space.
            break;
        }
        if (!is_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

namespace {

// Whether the text begins and ends with a visible ASCII character: nothing to trim (most texts).
bool nothing_to_trim(std::string_view text) {
    const auto visible = [](char c) { return c > ' ' && c < 0x7F; };
    return !text.empty() && visible(text.front()) && visible(text.back());
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    if (nothing_to_trim(text)) return text;
    return trim_if(text, [](char32_t cp) { return is_unicode_white_space(cp); });
}

std::string_view trim_white_space_and_separators(std::string_view text) {
    if (nothing_to_trim(text)) return text;
    return trim_if(
        text, [](char32_t cp) { return is_unicode_white_space(cp) || (cp >= 0x1C && cp <= 0x1F); });
}

int unicode_decimal_digit(char32_t cp) {
    if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
    if (cp < 0x660) return -1;
    // First code point (digit zero) of every run of ten characters with General_Category Nd.
    static constexpr char32_t kZeros[] = {
        0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,
        0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,
        0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,
        0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0,
        0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950,
        0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
        0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
    };
    for (char32_t zero : kZeros) {
        if (cp >= zero && cp < zero + 10) return static_cast<int>(cp - zero);
    }
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::string run;  // bytes of the current ASCII run, escapes resolved
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (!run.empty()) {
                out += decode_utf8_lossy(run);
                run.clear();
            }
            std::size_t j = i;
            while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x80)
                ++j;
            out.append(text.data() + i, j - i);
            i = j;
            continue;
        }
        if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            run.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 3;
            continue;
        }
        run.push_back(static_cast<char>(c));
        ++i;
    }
    if (!run.empty()) out += decode_utf8_lossy(run);
    return out;
}

namespace {

bool is_separator(char c, std::string_view separators) {
    return separators.find(c) != std::string_view::npos;
}

}  // namespace

std::string_view base_name_skipping_dots(std::string_view path, std::string_view separators) {
    std::size_t end = path.size();
    while (true) {
        while (end > 0 && is_separator(path[end - 1], separators))
            --end;
        if (end == 0) return {};
        const std::size_t cut = path.find_last_of(separators, end - 1);
        const std::size_t begin = (cut == std::string_view::npos) ? 0 : cut + 1;
        std::string_view comp = path.substr(begin, end - begin);
        if (comp != ".") return comp;
        end = begin;
    }
}

std::string_view text_after_last_slash(std::string_view path, std::string_view separators) {
    const std::size_t cut = path.find_last_of(separators);
    if (cut == std::string_view::npos) return path;
    return path.substr(cut + 1);
}

std::string_view base_name_ignoring_trailing_slashes(std::string_view path,
                                                     std::string_view separators) {
    std::size_t end = path.size();
    while (end > 0 && is_separator(path[end - 1], separators))
        --end;
    if (end == 0) return {};
    const std::size_t cut = path.find_last_of(separators, end - 1);
    const std::size_t begin = (cut == std::string_view::npos) ? 0 : cut + 1;
    return path.substr(begin, end - begin);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_ascii(std::string_view text) {
    return ascii_prefix(text) == text.size();
}

namespace {

// The text mapped by utf8proc with `options`; text that is not valid UTF-8 as it is.
std::string utf8proc_mapped(std::string_view text, utf8proc_option_t options) {
    if (is_ascii(text)) return std::string(text);
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &out, options);
    if (n < 0) {
        if (n == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
        return std::string(text);  // not valid UTF-8: the bytes as they are
    }
    std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    std::free(out);
    return result;
}

}  // namespace

std::string to_nfc(std::string_view text) {
    return utf8proc_mapped(text,
                           static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
}

std::string to_nfd(std::string_view text) {
    return utf8proc_mapped(text,
                           static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
}

// "line L, column C" of a byte offset: lines counted from 1 at each line feed, columns from 1 in
// characters.
std::string position_text(std::string_view bytes, std::size_t offset) {
    if (offset > bytes.size()) offset = bytes.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (bytes[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = 1;
    for (std::size_t i = line_start; i < offset; ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) ++column;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace vorlo
