#pragma once
// The table of DJ programs: everything the collection run, the window, the presence test, the
// bundle and vorlo-scan know of a program, one row each. A program is added by giving it a folder
// under src/scanners/ and a row here (README, "Adding a program").
//
// The rows stand in the order of the window's cards, which is also the order of a run.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "core/scan_context.h"
#include "core/scanner.h"
#include "core/source_result.h"

namespace vorlo {

struct Program {
    std::string_view key;         // the source key: bundle "sources", "data", --source
    std::string_view name;        // the program in messages ("Rekordbox : base illisible …")
    std::string_view card_label;  // under the card's logo
    std::string_view logo;        // the logo's file under assets/
    std::string_view scan_label;  // the progress label of its scan, ending in "…"
    // Installed when one of these (under the home folder) exists...
    std::span<const std::string_view> presence = {};
    // ...or, where fixed places are not enough, when this says so (may be null).
    PlaceState (*present)(const std::filesystem::path& home) = nullptr;
    ScanResult (*scan)(const ScanContext& context) = nullptr;
    const ResultShape* shape = nullptr;  // what its result holds
    // A library that needs a user's export: the result counts as found whenever its library is
    // there (even with needs_export or an error), and its needs_export error is a warning of the
    // bundle.
    bool export_library = false;
    // Ticking its card shows the panel on how to export the Music library (iTunes, and Serato,
    // which falls back to it).
    bool shows_export_tip = false;
};

// Every program, in card order.
std::span<const Program> programs();

// The row of `key`; null when there is none.
const Program* find_program(std::string_view key);

// Whether the program of `row` looks installed under `home` (a quick test of fixed places):
// Present when one of its places is there; else Refused when the system refused to show one of
// them (place_state, core/paths.h: on macOS, a guarded folder such as Music or Documents the user
// has not allowed), for the program may be installed there; else Absent.
PlaceState program_present(const Program& row, const std::filesystem::path& home);

// The keys of the programs a run reads when none are chosen, in card order: those that look
// installed under `home`, and those whose places were refused, so that the run tells where access
// is granted instead of passing them over.
std::vector<std::string> detect_sources(const std::filesystem::path& home);

// "djay, serato, rekordbox ou itunes": the keys joined for a message.
std::string keys_in_words();

}  // namespace vorlo
