/*
 * Recursive descent over one in-memory text, with a single cursor shared by the methods.
 * document() calls value(), which picks a branch from the next character and goes through object()
 * and array() back into itself for nested values. Each parsing method starts with the cursor on
 * the first character of its construct and leaves it just past the last one, so callers only
 * handle the separators. Errors leave through fail(), so no partial tree is returned.
 */
#pragma once
// A small JSON reader for the document the program sends: objects keep their members in order,
// integers and floats stay distinct (an integer beyond 64 bits keeps its digits), NaN, Infinity
// and -Infinity are floats, escapes are decoded. The demo's collection server reads the uploads
// with it, and tests read the archive's entry back into a tree. A text that is not such a document
// throws std::runtime_error.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_value.h"

namespace vorlo {

class JsonReader {
  public:
    // Keeps only a view: the characters must outlive the reader.
    explicit JsonReader(std::string_view text) : s_(text) {}

    // Meant for one call per reader, since the cursor is never rewound; after a success, a second
    // call finds the end of the text and throws.
    JsonValue document() {
        JsonValue v = value(0);
        skip_space();
        if (i_ != s_.size()) fail("texte en trop après le document");
        return v;
    }

  private:
    // The offset counts bytes from 0 and is where the cursor stands, which can be just past the
    // offending character because text() and hex4() advance before they check. Being noreturn, it
    // lets callers end a branch without a return value.
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error("JSON invalide à l'octet " + std::to_string(i_) + " : " + why);
    }
    void skip_space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
            ++i_;
    }
    // Moves the cursor only on a match. It doesn't check what follows the word: "trueX" matches
    // here and the X is then refused by the caller, which expects a separator or the end.
    bool take(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    JsonValue value(int depth) {
        // Bounds the recursion, and so the stack used by hostile or broken nesting. The root is at
        // depth 0, so 201 nested empty arrays pass and a value inside the innermost one throws.
        if (depth > 200) fail("imbrication trop profonde");
        skip_space();
        if (i_ >= s_.size()) fail("fin inattendue");
        const char c = s_[i_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') return JsonValue(text());
        if (take("true")) return true;
        if (take("false")) return false;
        if (take("null")) return nullptr;
        // The program writes these floats as bare words.
        if (take("NaN")) return std::numeric_limits<double>::quiet_NaN();
        if (take("Infinity")) return std::numeric_limits<double>::infinity();
        // Must come before number(), which would take the "-" alone and fail.
        if (take("-Infinity")) return -std::numeric_limits<double>::infinity();
        // Also the end for unknown characters: number() then collects an empty token and throws.
        return number();
    }
    JsonValue object(int depth) {
        ++i_;
        JsonValue o = JsonValue::object();
        skip_space();
        // The empty object is handled apart because the loop demands a key on each turn, which is
        // also what refuses a trailing comma.
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return o;
        }
        for (;;) {
            skip_space();
            if (i_ >= s_.size() || s_[i_] != '"') fail("clé attendue");
            std::string key = text();
            skip_space();
            if (i_ >= s_.size() || s_[i_] != ':') fail("« : » attendu");
            ++i_;
            o.set(key, value(depth + 1));
            skip_space();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return o;
            }
            fail("« , » ou « } » attendu");
        }
    }
    JsonValue array(int depth) {
        ++i_;
        JsonValue a = JsonValue::array();
        skip_space();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return a;
        }
        for (;;) {
            // After a trailing comma, value() meets the "]" and throws through number().
            a.push_back(value(depth + 1));
            skip_space();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                return a;
            }
            fail("« , » ou « ] » attendu");
        }
    }
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Reads four hex digits, most significant first, shifting by 4 bits each time: "00e9" gives
    // 0xE9.
    std::uint32_t hex4() {
        if (i_ + 4 > s_.size()) fail("échappement \\u incomplet");
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= static_cast<std::uint32_t>(h - 'A' + 10);
            else
                fail("échappement \\u invalide");
        }
        return v;
    }
    std::string text() {
        ++i_;  // the opening quote
        std::string out;
        for (;;) {
            if (i_ >= s_.size()) fail("texte non terminé");
            const char c = s_[i_++];
            if (c == '"') return out;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused.
            if (static_cast<unsigned char>(c) < 0x20) fail("caractère de contrôle dans un texte");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) fail("échappement incomplet");
            const char e = s_[i_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF && take("\\u")) {
                        const std::uint32_t low = hex4();
                        if (low >= 0xDC00 && low <= 0xDFFF)
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        else
                            cp = 0xFFFD;
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        // A lone surrogate has no valid UTF-8 form, so U+FFFD stands in.
                        cp = 0xFFFD;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    fail("échappement inconnu");
            }
        }
    }
    // Collects a token loosely, then lets strtoll or strtod judge it: "1.5.2" is gathered whole,
    // strtod stops after "1.5" and the token is refused.
    JsonValue number() {
        const std::size_t start = i_;
        bool is_float = false;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c >= '0' && c <= '9') {
                ++i_;
            } else if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
                is_float = true;
                ++i_;
            } else {
                break;
            }
        }
        // The copy gives the C functions the terminating null that a view lacks.
        const std::string token(s_.substr(start, i_ - start));
        if (token.empty() || token == "-") fail("valeur attendue");
        if (!is_float) {
            // strtoll sets errno on overflow but never clears it, so a stale value would send
            // small integers to BigInteger. 9223372036854775807 still fits; 9223372036854775808
            // keeps its digits.
            errno = 0;
            char* end = nullptr;
            const long long v = std::strtoll(token.c_str(), &end, 10);
            if (errno == 0 && end == token.c_str() + token.size())
                return static_cast<std::int64_t>(v);
            return vorlo::BigInteger{token};
        }
        char* end = nullptr;
        const double d = std::strtod(token.c_str(), &end);
        if (end != token.c_str() + token.size()) fail("nombre invalide");
        return d;
    }

    std::string_view s_;
    // Next byte to read; never goes beyond s_.size(), which substr() in take() relies on.
    std::size_t i_ = 0;
};

}  // namespace vorlo
