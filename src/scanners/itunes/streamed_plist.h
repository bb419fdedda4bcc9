#pragma once
// Reading a large XML library export in parts. Nearly all of an export is its "Tracks"
// dictionary: one <key>track id</key><dict>…</dict> entry per track. A quick pass over the markup
// (no parsing) places each entry of that dictionary by its byte span; the rest of the document is
// then parsed with that dictionary left empty, and the entries a batch at a time, so the parsed
// form of all tracks never exists at once.
//
// The quick pass follows elements by nesting level only:
//
//   level 0  <plist>
//   level 1  its <dict>, the only top-level value
//   level 2  the top dictionary's <key>s and values; the wanted key's value must be a <dict>
//   level 3  that dictionary's <key>s (each plain text, none twice) and their values
//
// It steps over comments, processing instructions, CDATA (inside values only) and the document
// type, and gives up on anything else it does not expect: another encoding than UTF-8, entity
// references or carriage returns inside a key, a missing or repeated wanted key. Giving up only
// means that the document is read whole; pugixml checks every part the pass places.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "scanners/itunes/plist_reader.h"

namespace vorlo::itunes {

// An XML property list whose top level is a dictionary, read in two parts so that a large
// dictionary under one of its keys never has to be held whole: the rest of the document, in which
// that key holds an empty dictionary, and that dictionary's entries, read a batch at a time.
class StreamedPlist {
  public:
    // Splits the bytes, which must outlive this object and stay unchanged. Nothing when they are
    // not such a property list: not XML in UTF-8, no such key, a key given twice among the
    // entries, or anything a quick look can't place; read them whole then.
    static std::optional<StreamedPlist> open(const std::string& bytes, std::string_view key);

    // The document without the entries, read on the first call (a copy of its bytes was taken
    // by open()); nullptr when it can't be read, or after drop_rest().
    PlistDocument* rest();
    // Lets the document without the entries go once what it holds has been read.
    void drop_rest();
    // Number of entries.
    std::size_t entry_count() const { return spans_.size(); }

    // From now on, the bytes of each batch are handed back to the system once read: the caller
    // must not read `bytes` again (a large export then does not stay whole in memory while its
    // tracks are read). Whether any was handed back: let_go_of_any().
    void let_go_of_read_bytes();
    bool let_go_of_any() const { return let_go_any_; }

    // Calls visit(key, value) for each entry in document order; the value is valid during the
    // call only. Stops with the reader's description when a batch can't be read: the caller
    // should then read the whole document, which says what is wrong with it.
    template <class Visit>
    Result<void> for_each_entry(Visit&& visit);

  private:
    struct Span {
        std::size_t begin;  // the entry's "<key"
        std::size_t end;    // just after its value
    };
    StreamedPlist(const std::string& bytes, std::string rest_text, std::vector<Span> spans)
        : bytes_(&bytes), rest_text_(std::move(rest_text)), spans_(std::move(spans)) {}

    // Parses the entries [first, last) into `batch`; their views stay valid until the next call.
    Result<void> parse_batch(std::size_t first, std::size_t last);
    // The n-th entry of the parsed batch.
    bool batch_entry(std::size_t n, std::string& key, PlistNode& value) const;

    // Hands back the whole pages of the bytes before `end` not handed back yet.
    void let_go_before(std::size_t end);
    // Hands back the whole pages of the bytes [begin, end).
    void let_go_between(std::size_t begin, std::size_t end);

    const std::string* bytes_;
    bool let_go_ = false;
    bool let_go_any_ = false;
    std::size_t let_go_end_ = 0;  // the bytes before it are handed back, or were never needed
    std::string rest_text_;       // until rest() reads it
    std::optional<PlistDocument> rest_;
    bool rest_read_ = false;
    std::vector<Span> spans_;
    std::string scratch_;
    std::shared_ptr<void> batch_;  // pugi::xml_document of the current batch
    std::vector<std::pair<const void*, const void*>> batch_pairs_;  // key, value
};

template <class Visit>
Result<void> StreamedPlist::for_each_entry(Visit&& visit) {
    constexpr std::size_t kBatch = 1024;
    std::string key;
    PlistNode value;
    for (std::size_t first = 0; first < spans_.size(); first += kBatch) {
        const std::size_t last = std::min(spans_.size(), first + kBatch);
        if (Result<void> parsed = parse_batch(first, last); !parsed) return parsed;
        for (std::size_t n = 0; n < last - first; ++n) {
            batch_entry(n, key, value);
            visit(static_cast<const std::string&>(key), static_cast<const PlistNode&>(value));
        }
    }
    batch_.reset();
    return {};
}

}  // namespace vorlo::itunes
