// djay's record decoder, then every field reader over the decoded record. A record that decodes
// must hold only nodes, members and items that point inside it.
#include <cstdlib>

#include "fuzz_support.h"
#include "scanners/djay/history.h"
#include "scanners/djay/record_fields.h"
#include "scanners/djay/tsaf.h"

using namespace vorlo::djay;

namespace {

void check_record(const TsafRecord& r) {
    if (!r.ok()) return;
    if (r.root() >= r.node_count()) std::abort();
    for (std::uint32_t i = 0; i < r.node_count(); ++i) {
        for (const TsafMember& m : r.members(i)) {
            if (m.key >= r.node_count() || m.value >= r.node_count()) std::abort();
        }
        for (const std::uint32_t item : r.items(i)) {
            if (item >= r.node_count()) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view blob = vorlo::fuzz::as_bytes(data, size);
    TsafRecord record;
    const bool ok = record.decode(blob);
    if (ok != record.ok()) std::abort();
    check_record(record);
    (void)location_fields(record);
    (void)analyzed_fields(record);
    (void)userdata_fields(record);
    (void)artist_name(record);
    (void)artist_uuids(record);
    (void)history_title_uuid(record);
    (void)history_item(record);
    (void)first_source_uri(record);
    (void)playlist_name(record);
    (void)playlist_item_fields(record);
    for_each_hex_token(blob, [](std::string_view token) {
        if (token.size() != 32) std::abort();
        return false;
    });
    // The record is reused for the next blob: a second decode must not see the first.
    TsafRecord reused;
    reused.decode(blob.substr(0, blob.size() / 2));
    if (reused.decode(blob) != ok) std::abort();
    return 0;
}
