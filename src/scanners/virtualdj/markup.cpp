#include "scanners/virtualdj/markup.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace vorlo::virtualdj {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The classes of bytes the tag reader tells apart, looked up in one table.
enum : unsigned char { kSpace = 1, kEndsName = 2 };

constexpr std::array<unsigned char, 256> byte_classes() {
    std::array<unsigned char, 256> t{};
    for (const char c : {' ', '\t', '\r', '\n'})
        t[static_cast<unsigned char>(c)] = kSpace | kEndsName;
    for (const char c : {'/', '>', '=', '<', '"', '\'', '\0'})
        t[static_cast<unsigned char>(c)] = kEndsName;
    return t;
}
constexpr std::array<unsigned char, 256> kClasses = byte_classes();

bool is_space(char c) {
    return (kClasses[static_cast<unsigned char>(c)] & kSpace) != 0;
}

// A character that ends a name.
bool ends_name(char c) {
    return (kClasses[static_cast<unsigned char>(c)] & kEndsName) != 0;
}

// Where a value quoted by `quote` stops, from `from` on: its quote, or a "<" or NUL byte (the
// value never ended); the end of the bytes when none comes. Eight bytes at a time: values are
// most of a database's bytes.
std::size_t value_stop(std::string_view bytes, std::size_t from, char quote) {
    const std::size_t n = bytes.size();
    std::size_t i = from;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        const std::uint64_t quotes = kOnes * static_cast<unsigned char>(quote);
        const std::uint64_t opens = kOnes * static_cast<unsigned char>('<');
        // The high bit of each byte that is zero; exact up to the first such byte.
        const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            const std::uint64_t hits =
                zero_bytes(word) | zero_bytes(word ^ quotes) | zero_bytes(word ^ opens);
            if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits) / 8);
        }
    }
    while (i < n && bytes[i] != quote && bytes[i] != '<' && bytes[i] != '\0')
        ++i;
    return i;
}

}  // namespace

const std::string_view* MarkupReader::attribute(std::string_view name) const {
    for (const MarkupAttribute& a : attributes_) {
        if (a.name == name) return &a.raw;
    }
    return nullptr;
}

void MarkupReader::resume_at(std::size_t position) {
    pos_ = std::min(position, bytes_.size());
    problem_.clear();
    cut_ = false;
}

MarkupReader::Event MarkupReader::fail(std::string what, bool cut) {
    problem_ = std::move(what);
    cut_ = cut;
    return Event::Problem;
}

MarkupReader::Event MarkupReader::next() {
    const std::size_t n = bytes_.size();
    for (;;) {
        // Text up to the next tag.
        const std::size_t lt = bytes_.find('<', pos_);
        const std::size_t text_end = lt == std::string_view::npos ? n : lt;
        if (bytes_.substr(pos_, text_end - pos_).find('\0') != std::string_view::npos) {
            start_ = pos_ + bytes_.substr(pos_, text_end - pos_).find('\0');
            pos_ = text_end;
            return fail("octets nuls au milieu du fichier", false);
        }
        if (lt == std::string_view::npos) {
            start_ = pos_ = n;
            return Event::End;
        }
        start_ = pos_ = lt;
        const std::string_view rest = bytes_.substr(lt);
        if (rest.size() < 2) return fail("fichier coupé dans une balise", true);
        const auto skip_to = [&](std::string_view close, std::size_t from) -> bool {
            const std::size_t end = bytes_.find(close, from);
            if (end == std::string_view::npos) return false;
            pos_ = end + close.size();
            return true;
        };
        if (rest[1] == '?') {
            if (!skip_to("?>", lt + 2)) return fail("fichier coupé dans une déclaration", true);
            continue;
        }
        if (rest[1] == '!') {
            if (rest.starts_with("<!--")) {
                if (!skip_to("-->", lt + 4)) return fail("fichier coupé dans un commentaire", true);
                continue;
            }
            if (rest.starts_with("<![CDATA[")) {
                if (!skip_to("]]>", lt + 9))
                    return fail("fichier coupé dans une section CDATA", true);
                continue;
            }
            if (std::string_view("<![CDATA[").starts_with(rest) ||
                std::string_view("<!--").starts_with(rest)) {
                return fail("fichier coupé dans une balise", true);
            }
            return fail("déclaration refusée (« <! » autre qu'un commentaire)", false);
        }
        if (rest[1] == '/') return end_tag();
        return start_tag();
    }
}

MarkupReader::Event MarkupReader::end_tag() {
    const std::size_t n = bytes_.size();
    std::size_t p = pos_ + 2;
    const std::size_t name_start = p;
    while (p < n && !ends_name(bytes_[p]))
        ++p;
    name_ = bytes_.substr(name_start, p - name_start);
    while (p < n && is_space(bytes_[p]))
        ++p;
    if (p >= n) return fail("fichier coupé dans une balise de fin", true);
    if (bytes_[p] != '>' || name_.empty()) return fail("balise de fin mal formée", false);
    pos_ = p + 1;
    attributes_.clear();
    self_closing_ = false;
    return Event::EndTag;
}

MarkupReader::Event MarkupReader::start_tag() {
    const std::size_t n = bytes_.size();
    std::size_t p = pos_ + 1;
    const std::size_t name_start = p;
    while (p < n && !ends_name(bytes_[p]))
        ++p;
    name_ = bytes_.substr(name_start, p - name_start);
    if (p >= n) return fail("fichier coupé dans une balise", true);
    if (name_.empty()) return fail("balise sans nom", false);
    attributes_.clear();
    self_closing_ = false;
    for (;;) {
        const std::size_t before = p;
        while (p < n && is_space(bytes_[p]))
            ++p;
        if (p >= n) return fail("fichier coupé dans une balise", true);
        const char c = bytes_[p];
        if (c == '>') {
            pos_ = p + 1;
            return Event::StartTag;
        }
        if (c == '/') {
            if (p + 1 >= n) return fail("fichier coupé dans une balise", true);
            if (bytes_[p + 1] != '>') return fail("« / » inattendu dans une balise", false);
            self_closing_ = true;
            pos_ = p + 2;
            return Event::StartTag;
        }
        if (p == before || ends_name(c)) return fail("attribut mal formé", false);
        const std::size_t attr_start = p;
        while (p < n && !ends_name(bytes_[p]))
            ++p;
        const std::string_view attr_name = bytes_.substr(attr_start, p - attr_start);
        while (p < n && is_space(bytes_[p]))
            ++p;
        if (p >= n) return fail("fichier coupé dans une balise", true);
        if (bytes_[p] != '=') return fail("attribut sans valeur", false);
        ++p;
        while (p < n && is_space(bytes_[p]))
            ++p;
        if (p >= n) return fail("fichier coupé dans une balise", true);
        const char quote = bytes_[p];
        if (quote != '"' && quote != '\'') return fail("valeur d'attribut sans guillemets", false);
        const std::size_t value_start = p + 1;
        const std::size_t close = value_stop(bytes_, value_start, quote);
        if (close >= n) return fail("fichier coupé dans une balise", true);
        if (bytes_[close] != quote) {
            // A cut file continues with the next write of the same place: a tag or NUL bytes.
            return fail("valeur d'attribut non fermée", bytes_.find(quote, close) == npos);
        }
        const std::string_view value = bytes_.substr(value_start, close - value_start);
        attributes_.push_back({attr_name, value});
        p = close + 1;
    }
}

std::string markup_text(std::string_view raw) {
    std::string out;
    if (raw.find('&') == std::string_view::npos) {
        out.assign(raw);
    } else {
        out.reserve(raw.size());
        std::size_t i = 0;
        while (i < raw.size()) {
            const char c = raw[i];
            if (c != '&') {
                // The run up to the next reference, whole.
                const std::size_t amp = std::min(raw.find('&', i), raw.size());
                out.append(raw.substr(i, amp - i));
                i = amp;
                continue;
            }
            const std::size_t semi = raw.find(';', i + 1);
            if (semi == std::string_view::npos || semi - i > 12) {
                out.push_back(c);
                ++i;
                continue;
            }
            const std::string_view ref = raw.substr(i + 1, semi - i - 1);
            bool done = true;
            if (ref == "amp") {
                out.push_back('&');
            } else if (ref == "lt") {
                out.push_back('<');
            } else if (ref == "gt") {
                out.push_back('>');
            } else if (ref == "quot") {
                out.push_back('"');
            } else if (ref == "apos") {
                out.push_back('\'');
            } else if (ref.size() >= 2 && ref[0] == '#') {
                const bool hex = ref[1] == 'x' || ref[1] == 'X';
                const std::string_view digits = ref.substr(hex ? 2 : 1);
                std::uint32_t cp = 0;
                done = !digits.empty();
                for (char d : digits) {
                    int v = -1;
                    if (d >= '0' && d <= '9') v = d - '0';
                    if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                    if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                    if (v < 0 || cp > 0x10FFFF) {
                        done = false;
                        break;
                    }
                    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
                }
                done = done && cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
                if (done) append_utf8(out, static_cast<char32_t>(cp));
            } else {
                done = false;
            }
            if (done) {
                i = semi + 1;
            } else {
                out.push_back(c);
                ++i;
            }
        }
    }
    if (find_invalid_utf8(out)) return decode_utf8_lossy(out);
    return out;
}

std::string line_of(std::string_view bytes, std::size_t offset) {
    offset = std::min(offset, bytes.size());
    const auto lines =
        std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    return "ligne " + std::to_string(lines + 1);
}

bool only_padding(std::string_view bytes, std::size_t position) {
    for (std::size_t i = position; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (!is_space(c) && c != '\0') return false;
    }
    return true;
}

}  // namespace vorlo::virtualdj
