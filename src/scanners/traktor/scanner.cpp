// The Traktor scanner: which folder is read, the files in it, the paths of the tracks and what
// the run report is told. The NML files themselves are read by nml.h.
//
// Traktor keeps one folder per version installed, and old ones stay behind: the highest version
// holding a collection.nml is read (version numbers compared as numbers). Its settings file may
// name another root for the collection and the history (Browser.Dir.Root), used when a
// collection.nml is there.
//
// A track's path is built from its LOCATION: a volume name is a drive under the volumes folder,
// except the start-up disk, whose folder there is a link to "/" (a file on it is DIR + FILE from
// "/"); a drive letter ("C:", a collection made on Windows) gives the Windows form "C:/…".

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/paths.h"
#include "core/track_id.h"
#include "core/utc_time.h"
#include "platform/platform.h"
#include "scanners/traktor/nml.h"
#include "scanners/traktor/traktor.h"

namespace vorlo::traktor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "traktor";

bool is_drive_letter(std::string_view volume) {
    return volume.size() == 2 && std::isalpha(static_cast<unsigned char>(volume[0])) != 0 &&
           volume[1] == ':';
}

// Turns locations into paths, looking at each volume's folder once.
class PathMaker {
  public:
    explicit PathMaker(fs::path volumes) : volumes_(std::move(volumes)) {}

    std::string path(const NmlLocation& l) {
        return path_under(root(l.volume), dir_and_file(l.dir, l.file));
    }

  private:
    // The folder a volume's DIR starts from: "" for "/".
    const std::string& root(const std::string& volume) {
        auto found = roots_.find(volume);
        if (found != roots_.end()) return found->second;
        std::string root;
        if (is_drive_letter(volume)) {
            root = volume;
        } else if (!volume.empty()) {
            const fs::path folder = volumes_ / volume;
            std::error_code ec;
            const bool start_up_disk =
                fs::is_symlink(folder, ec) && fs::equivalent(folder, "/", ec);
            if (!start_up_disk) root = path_under(volumes_.string(), volume);
        }
        return roots_.emplace(volume, std::move(root)).first->second;
    }

    fs::path volumes_;
    std::unordered_map<std::string, std::string> roots_;
};

bool something_at(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// What lies at `p`, a link itself counting: Refused when the system would not say.
PlaceState state_at(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec && platform::access_refused(ec)) return PlaceState::Refused;
    return ec || st.type() == fs::file_type::not_found ? PlaceState::Absent : PlaceState::Present;
}

std::string name_of(const fs::path& p) {
    return p.filename().string();
}

// The folder whose collection and history are read: the newest version folder holding a
// collection, or the root its settings name. Tells the report which folders were passed over.
// Nothing when there is none; then `refused` names the place the system refused to show, if it
// did: the folders' folder, or the newest version folder, whose collection may be there (an older
// one is not read instead).
std::optional<fs::path> library_root(const ScanContext& context, std::optional<fs::path>& refused) {
    const std::vector<fs::path> folders = version_folders(context.home, &refused);
    std::optional<fs::path> chosen;
    for (const fs::path& folder : folders) {
        if (chosen) {
            context.note(kSource, "passed over " + name_of(folder) + " (an older version than " +
                                      name_of(*chosen) + ")");
            continue;
        }
        switch (state_at(folder / kCollectionFile)) {
            case PlaceState::Present:
                chosen = folder;
                break;
            case PlaceState::Refused:
                refused = folder / kCollectionFile;
                return std::nullopt;
            case PlaceState::Absent:
                context.note(kSource, "passed over " + name_of(folder) + " (no collection.nml)");
                break;
        }
    }
    if (!chosen) return std::nullopt;
    const fs::path settings = *chosen / kSettingsFile;
    if (something_at(settings)) {
        FileError error;
        const std::optional<std::string> tsi =
            read_library_file(settings, input_limits::kTraktorSettings, &nml_head_problem, &error);
        if (!tsi) {
            context.unreadable_file(kSource, settings, error.reason);
        } else if (const std::optional<std::string> root = settings_browser_root(*tsi)) {
            const fs::path moved(*root);
            std::string_view trimmed(*root);  // the folder's own name is what a run shows
            while (trimmed.size() > 1 && trimmed.back() == '/')
                trimmed.remove_suffix(1);
            const std::string shown = context.shown_path(trimmed);
            if (moved.is_absolute() && something_at(moved / kCollectionFile)) {
                context.note(kSource, "read the root named in the settings of " + name_of(*chosen) +
                                          ": " + shown);
                return moved;
            }
            context.note(kSource, "the root named in the settings of " + name_of(*chosen) +
                                      " holds no collection.nml: " + shown);
        }
    }
    context.note(kSource, "read " + name_of(*chosen));
    return chosen;
}

// The history files of a root, in name order (their names hold the date).
std::vector<fs::path> history_files(const fs::path& root) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(root / kHistoryFolder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = name_of(it->path());
        if (name.starts_with("history_") && name.ends_with(".nml")) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// One history file as a session of `builder`.
void add_session(const fs::path& file, const NmlDocument& doc, PathMaker& paths,
                 ResultBuilder& builder, const ScanContext& context) {
    const NmlPlaylist* history = nullptr;
    for (const NmlPlaylist& p : doc.playlists) {
        if (p.name == "HISTORY") {
            history = &p;
            break;
        }
    }
    for (const NmlPlaylist& p : doc.playlists) {
        if (history == nullptr && p.type == "PROTOCOL") history = &p;
    }
    if (history == nullptr) {
        context.skipped(kSource, "history files without a HISTORY playlist",
                        context.shown_path(file.string()));
        return;
    }
    // Each play names its track in the file's own collection.
    std::unordered_map<std::string, const NmlEntry*> snapshots;
    for (const NmlEntry& e : doc.entries) {
        const NmlLocation& l = *e.location;
        snapshots.emplace(l.volume + l.dir + l.file, &e);
    }
    JsonValue::Array entries;
    std::optional<std::int64_t> first;
    for (const NmlPlay& play : history->entries) {
        if (play.key.empty()) {
            context.skipped(kSource, "plays without a PRIMARYKEY",
                            context.shown_path(file.string()));
            continue;
        }
        if (play.played_public == "0") {
            context.skipped(kSource, "plays heard in the headphones only (left out)");
            continue;
        }
        const std::optional<std::int64_t> at =
            play.start_date && play.start_time ? local_play_time(*play.start_date, *play.start_time)
                                               : std::nullopt;
        if (!at) {
            context.skipped(kSource, "plays without a start date and time",
                            context.shown_path(file.string()));
            continue;
        }
        if (!first) first = *at;
        const auto found = snapshots.find(play.key);
        const NmlEntry* snapshot = found != snapshots.end() ? found->second : nullptr;
        const std::string path = paths.path(split_key(play.key));
        const TrackRecord fields = snapshot != nullptr ? track_record(*snapshot) : TrackRecord{};
        entries.push_back(builder.session_entry(path, path, fields.title, fields.artist, *at,
                                                static_cast<std::int64_t>(entries.size())));
    }
    if (first) builder.add_session(name_of(file), utc_date_text(*first), std::move(entries));
}

}  // namespace

std::vector<long long> folder_version(std::string_view folder_name) {
    std::string_view rest = folder_name.substr(std::min(folder_name.size(), kFolderPrefix.size()));
    std::vector<long long> version;
    const std::size_t digit = rest.find_first_of("0123456789");
    if (digit != std::string_view::npos) {
        rest.remove_prefix(digit);
        long long n = 0;
        bool in_number = false;
        for (const char c : rest) {
            if (c >= '0' && c <= '9') {
                if (n < 1'000'000'000) n = n * 10 + (c - '0');
                in_number = true;
            } else if (c == '.' && in_number) {
                version.push_back(n);
                n = 0;
                in_number = false;
            } else {
                break;
            }
        }
        if (in_number) version.push_back(n);
    }
    if (version.empty()) version.push_back(1);
    return version;
}

std::vector<fs::path> version_folders(const fs::path& home, std::optional<fs::path>* refused) {
    std::vector<std::pair<std::vector<long long>, fs::path>> found;
    std::error_code ec;
    fs::directory_iterator it(home / kFoldersPlace, ec);
    if (ec && platform::access_refused(ec) && refused != nullptr) *refused = home / kFoldersPlace;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = name_of(it->path());
        std::error_code dir_ec;
        if (name.starts_with(kFolderPrefix) && fs::is_directory(it->path(), dir_ec))
            found.emplace_back(folder_version(name), it->path());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return a.second < b.second;
    });
    std::vector<fs::path> folders;
    folders.reserve(found.size());
    for (auto& f : found)
        folders.push_back(std::move(f.second));
    return folders;
}

PlaceState present(const fs::path& home) {
    std::optional<fs::path> refused;
    bool collection_refused = false;
    for (const fs::path& folder : version_folders(home, &refused)) {
        const fs::path collection = folder / kCollectionFile;
        PlaceState state = state_at(collection);
        if (state == PlaceState::Present && place_state(collection) == PlaceState::Refused)
            state = PlaceState::Refused;
        if (state == PlaceState::Present) return state;
        collection_refused = collection_refused || state == PlaceState::Refused;
    }
    return refused || collection_refused ? PlaceState::Refused : PlaceState::Absent;
}

ScanResult scan(const ScanContext& context) {
    std::optional<fs::path> refused;
    const std::optional<fs::path> root = library_root(context, refused);
    if (!root && refused) return access_refused_result(context, kSource, *refused);
    if (!root) return not_available_result();

    const fs::path collection = *root / kCollectionFile;
    NmlDocument doc;
    {
        FileError error;
        std::optional<std::string> bytes = read_library_file(
            collection, input_limits::kTraktorCollection, &nml_head_problem, &error);
        if (!bytes && platform::access_refused(error.error_number))
            return access_refused_result(context, kSource, collection);
        if (!bytes) {
            if (context.report != nullptr)
                context.report->unreadable_library(kSource, context.shown_text(error.text()));
            return error_result(context.shown_text(error.text()));
        }
        doc = read_nml(*bytes);
    }  // the file's bytes are freed here: the records own their texts
    if (doc.error && doc.entries.empty() && doc.playlists.empty()) {
        const std::string why = "collection.nml illisible (" + *doc.error + ")";
        if (context.report != nullptr) context.report->unreadable_library(kSource, why);
        return error_result(why);
    }

    ResultBuilder builder(kResultShape, context.anonymize);
    if (doc.error) {
        context.note(kSource, "collection.nml damaged (" + *doc.error + "); the " +
                                  std::to_string(doc.entries.size()) + " entries before it kept");
        builder.set_note("collection.nml endommagé (" + *doc.error + ") : les " +
                         std::to_string(doc.entries.size()) + " entrées lues avant sont gardées");
    }
    for (std::int64_t i = 0; i < doc.entries_without_location; ++i)
        context.skipped(kSource, "collection entries without a LOCATION");
    for (std::int64_t i = 0; i < doc.smart_playlists; ++i)
        context.skipped(kSource, "smart playlists (no stored members)");

    PathMaker paths(context.volumes);
    const auto total = static_cast<std::int64_t>(doc.entries.size());
    for (std::int64_t i = 0; i < total; ++i) {
        NmlEntry& e = doc.entries[static_cast<std::size_t>(i)];
        const std::string path = paths.path(*e.location);
        builder.add_track(track_record(e), path);
        e = NmlEntry{};  // what the record holds now
        report_progress(context.progress, i, total, 1000);
    }
    doc.entries = {};

    for (NmlPlaylist& p : doc.playlists) {
        JsonValue::Array ids;
        ids.reserve(p.entries.size());
        for (const NmlPlay& play : p.entries) {
            if (play.key.empty()) {
                context.skipped(kSource, "playlist entries without a PRIMARYKEY", p.name);
                continue;
            }
            ids.emplace_back(hash_path(paths.path(split_key(play.key))));
        }
        builder.add_playlist(std::move(p.name), std::move(ids));
    }
    doc.playlists = {};

    for (const fs::path& file : history_files(*root)) {
        FileError error;
        const std::optional<std::string> bytes =
            read_library_file(file, input_limits::kTraktorHistory, &nml_head_problem, &error);
        if (!bytes) {
            context.unreadable_file(kSource, file, error.reason);
            continue;
        }
        const NmlDocument history = read_nml(*bytes);
        if (history.error) {
            context.skipped(kSource, "history files with damaged XML",
                            context.shown_path(file.string()) + ": " + *history.error);
            continue;
        }
        add_session(file, history, paths, builder, context);
    }
    return builder.finish();
}

}  // namespace vorlo::traktor
