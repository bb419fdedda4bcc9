// The Music library file's section walk over an inflated payload. A walk that succeeds must give
// only texts that are valid UTF-8, and the library file's result made of it must write as JSON.
#include <cstdlib>

#include "core/scan_context.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "scanners/itunes/itunes_internal.h"
#include "scanners/itunes/musicdb.h"

using namespace vorlo::itunes;

namespace {

void require_utf8(const std::optional<std::string>& text) {
    if (text && vorlo::find_invalid_utf8(*text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view payload = vorlo::fuzz::as_bytes(data, size);
    musicdb::ReadFailure failure;
    std::optional<musicdb::Library> library = musicdb::read_sections(payload, &failure);
    if (!library) {
        if (failure.reason.empty()) std::abort();
        return 0;
    }
    for (const musicdb::Track& t : library->tracks) {
        require_utf8(t.title);
        require_utf8(t.artist);
        require_utf8(t.album);
        require_utf8(t.genre);
        require_utf8(t.location);
    }
    for (const musicdb::Playlist& p : library->playlists)
        require_utf8(p.name);
    vorlo::RunReport report;
    vorlo::ScanContext context;
    context.report = &report;
    for (const bool anonymize : {true, false}) {
        context.anonymize = anonymize;
        musicdb::Library copy = *library;
        vorlo::fuzz::require_writable(library_file_result(std::move(copy), context));
    }
    return 0;
}
