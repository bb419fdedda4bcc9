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
// Serato 3 libraries, home first: a track's location is joined to its library's root, "/" for the
// home's, the drive's for a drive's (track_path: so it equals the path in session files, and two
// drives never give the same location); a location already given by an earlier library is not
// repeated; a drive's crates come after the home's. Serato 4's sessions, when it has any, come
// first in either case.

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
#include "platform/platform.h"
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

// Adds the iTunes library's tracks, as that library's result gives them; none when it has none or
// cannot be read. What the iTunes reader skips on the way is not told here: a run that scans
// iTunes too tells it once.
void add_itunes_tracks(const ScanContext& context, ResultBuilder& out) {
    ScanContext quiet = context.with(context.anonymize);
    quiet.report = nullptr;
    try {
        JsonValue result = itunes::scan(quiet);
        if (JsonValue* tracks = result.find("tracks"); tracks != nullptr && tracks->is_array()) {
            for (JsonValue& t : tracks->as_array())
                out.add_track_record(std::move(t));
            return;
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
}

// Adds the session files and history exports of the home library; nothing when they cannot be
// read.
void add_older_sessions(const ScanContext& context, ResultBuilder& out) {
    std::error_code ec;
    if (!fs::exists(context.home / locations::SERATO_DB, ec)) return;
    ResultBuilder history(out.shape(), out.anonymize());
    try {
        serato_history::add_history(context.with(context.anonymize), history);
    } catch (const std::exception& e) {
        context.note(kSource, "history not read (" + context.shown_text(e.what()) + ")");
        return;
    }
    out.add_sessions_of(std::move(history));
}

// A Serato 3 library folder: the home's, or a drive's.
struct Folder {
    fs::path serato;
    std::string root;  // "/" for the home library, the drive's root for a drive's
    bool is_home = false;
    std::string shown;     // its name in the report
    std::string database;  // database V2, when read
    bool has_database = false;
};

// Adds the tracks of the Serato 3 libraries' database V2 files, home first. What each library
// gave is told when there is more than the home library to tell apart.
void add_older_tracks(const std::vector<Folder>& folders, bool tell_each,
                      const ScanContext& context, ResultBuilder& out) {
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
    std::set<std::string> earlier;  // locations given by the libraries already read
    std::int64_t i = 0;
    // The records of a batch are read first, then their audio files' cue counts taken at once;
    // then the batch's tracks, skips and progress are told in record order.
    constexpr std::size_t kBatch = 1024;
    enum class Kind { Track, TooLarge, NoLocation, Earlier };
    struct Pending {
        Kind kind = Kind::Track;
        std::optional<SeratoTrack> track;
        std::string path;  // the track's location under its library's root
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
                    p.path = track_path(f.root, p.track->location);
                    if (earlier.contains(p.path)) {
                        p.kind = Kind::Earlier;
                        continue;
                    }
                    to_count.push_back(p.path);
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
                        // The report names the file as the home library stores it, a drive's
                        // under the drive's root.
                        tell_unread(count, f.is_home ? p.track->location : p.path, context);
                        these.push_back(p.path);
                        // The filename is cut from the text as stored: a drive's root is no part
                        // of it.
                        p.track->n_cues = count.cues;
                        out.add_track(std::move(*p.track), p.path, p.track->location);
                        break;
                    }
                }
                report_progress(context.progress, i++, total, kProgressStride);
            }
        }
        earlier.insert(these.begin(), these.end());
        if (f.has_database && tell_each) {
            context.note(kSource, std::string(f.is_home ? "home" : "drive") + " library " +
                                      f.shown + " read: tracks " + std::to_string(these.size()));
        }
    }
}

}  // namespace

ScanResult scan(const ScanContext& context) {
    const fs::path home_serato = context.home / locations::SERATO_DB;
    std::error_code ec;
    // A home folder the system refused to show or list (macOS guards Music) may hold the
    // library: the result says so, unless Serato 4's databases are the library.
    const PlaceState home_state = place_state(home_serato);
    const bool home_found = home_state == PlaceState::Present;
    std::vector<fs::path> refused_drives;
    const std::vector<DriveLibrary> drives =
        find_drive_libraries(context.volumes, home_serato, &refused_drives);

    ResultBuilder out(kResultShape, context.anonymize);
    const Serato4Library serato4 = read_serato4_library(context, drives, out);
    if (!home_found && drives.empty() && !serato4.master_found) {
        if (home_state != PlaceState::Refused && refused_drives.empty())
            return not_available_result();
        // Nothing else to read: the first refused place is the result, the others are told.
        const fs::path& first =
            home_state == PlaceState::Refused ? home_serato : refused_drives.front();
        for (const fs::path& d : refused_drives)
            if (d != first) tell_refused_library(context, kSource, d);
        return access_refused_result(context, kSource, first);
    }
    for (const fs::path& d : refused_drives)
        tell_refused_library(context, kSource, d);

    if (serato4.track_count > 0) {
        if (home_state == PlaceState::Refused) tell_refused_library(context, kSource, home_serato);
        bool older_files = fs::exists(home_serato / "database V2", ec);
        for (const DriveLibrary& d : drives)
            older_files = older_files || fs::exists(d.serato / "database V2", ec);
        if (older_files) {
            context.note(kSource,
                         "Serato 4 library used; the database V2 files and crates of earlier "
                         "versions are not read");
        }
        add_older_sessions(context, out);
        return out.finish();
    }
    if (serato4.master_found && (home_found || !drives.empty())) {
        context.note(kSource,
                     "Serato 4 databases gave no tracks; the library files of earlier versions "
                     "are read instead");
    }

    if (home_state == PlaceState::Refused)
        return access_refused_result(context, kSource, home_serato);

    // Serato 3 libraries: the home folder, then each drive. Crates first, whether a database V2
    // is there or not.
    std::vector<Folder> folders;
    if (home_found) {
        folders.push_back(
            {home_serato, "/", true, context.shown_path(home_serato.string()), {}, false});
    }
    for (const DriveLibrary& d : drives) {
        const std::string root = d.root.string();
        folders.push_back({d.serato, root, false, context.shown_path(root), {}, false});
    }
    bool crate_entries = false;
    for (Folder& f : folders) {
        try {
            for (Crate& c : parse_crates(f.serato, context, f.root)) {
                crate_entries = crate_entries || !c.track_ids.empty();
                out.add_playlist(std::move(c.name), std::move(c.track_ids), c.type);
            }
        } catch (const fs::filesystem_error& e) {
            if (f.is_home) throw;
            context.skipped(kSource, "drive crates not read",
                            f.shown + ": " + context.shown_text(e.what()));
        }
        const fs::path database = f.serato / "database V2";
        FileError file_error;
        std::optional<std::string> bytes;
        if (fs::exists(database, ec)) {
            bytes = read_library_file(database, input_limits::kSeratoDatabase,
                                      &chunk_file_head_problem, &file_error);
        } else if (platform::access_refused(ec)) {
            file_error.error_number = ec.value();
        } else {
            continue;
        }
        // A database the system refused: the home library's is the result, a drive's is told.
        if (!bytes && platform::access_refused(file_error.error_number)) {
            if (f.is_home) return access_refused_result(context, kSource, database);
            tell_refused_library(context, kSource, database);
            continue;
        }
        if (!bytes) {
            const std::string error = file_error.text();
            if (f.is_home) throw ScanFailure(error);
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
    if (!any_database && serato4.session_count == 0) {
        out.set_note("database V2 vide — playlists Subcrates/SmartCrates récupérées");
        out.leave_out_sessions();
        return out.finish();
    }

    add_older_tracks(folders, !drives.empty() || serato4.master_found, context, out);
    if (out.track_count() == 0 && crate_entries) add_itunes_tracks(context, out);
    add_older_sessions(context, out);
    return out.finish();
}

}  // namespace vorlo::serato
