// The Serato scan: every Serato library of the machine, and the one result they make.
//
// A DJ's Serato collection can lie in three kinds of places: Serato DJ 4's SQLite databases
// (library4.h); the home library folder Music/_Serato_ written by Serato up to version 3
// (database V2, crates, session files); and a "_Serato_" folder at the root of every other drive
// music was added from (drives.h).
//
// Serato 4 stopped writing the older files when it was installed. So when its databases give
// tracks they are the library, with their crates: the database V2 files and crates, frozen on the
// day of the upgrade, are not read; the session files still hold the sessions played before the
// upgrade and come after Serato 4's sessions. Otherwise the home folder and the drives are read as
// Serato 3 libraries, home first: a home track keeps its location as stored, a drive's is joined
// to the drive's root (so it equals the path in session files, and two drives never give the same
// location); a location already given by an earlier library is not repeated; a drive's crates
// come after the home's. Serato 4's sessions, when it has any, come first in either case.

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/locations.h"
#include "core/paths.h"
#include "core/text.h"
#include "scanners/itunes/itunes.h"
#include "scanners/serato/chunk_file.h"
#include "scanners/serato/chunks.h"
#include "scanners/serato/crates.h"
#include "scanners/serato/cues.h"
#include "scanners/serato/drives.h"
#include "scanners/serato/history.h"
#include "scanners/serato/library4.h"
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

struct Sessions {
    JsonValue::Array list;
    std::int64_t total_plays = 0;

    void append(Sessions more) {
        for (JsonValue& s : more.list)
            list.push_back(std::move(s));
        total_plays += more.total_plays;
    }
};

// The session files and history exports of the home library; nothing when they cannot be read.
Sessions older_sessions(const ScanContext& context) {
    Sessions out;
    try {
        JsonValue history = serato_history::scan(context.with(context.anonymize));
        if (JsonValue* v = history.find("total_plays"); v != nullptr && v->is_integer()) {
            out.total_plays = v->as_integer();
        }
        if (JsonValue* v = history.find("sessions"); v != nullptr && v->is_array()) {
            out.list = std::move(v->as_array());
        }
    } catch (const std::exception& e) {
        context.note(kSource, "history not read (" + context.shown_text(e.what()) + ")");
        out = {};
    }
    return out;
}

ScanResult full_result(JsonValue::Array tracks, JsonValue::Array playlists, Sessions sessions) {
    const auto track_count = static_cast<std::int64_t>(tracks.size());
    const auto session_count = static_cast<std::int64_t>(sessions.list.size());
    JsonValue result = JsonValue::object();
    result.set("available", true);
    result.set("source", "serato");
    result.set("track_count", track_count);
    result.set("tracks", JsonValue(std::move(tracks)));
    result.set("playlists", JsonValue(std::move(playlists)));
    result.set("session_count", session_count);
    result.set("total_plays", sessions.total_plays);
    result.set("sessions", JsonValue(std::move(sessions.list)));
    return result;
}

// A Serato 3 library folder: the home's, or a drive's.
struct Folder {
    fs::path serato;
    std::string root;      // empty for the home library: its locations are kept as stored
    std::string shown;     // its name in the report
    std::string database;  // database V2, when read
    bool has_database = false;
};

// The tracks of the Serato 3 libraries' database V2 files, home first. What each library gave is
// told when there is more than the home library to tell apart.
JsonValue::Array older_tracks(const std::vector<Folder>& folders, bool tell_each,
                              const ScanContext& context) {
    std::vector<std::vector<std::string_view>> bodies;
    std::int64_t total = 0;
    for (const Folder& f : folders) {
        // The "otrk" bodies alone are kept (the grouped form's other tags are never looked at).
        std::vector<std::string_view>& these = bodies.emplace_back();
        ChunkWalkEnd walk(f.database);
        for_each_chunk(f.database, [&](ChunkTag tag, std::string_view body) {
            walk.saw(body);
            if (tag == chunk_tag("otrk")) these.push_back(body);
        });
        // Tracks past where the walk stopped are lost: the report says where and why.
        if (const std::optional<std::string> stop = walk.stop_reason()) {
            context.note(kSource, "database V2 of " + f.shown + " read in part: " + *stop);
        }
        total += static_cast<std::int64_t>(these.size());
    }
    JsonValue::Array tracks;
    tracks.reserve(static_cast<std::size_t>(total));
    std::set<std::string> earlier;  // locations given by the libraries already read
    std::int64_t i = 0;
    // The records of a batch are read first, then their audio files' cue counts taken at once;
    // then the batch's tracks, skips and progress are told in record order.
    constexpr std::size_t kBatch = 1024;
    enum class Kind { Track, TooLarge, NoLocation, Earlier };
    struct Pending {
        Kind kind = Kind::Track;
        std::optional<SeratoTrack> track;
    };
    for (std::size_t k = 0; k < folders.size(); ++k) {
        const Folder& f = folders[k];
        std::vector<std::string> these;
        const std::vector<std::string_view>& records = bodies[k];
        for (std::size_t from = 0; from < records.size(); from += kBatch) {
            const std::size_t to = std::min(records.size(), from + kBatch);
            std::vector<Pending> batch(to - from);
            std::vector<std::string_view> to_count;
            for (std::size_t r = from; r < to; ++r) {
                Pending& p = batch[r - from];
                if (records[r].size() > input_limits::kSeratoTrackRecord) {
                    p.kind = Kind::TooLarge;
                } else if ((p.track = parse_otrk(records[r]))) {
                    SeratoTrack& track = *p.track;
                    if (!f.root.empty()) track.location = join_drive_path(f.root, track.location);
                    if (earlier.contains(track.location)) {
                        p.kind = Kind::Earlier;
                        continue;
                    }
                    // A library made on Windows: no part of the path before the file name is
                    // sent.
                    if (context.anonymize) {
                        track.filename =
                            std::string(base_name_skipping_dots(track.location, kAnyPathSeparator));
                    }
                    to_count.push_back(track.location);
                } else {
                    p.kind = Kind::NoLocation;
                }
            }
            const std::vector<CueCount> counts = count_cues_of(to_count);
            std::size_t counted = 0;
            for (std::size_t r = from; r < to; ++r) {
                Pending& p = batch[r - from];
                switch (p.kind) {
                    case Kind::TooLarge:
                        // No track is that large; its chunks would cost several times its size
                        // to walk.
                        context.skipped(kSource, "database V2 track records larger than 1 MiB",
                                        f.shown + " record " + std::to_string(i) + ": " +
                                            std::to_string(records[r].size()) + " bytes");
                        break;
                    case Kind::NoLocation:
                        context.skipped(kSource, "database V2 track records without a location",
                                        f.shown + " record " + std::to_string(i));
                        break;
                    case Kind::Earlier:
                        break;
                    case Kind::Track: {
                        const CueCount& count = counts[counted++];
                        tell_unread(count, p.track->location, context);
                        these.push_back(p.track->location);
                        tracks.push_back(track_record(std::move(*p.track), count.cues));
                        break;
                    }
                }
                report_progress(context.progress, i++, total, kProgressStride);
            }
        }
        earlier.insert(these.begin(), these.end());
        if (f.has_database && tell_each) {
            context.note(kSource, std::string(f.root.empty() ? "home" : "drive") + " library " +
                                      f.shown + " read: tracks " + std::to_string(these.size()));
        }
    }
    return tracks;
}

}  // namespace

ScanResult scan(const ScanContext& context) {
    const fs::path home_serato = context.home / locations::SERATO_DB;
    std::error_code ec;
    const bool home_found = fs::exists(home_serato, ec);
    const std::vector<DriveLibrary> drives = find_drive_libraries(context.volumes, home_serato);

    Serato4Library serato4 = read_serato4_library(context, drives);
    if (!home_found && drives.empty() && !serato4.master_found) return not_available_result();
    Sessions sessions{std::move(serato4.sessions), serato4.total_plays};

    if (!serato4.tracks.empty()) {
        bool older_files = fs::exists(home_serato / "database V2", ec);
        for (const DriveLibrary& d : drives)
            older_files = older_files || fs::exists(d.serato / "database V2", ec);
        if (older_files) {
            context.note(kSource,
                         "Serato 4 library used; the database V2 files and crates of earlier "
                         "versions are not read");
        }
        sessions.append(older_sessions(context));
        return full_result(std::move(serato4.tracks), std::move(serato4.playlists),
                           std::move(sessions));
    }
    if (serato4.master_found && (home_found || !drives.empty())) {
        context.note(kSource,
                     "Serato 4 databases gave no tracks; the library files of earlier versions "
                     "are read instead");
    }

    // Serato 3 libraries: the home folder, then each drive. Crates first, whether a database V2
    // is there or not.
    std::vector<Folder> folders;
    if (home_found) {
        folders.push_back({home_serato, "", context.shown_path(home_serato.string()), {}, false});
    }
    for (const DriveLibrary& d : drives) {
        const std::string root = d.root.string();
        folders.push_back({d.serato, root, context.shown_path(root), {}, false});
    }
    JsonValue::Array playlists;
    for (Folder& f : folders) {
        const bool is_home = f.root.empty();
        try {
            for (JsonValue& p : parse_crates(f.serato, context, f.root))
                playlists.push_back(std::move(p));
        } catch (const fs::filesystem_error& e) {
            if (is_home) throw;
            context.skipped(kSource, "drive crates not read",
                            f.shown + ": " + context.shown_text(e.what()));
        }
        const fs::path database = f.serato / "database V2";
        if (!fs::exists(database, ec)) continue;
        FileError file_error;
        std::optional<std::string> bytes = read_library_file(
            database, input_limits::kSeratoDatabase, &chunk_file_head_problem, &file_error);
        if (!bytes) {
            const std::string error = file_error.text();
            if (is_home) throw ScanFailure(error);
            context.skipped(kSource, "drive libraries not read",
                            f.shown + ": " + context.shown_text(error));
            continue;
        }
        f.database = std::move(*bytes);
        f.has_database = true;
    }

    bool any_database = false;
    for (const Folder& f : folders)
        any_database = any_database || f.has_database;
    if (!any_database && sessions.list.empty()) {
        return JsonValue::object({{"available", true},
                                  {"source", "serato"},
                                  {"track_count", 0},
                                  {"tracks", JsonValue::array()},
                                  {"playlists", JsonValue(std::move(playlists))},
                                  {"note",
                                   "database V2 vide — playlists Subcrates/SmartCrates "
                                   "récupérées"}});
    }

    JsonValue::Array tracks =
        older_tracks(folders, !drives.empty() || serato4.master_found, context);
    if (tracks.empty() && any_crate_has_entries(playlists)) tracks = itunes_tracks(context);
    sessions.append(older_sessions(context));
    return full_result(std::move(tracks), std::move(playlists), std::move(sessions));
}

}  // namespace vorlo::serato
