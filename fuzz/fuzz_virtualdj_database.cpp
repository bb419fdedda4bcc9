// VirtualDJ's database.xml reader (and the .vdjfolder list reader over the same markup): each Song
// given must write as a track record, as JSON; every reading ends inside the bytes.
#include "core/track_record.h"
#include "fuzz_support.h"
#include "scanners/virtualdj/database.h"
#include "scanners/virtualdj/lists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = vorlo::fuzz::as_bytes(data, size);
    std::int64_t given = 0;
    const auto reading = vorlo::virtualdj::read_database(bytes, [&](vorlo::virtualdj::Song&& s) {
        if (s.offset >= bytes.size()) std::abort();
        ++given;
        vorlo::fuzz::require_writable(
            vorlo::track_json(std::move(s.record), vorlo::TrackLayout::Shared));
        vorlo::fuzz::require_writable(vorlo::JsonValue(s.file_path));
    });
    if (reading.songs != given) std::abort();
    if (!reading.unreadable.empty() && given != 0) std::abort();
    std::string why;
    if (const auto list = vorlo::virtualdj::read_vdjfolder(bytes, &why)) {
        for (const std::string& p : list->paths)
            vorlo::fuzz::require_writable(vorlo::JsonValue(p));
    }
    return 0;
}
