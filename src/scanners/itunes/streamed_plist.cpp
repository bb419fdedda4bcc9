#include "scanners/itunes/streamed_plist.h"

#include <unistd.h>
#include <pugixml.hpp>

#include <cstdint>
#include <unordered_set>

#include "scanners/itunes/plist_xml.h"
#include "platform/platform.h"

namespace vorlo::itunes {

using plist_xml::describe_position;
using plist_xml::first_element_child;
using plist_xml::handle_of;
using plist_xml::is_key;
using plist_xml::next_element_sibling;

namespace {

bool is_name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '.' || c == '-' || u >= 0x80;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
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
    if (b0 == 0xFE || b0 == 0xFF || b0 == 0 || s[1] == '\0') return false;
    if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    if (s.substr(0, 5) != "<?xml") return true;
    const std::size_t end = s.find("?>");
    if (end == std::string_view::npos) return false;
    const std::string_view decl = s.substr(0, end);
    const std::size_t e = decl.find("encoding");
    if (e == std::string_view::npos) return true;
    const std::size_t q = decl.find_first_of("\"'", e);
    if (q == std::string_view::npos) return false;
    const std::size_t q2 = decl.find(decl[q], q + 1);
    if (q2 == std::string_view::npos) return false;
    const std::string_view name = decl.substr(q + 1, q2 - q - 1);
    return ascii_iequals(name, "utf-8") || ascii_iequals(name, "utf8");
}

// Where the markup that runs from `i` ends: the position of its closing '>', passing over quoted
// text and, in a document type, the bracketed internal subset. npos when it does not end.
std::size_t markup_end(std::string_view s, std::size_t i, bool in_document_type) {
    int brackets = 0;
    char quote = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (in_document_type && c == '[') {
            ++brackets;
        } else if (in_document_type && c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

struct SplitPlan {
    std::size_t content_begin = 0;
    std::size_t content_end = 0;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
};

// A quick pass over the markup that places the entries of the dictionary under `wanted` in the
// top dictionary of <plist>. It gives up (nothing) on whatever it does not expect; pugixml checks
// every part it places afterwards.
std::optional<SplitPlan> plan_split(std::string_view s, std::string_view wanted) {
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
    std::unordered_set<std::string_view> keys;

    // The text of a <key> element that starts at `after` (just past its start tag): plain text up
    // to "</key>", without entity references or carriage returns; nothing otherwise.
    auto key_text = [&](std::size_t after) -> std::optional<std::string_view> {
        const std::size_t lt = s.find('<', after);
        if (lt == npos || s.compare(lt, 6, "</key>") != 0) return std::nullopt;
        const std::string_view text = s.substr(after, lt - after);
        if (text.find_first_of("&\r") != npos) return std::nullopt;
        return text;
    };

    while (true) {
        const std::size_t lt = s.find('<', pos);
        if (lt == npos) break;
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
            const std::size_t e = markup_end(s, lt + 2, true);
            if (e == npos) return std::nullopt;
            pos = e + 1;
            continue;
        }
        const bool end_tag = lt + 1 < n && s[lt + 1] == '/';
        const std::size_t name_begin = lt + (end_tag ? 2 : 1);
        std::size_t i = name_begin;
        while (i < n && is_name_char(s[i]))
            ++i;
        const std::string_view name = s.substr(name_begin, i - name_begin);
        if (name.empty()) return std::nullopt;
        i = markup_end(s, i, false);
        if (i == npos) return std::nullopt;
        const std::size_t tag_end = i + 1;
        const bool self_closing = !end_tag && s[i - 1] == '/';
        pos = tag_end;

        if (end_tag) {
            --depth;
            if (depth < 0) return std::nullopt;
            if (inside && depth == 3 && value_open) {
                plan.spans.emplace_back(entry_begin, tag_end);
                value_open = false;
            } else if (inside && depth == 2) {
                if (entry_key || value_open) return std::nullopt;
                plan.content_end = lt;
                inside = false;
            }
            continue;
        }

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
                std::optional<std::string_view> text =
                    self_closing ? std::optional<std::string_view>("") : key_text(tag_end);
                if (!text) return std::nullopt;
                pending_key = *text;
                have_key = true;
            } else {
                if (!have_key) return std::nullopt;
                have_key = false;
                if (pending_key == wanted) {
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
                if (self_closing) {
                    plan.spans.emplace_back(entry_begin, tag_end);
                } else {
                    value_open = true;
                }
            }
        }
    }
    if (depth != 0 || !found || inside) return std::nullopt;
    return plan;
}

}  // namespace

std::optional<StreamedPlist> StreamedPlist::open(const std::string& bytes, std::string_view key) {
    std::optional<SplitPlan> plan = plan_split(bytes, key);
    if (!plan) return std::nullopt;
    std::string rest;
    rest.reserve(bytes.size() - (plan->content_end - plan->content_begin));
    rest.append(bytes, 0, plan->content_begin);
    rest.append(bytes, plan->content_end, std::string::npos);
    std::vector<Span> spans;
    spans.reserve(plan->spans.size());
    for (const auto& [b, e] : plan->spans)
        spans.push_back({b, e});
    return StreamedPlist(bytes, std::move(rest), std::move(spans));
}

PlistDocument* StreamedPlist::rest() {
    if (!rest_read_) {
        rest_read_ = true;
        Result<PlistDocument> document = PlistDocument::open(std::move(rest_text_));
        rest_text_ = std::string();
        if (document) rest_ = std::move(document).value();
    }
    return rest_ ? &*rest_ : nullptr;
}

void StreamedPlist::drop_rest() {
    rest_read_ = true;
    rest_.reset();
    rest_text_ = std::string();
}

Result<void> StreamedPlist::parse_batch(std::size_t first, std::size_t last) {
    if (!batch_) batch_ = std::make_shared<pugi::xml_document>();
    auto& doc = *static_cast<pugi::xml_document*>(batch_.get());
    const std::size_t begin = spans_[first].begin;
    const std::size_t end = spans_[last - 1].end;
    scratch_.assign(*bytes_, begin, end - begin);
    if (let_go_) let_go_before(end);
    const unsigned options = pugi::parse_default | pugi::parse_embed_pcdata |
                             pugi::parse_ws_pcdata_single | pugi::parse_fragment;
    const pugi::xml_parse_result parsed =
        doc.load_buffer_inplace(scratch_.data(), scratch_.size(), options, pugi::encoding_utf8);
    if (!parsed) {
        return Error{describe_position(parsed.description(),
                                       static_cast<std::ptrdiff_t>(begin) + parsed.offset)};
    }
    batch_pairs_.clear();
    pugi::xml_node k = first_element_child(doc);
    while (k) {
        const pugi::xml_node v = next_element_sibling(k);
        if (!is_key(k) || !v || is_key(v) || first_element_child(k)) {
            return Error{describe_position("dictionary entry out of place",
                                           static_cast<std::ptrdiff_t>(begin))};
        }
        if (std::optional<std::string> wrong = plist_xml::check_value(v)) return Error{*wrong};
        batch_pairs_.emplace_back(handle_of(k), handle_of(v));
        k = next_element_sibling(v);
    }
    if (batch_pairs_.size() != last - first) {
        return Error{describe_position("dictionary entries out of place",
                                       static_cast<std::ptrdiff_t>(begin))};
    }
    return {};
}

void StreamedPlist::let_go_of_read_bytes() {
    let_go_ = true;
    // What lies outside the entries was copied for rest() already.
    if (spans_.empty()) return;
    let_go_between(spans_.back().end, bytes_->size());
    let_go_before(spans_.front().begin);
}

void StreamedPlist::let_go_before(std::size_t end) {
    let_go_between(let_go_end_, end);
    let_go_end_ = std::max(let_go_end_, end);
}

void StreamedPlist::let_go_between(std::size_t begin, std::size_t end) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(bytes_->data());
    const std::uintptr_t from = (base + begin + page - 1) / page * page;
    const std::uintptr_t to = (base + end) / page * page;
    if (to <= from) return;
        // Whole pages inside the string's own memory: what they held is gone (zeros or anything),
        // which nothing reads again.
    if (platform::release_pages(reinterpret_cast<void*>(from), to - from)) let_go_any_ = true;
}

bool StreamedPlist::batch_entry(std::size_t n, std::string& key, PlistNode& value) const {
    if (n >= batch_pairs_.size()) return false;
    std::string storage;
    key = plist_xml::raw_text(plist_xml::node_of(batch_pairs_[n].first), storage);
    value = PlistNode(batch_pairs_[n].second, true);
    return true;
}

}  // namespace vorlo::itunes
