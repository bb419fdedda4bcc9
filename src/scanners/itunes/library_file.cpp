// The Music application's own library file as an iTunes result: the records the export of the
// same library gives, made by the export road's rules (itunes_internal.h).

#include <unordered_map>
#include <utility>

#include "core/locations.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/track_id.h"
#include "platform/platform.h"
#include "scanners/itunes/itunes.h"
#include "scanners/itunes/itunes_internal.h"
#include "scanners/itunes/musicdb.h"

namespace vorlo::itunes {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "itunes";
constexpr std::int64_t kProgressStride = 200;

std::string id_text(std::uint64_t persistent_id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[persistent_id & 0xF];
        persistent_id >>= 4;
    }
    return out;
}

// A name as the export road sends it: null when absent or empty.
JsonValue name_or_null(std::optional<std::string>& text) {
    if (!text || text->empty()) return JsonValue();
    return JsonValue(std::move(*text));
}

}  // namespace

LibraryFileAccess library_file_access(const fs::path& home, fs::path* refused_file) {
    bool refused = false;
    for (std::string_view place : locations::kMusicLibraryPackages) {
        FileError error;
        const fs::path file = home / place / kLibraryFileName;
        if (open_regular_file(file, &error)) {
            return LibraryFileAccess::Readable;
        }
        if (platform::access_refused(error.error_number)) {
            if (!refused && refused_file != nullptr) *refused_file = file;
            refused = true;
        }
    }
    return refused ? LibraryFileAccess::Refused : LibraryFileAccess::Absent;
}

ScanResult library_file_result(musicdb::Library&& library, const ScanContext& context) {
    if (library.unknown_sections > 0 || library.unknown_blocks > 0) {
        std::string examples;
        for (const std::string& e : library.unknown_examples)
            examples += (examples.empty() ? "" : ", ") + e;
        if (library.unknown_sections > 0) {
            context.note(kSource, "library file: " + std::to_string(library.unknown_sections) +
                                      " sections of an unknown kind skipped");
        }
        if (library.unknown_blocks > 0) {
            context.note(kSource, "library file: " + std::to_string(library.unknown_blocks) +
                                      " blocks of an unknown kind skipped (" + examples + ")");
        }
    }

    ResultBuilder builder(kResultShape, context.anonymize);
    // Playlist members name tracks by persistent id; only tracks with a file location can be
    // members, as on the export road (whose items name file:// tracks only).
    std::unordered_map<std::uint64_t, std::string> file_ids;
    file_ids.reserve(library.tracks.size());
    std::int64_t plays = 0;
    const auto total = static_cast<std::int64_t>(library.tracks.size());
    std::int64_t i = 0;
    for (musicdb::Track& t : library.tracks) {
        report_progress(context.progress, i++, total, kProgressStride);
        if (!t.location || t.location->empty()) {
            context.skipped(kSource, "entries without a location",
                            "track " + id_text(t.persistent_id));
            continue;
        }
        const bool is_file = is_file_url(*t.location);
        const std::string path = is_file ? path_of_file_url(*t.location) : *t.location;
        if (builder.file_name(path).empty()) {
            if (is_file) file_ids.try_emplace(t.persistent_id, hash_path(path));
            context.skipped(kSource, "entries whose location names no file",
                            "track " + id_text(t.persistent_id));
            continue;
        }
        plays += t.plays;
        TrackRecord record{
            .title = name_or_null(t.title),
            .artist = name_or_null(t.artist),
            .album = name_or_null(t.album),
            .genre = name_or_null(t.genre),
            // The export leaves out a year or tempo of 0.
            .year = t.year != 0 ? JsonValue(std::to_string(t.year)) : JsonValue(),
            .bpm = t.bpm != 0 ? JsonValue(std::int64_t{t.bpm}) : JsonValue(),
            .duration = duration_of_milliseconds(t.duration_ms),
            .plays = JsonValue(std::int64_t{t.plays}),
            .rating = JsonValue(stars_of_rating(t.rating)),
        };
        const std::string& id = builder.add_track(std::move(record), path, path);
        if (is_file) file_ids.try_emplace(t.persistent_id, id);
    }
    library.tracks = {};

    for (musicdb::Playlist& p : library.playlists) {
        // The library's own list and the system's lists are told apart by their flags and kind,
        // never by name (names are in the user's language).
        if (p.master || p.system_kind != 0) continue;
        JsonValue::Array members;
        for (std::uint64_t member : p.members) {
            const auto found = file_ids.find(member);
            if (found != file_ids.end()) members.emplace_back(found->second);
        }
        if (members.empty()) continue;
        builder.add_playlist(p.name ? std::move(*p.name) : std::string(), std::move(members));
    }
    builder.set_total_plays(plays);
    return builder.finish();
}

LibraryFileRead read_library_file_road(const fs::path& file, const ScanContext& context) {
    LibraryFileRead read;
    FileError error;
    const HeadCheck header = [](std::string_view head, std::uint64_t size) {
        return musicdb::header_problem(head, size);
    };
    std::optional<std::string> bytes =
        read_library_file(file, input_limits::kMusicLibrary, header, &error);
    if (!bytes) {
        if (error.kind == FileError::Kind::Missing) return read;
        read.present = true;
        read.place = file;
        read.refused = platform::access_refused(error.error_number);
        read.problem = read.refused ? "accès refusé" : error.reason;
        return read;
    }
    read.present = true;
    read.place = file;
    musicdb::ReadFailure failure;
    std::optional<musicdb::Library> library =
        musicdb::read_library(std::move(*bytes), musicdb::library_key(), &failure);
    if (!library) {
        read.problem = (failure.damaged ? "fichier endommagé : " : "structure non reconnue : ") +
                       failure.reason;
        return read;
    }
    read.result = library_file_result(std::move(*library), context);
    return read;
}

}  // namespace vorlo::itunes
