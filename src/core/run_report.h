#pragma once
// The run report: what the readers skipped, fell back from or could not read, and why.
//
// Readers tell it, per source, each thing they left out ("a record that did not decode", "an
// audio file that could not be opened for its cue count", "the database, read the XML export
// instead"), with an example. The report keeps a count per (source, what) and the first few
// examples, in the order the readers first told them. It never changes a result or any text the
// window shows; the headless command prints it on standard error after the run.
//
// Examples must not carry secrets (passphrases, keys), and in an anonymous run a reader passes
// shortened names (see ScanContext::shown_path) instead of whole paths.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlo {

class RunReport {
  public:
    // How many examples each line keeps.
    static constexpr std::size_t kExamplesKept = 3;

    struct Line {
        std::string source;  // "serato", "djay", "rekordbox", "itunes"
        std::string what;    // what was skipped or happened, e.g. "records that did not decode"
        std::int64_t count = 0;
        std::vector<std::string> examples;  // the first kExamplesKept, in the order told
    };

    // One more of `what` for `source`; `example` (may be empty) names the item and the reason,
    // e.g. "page 12 fails its authentication check".
    void skipped(std::string_view source, std::string_view what, std::string_view example = {});

    // A fact about a source that is not a skip, told once per (source, what): e.g. "database not
    // used (page 12 fails its authentication check); read the XML export instead".
    void note(std::string_view source, std::string_view what);

    // A library that is there but could not be read, with the reason in the user's words
    // ("base illisible (la page 12 ne passe pas le contrôle d'authenticité) et aucun export XML").
    // Told as a note (its text starts with kUnreadableLibrary); the collection run adds the
    // reason after its message when no source was found.
    static constexpr std::string_view kUnreadableLibrary = "library there but unreadable: ";
    void unreadable_library(std::string_view source, std::string_view reason);
    // The reason first told for `source`; empty when none.
    std::string unreadable_library_reason(std::string_view source) const;

    // Adds what `other` was told, as if it had been told here: counts add up, examples are kept
    // up to kExamplesKept. For a reader that tells only once its result stands (a first attempt
    // that is dropped must not count).
    void merge(const RunReport& other);

    const std::vector<Line>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }

    // The count for (source, what); 0 when never told.
    std::int64_t count(std::string_view source, std::string_view what) const;

    // The lines of one source, in the order first told.
    std::vector<const Line*> lines_of(std::string_view source) const;

    // One short block per source, in the order the sources first told something:
    //   rekordbox: database not used (page 12 fails its authentication check); read the XML ...
    //   djay: 2 records that did not decode (e.g. localMediaItemLocations 0a0e…: truncated)
    std::string text() const;

  private:
    Line* find(std::string_view source, std::string_view what);
    std::vector<Line> lines_;
};

}  // namespace vorlo
