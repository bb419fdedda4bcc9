#include "collector/programs.h"

#include <array>

#include "core/locations.h"
#include "scanners/djay/djay.h"
#include "scanners/engine/engine.h"
#include "scanners/itunes/itunes.h"
#include "scanners/rekordbox/rekordbox.h"
#include "scanners/serato/serato.h"
#include "scanners/traktor/traktor.h"
#include "scanners/virtualdj/virtualdj.h"

namespace vorlo {

namespace {

const std::array<Program, 7> kPrograms = {{
    {.key = "djay",
     .name = "DJay Pro",
     .card_label = "DJay Pro",
     .logo = "djay.png",
     .scan_label = "Scan DJay…",
     .presence = locations::kDjayPresence,
     .scan = &djay::scan,
     .shape = &djay::kResultShape},
    {.key = "serato",
     .name = "Serato",
     .card_label = "Serato",
     .logo = "serato.png",
     .scan_label = "Scan Serato…",
     .presence = locations::kSeratoPresence,
     .scan = &serato::scan,
     .shape = &serato::kResultShape,
     .shows_export_tip = true},
    {.key = "rekordbox",
     .name = "Rekordbox",
     .card_label = "Rekordbox",
     .logo = "rekordbox.png",
     .scan_label = "Scan Rekordbox…",
     .presence = locations::kRekordboxPresence,
     .scan = &rekordbox::scan,
     .shape = &rekordbox::kResultShape},
    {.key = "itunes",
     .name = "iTunes/Apple Music",
     .card_label = "iTunes / Music",
     .logo = "itunes.png",
     .scan_label = "Scan iTunes/Apple Music…",
     .presence = locations::kItunesPresence,
     .scan = &itunes::scan,
     .shape = &itunes::kResultShape,
     .export_library = true,
     .shows_export_tip = true},
    {.key = "traktor",
     .name = "Traktor",
     .card_label = "Traktor",
     .logo = "traktor.png",
     .scan_label = "Scan Traktor…",
     .present = &traktor::present,
     .scan = &traktor::scan,
     .shape = &traktor::kResultShape},
    {.key = "virtualdj",
     .name = "VirtualDJ",
     .card_label = "VirtualDJ",
     .logo = "virtualdj.png",
     .scan_label = "Scan VirtualDJ…",
     .presence = locations::kVirtualDjPresence,
     .scan = &virtualdj::scan,
     .shape = &virtualdj::kResultShape},
    {.key = "engine",
     .name = "Engine DJ",
     .card_label = "Engine DJ",
     .logo = "engine.png",
     .scan_label = "Scan Engine DJ…",
     .presence = locations::kEnginePresence,
     .scan = &engine::scan,
     .shape = &engine::kResultShape},
}};

}  // namespace

std::span<const Program> programs() {
    return kPrograms;
}

const Program* find_program(std::string_view key) {
    for (const Program& p : kPrograms) {
        if (p.key == key) return &p;
    }
    return nullptr;
}

PlaceState program_present(const Program& row, const std::filesystem::path& home) {
    bool refused = false;
    for (std::string_view place : row.presence) {
        const PlaceState state = place_state(home / place);  // follows links
        if (state == PlaceState::Present) return state;
        refused = refused || state == PlaceState::Refused;
    }
    if (row.present != nullptr) {
        const PlaceState state = row.present(home);
        if (state == PlaceState::Present) return state;
        refused = refused || state == PlaceState::Refused;
    }
    return refused ? PlaceState::Refused : PlaceState::Absent;
}

std::vector<std::string> detect_sources(const std::filesystem::path& home) {
    std::vector<std::string> found;
    for (const Program& p : kPrograms) {
        if (program_present(p, home) != PlaceState::Absent) found.emplace_back(p.key);
    }
    return found;
}

std::string keys_in_words() {
    std::string out;
    for (std::size_t i = 0; i < kPrograms.size(); ++i) {
        if (i > 0) out += i + 1 == kPrograms.size() ? " ou " : ", ";
        out += kPrograms[i].key;
    }
    return out;
}

}  // namespace vorlo
