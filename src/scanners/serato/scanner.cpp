#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/locations.h"
#include "core/paths.h"
#include "core/text.h"
#include "scanners/itunes/itunes.h"
#include "scanners/serato/chunks.h"
#include "scanners/serato/crates.h"
#include "scanners/serato/cues.h"
#include "scanners/serato/history.h"
#include "scanners/serato/serato.h"
#include "scanners/serato/track.h"

namespace vorlo::serato {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kProgressStride = 100;
constexpr std::string_view kSource = "serato";

bool any_crate_has_entries(const JsonValue::Array& playlists) {
    for (const JsonValue& p : playlists) {
        const JsonValue* ids = p.find("track_ids");
        if (ids != nullptr && ids->size() > 0) return true;
    }
    return false;
}

// The iTunes library's tracks, or an empty list when it has none or cannot be read. What the
// iTunes reader skips on the way is not told here: a run that scans iTunes too tells it once.
JsonValue::Array itunes_tracks(const ScanContext& context) {
    ScanContext quiet = context.with(context.anonymize);
    quiet.report = nullptr;
    try {
        JsonValue result = itunes::scan(quiet);
        if (JsonValue* tracks = result.find("tracks"); tracks != nullptr && tracks->is_array()) {
            return std::move(tracks->as_array());
        }
        const JsonValue* error = result.find("error");
        if (error != nullptr && error->is_text() && result.find("needs_export") == nullptr) {
            context.note(kSource, "no tracks taken from the iTunes library (" +
                                      context.shown_text(error->as_text()) + ")");
        }
    } catch (const std::exception& e) {
        // The fallback is optional: without it the result simply has no tracks.
        context.note(kSource, "no tracks taken from the iTunes library (" +
                                  context.shown_text(e.what()) + ")");
    }
    return {};
}

}  // namespace

ScanResult scan(const ScanContext& context) {
    const fs::path serato = context.home / locations::kSeratoFolder;
    std::error_code ec;
    if (!fs::exists(serato, ec)) return not_available_result();

    JsonValue::Array playlists = parse_crates(serato, context);

    const fs::path database = serato / "database V2";
    if (!fs::exists(database, ec)) {
        return JsonValue::object({{"available", true},
                                  {"source", "serato"},
                                  {"track_count", 0},
                                  {"tracks", JsonValue::array()},
                                  {"playlists", JsonValue(std::move(playlists))},
                                  {"note",
                                   "database V2 vide — playlists Subcrates/SmartCrates "
                                   "récupérées"}});
    }

    std::string error;
    const std::optional<std::string> bytes = read_whole_file(database, &error);
    if (!bytes) throw ScanFailure(error);

    const std::vector<std::string_view> bodies = GroupedChunks(*bytes).all(chunk_tag("otrk"));

    JsonValue::Array tracks;
    tracks.reserve(bodies.size());
    const auto total = static_cast<std::int64_t>(bodies.size());
    for (std::int64_t i = 0; i < total; ++i) {
        if (std::optional<SeratoTrack> track = parse_otrk(bodies[static_cast<std::size_t>(i)])) {
            if (context.anonymize) {
                // A library made on Windows: no part of the path before the file name is sent.
                track->filename =
                    std::string(base_name_skipping_dots(track->location, kAnyPathSeparator));
            }
            std::string why_not;
            const std::int64_t n_cues = count_cues(track->location, &why_not);
            if (!why_not.empty()) {
                context.skipped(kSource, "audio files whose cue count could not be read",
                                context.shown_path(track->location) + ": " + why_not);
            }
            tracks.push_back(track_record(std::move(*track), n_cues));
        } else {
            context.skipped(kSource, "database V2 track records without a location",
                            "record " + std::to_string(i));
        }
        report_progress(context.progress, i, total, kProgressStride);
    }

    if (tracks.empty() && any_crate_has_entries(playlists)) tracks = itunes_tracks(context);

    JsonValue session_count = 0;
    JsonValue total_plays = 0;
    JsonValue sessions = JsonValue::array();
    try {
        JsonValue history = serato_history::scan(context.with(context.anonymize));
        if (JsonValue* v = history.find("session_count")) session_count = std::move(*v);
        if (JsonValue* v = history.find("total_plays")) total_plays = std::move(*v);
        if (JsonValue* v = history.find("sessions")) sessions = std::move(*v);
    } catch (const std::exception& e) {
        context.note(kSource, "history not read (" + context.shown_text(e.what()) + ")");
        session_count = 0;
        total_plays = 0;
        sessions = JsonValue::array();
    }

    const auto track_count = static_cast<std::int64_t>(tracks.size());
    JsonValue result = JsonValue::object();
    result.set("available", true);
    result.set("source", "serato");
    result.set("track_count", track_count);
    result.set("tracks", JsonValue(std::move(tracks)));
    result.set("playlists", JsonValue(std::move(playlists)));
    result.set("session_count", std::move(session_count));
    result.set("total_plays", std::move(total_plays));
    result.set("sessions", std::move(sessions));
    return result;
}

}  // namespace vorlo::serato
