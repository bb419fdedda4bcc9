// Traktor's NML reader (collection.nml, history files) and the settings file's root: any bytes
// give records that write as JSON, keys that split and play times that convert or not.
#include "fuzz_support.h"
#include "scanners/traktor/nml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = vorlo::fuzz::as_bytes(data, size);
    const vorlo::traktor::NmlDocument doc = vorlo::traktor::read_nml(bytes);
    for (const vorlo::traktor::NmlEntry& e : doc.entries) {
        vorlo::TrackRecord t = vorlo::traktor::track_record(e);
        t.filename = vorlo::traktor::dir_and_file(e.location->dir, e.location->file);
        vorlo::fuzz::require_writable(vorlo::track_json(std::move(t), vorlo::TrackLayout::Shared));
    }
    for (const vorlo::traktor::NmlPlaylist& p : doc.playlists) {
        for (const vorlo::traktor::NmlPlay& play : p.entries) {
            const vorlo::traktor::NmlLocation l = vorlo::traktor::split_key(play.key);
            if (l.volume + l.dir + l.file != play.key) __builtin_trap();
            if (play.start_date && play.start_time)
                (void)vorlo::traktor::local_play_time(*play.start_date, *play.start_time);
        }
    }
    (void)vorlo::traktor::settings_browser_root(bytes);
    return 0;
}
