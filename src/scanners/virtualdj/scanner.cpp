// The VirtualDJ scan.
//
// Where: the home folder is Library/Application Support/VirtualDJ (newer versions) or
// Documents/VirtualDJ (older ones) under the user's home; when both hold a database.xml, the one
// whose database.xml changed last is read and the report names the other. Each folder directly
// under the volumes folder (links, such as the start-up disk's, passed over) is a drive; its
// VirtualDJ/database.xml, when there, is read after the home's, drives in name order.
//
// Locations (what a track's id is made from):
//   - the home database's FilePath, as stored;
//   - a drive database's FilePath begins with the letter VirtualDJ gave that drive ("E:/…" or
//     "E:\…", the letter may change between computers): the drive's root joined to the rest, every
//     "\" turned into "/";
//   - "netsearch://…" (streamed songs): as stored;
//   - paths under /Volumes/ name drives by their mount point: when the volumes folder is another
//     one (a test's), /Volumes/ stands for it;
//   - a drive's list names the drive's files by /Volumes/<Name>/… while its database uses the
//     letter: a member whose path, taken under this drive's root, is one of the drive's tracks is
//     that track, whatever <Name> the drive had when the list was saved;
//   - a history line with a drive letter: the drive whose database uses that letter.
//
// The result: every Song of the home database, then of each drive's, in file order, each location
// once; the lists (MyLists/ first, then the older Playlists/ and Folders/, then each drive's);
// one session per History/**/*.m3u file, in file-name order. The history is read first, so that
// a play without title or artist takes them from its song's database entry as the databases go by.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/input_limits.h"
#include "core/locations.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/track_id.h"
#include "core/track_index.h"
#include "core/utc_time.h"
#include "core/xml_head.h"
#include "platform/platform.h"
#include "scanners/virtualdj/database.h"
#include "scanners/virtualdj/history.h"
#include "scanners/virtualdj/lists.h"
#include "scanners/virtualdj/virtualdj.h"

namespace vorlo::virtualdj {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSource = "virtualdj";
constexpr std::string_view kMountPoints = "/Volumes/";
// How deep list folders are walked (a folder in a folder …); deeper ones are told and passed over.
constexpr int kMaxFolderDepth = 32;
constexpr std::int64_t kProgressStride = 100;

bool has_drive_letter(std::string_view path) {
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
           path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

char letter_of(std::string_view path) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
}

std::string forward_slashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The key under which two texts of one location meet: the text, in NFC when not ASCII.
std::string key_of(std::string_view location) {
    return is_ascii(location) ? std::string(location) : to_nfc(location);
}

// A drive-letter path in one form ("E:/DnB/x.mp3"), to meet it in another file.
std::string letter_key(std::string_view path) {
    std::string out = forward_slashes(path);
    out[0] = letter_of(path);
    return key_of(out);
}

struct Drive {
    std::string name;
    std::string root;  // the drive's mount point
    fs::path folder;   // its VirtualDJ folder
};

// The run's places and the paths they hold, brought to locations.
class Places {
  public:
    explicit Places(const ScanContext& context) : volumes_(context.volumes.string()) {}

    // An absolute path as VirtualDJ stores it, with /Volumes/ standing for the volumes folder.
    std::string mounted(std::string_view path) const {
        if (path.starts_with(kMountPoints) && volumes_ != "/Volumes" && volumes_ != "/Volumes/")
            return path_under(volumes_, path.substr(kMountPoints.size()));
        return std::string(path);
    }

    // A path of the home folder's files (database, lists, history): drive letters lead to the
    // drive whose database uses them, when one does.
    std::string home_location(std::string_view path) const {
        if (has_drive_letter(path)) {
            const auto it = letters_.find(letter_of(path));
            if (it == letters_.end()) return std::string(path);
            return path_under(it->second, forward_slashes(path.substr(3)));
        }
        return mounted(path);
    }

    // A path of a drive's database.
    std::string drive_location(const Drive& drive, std::string_view path) {
        if (has_drive_letter(path)) {
            letters_.try_emplace(letter_of(path), drive.root);
            return path_under(drive.root, forward_slashes(path.substr(3)));
        }
        return mounted(path);
    }

    // A path of a drive's list: a /Volumes/<Name>/… or letter path whose rest, under this drive's
    // root, is one of the tracks (`known(location)` true) is that track.
    template <class Known>
    std::string drive_list_location(const Drive& drive, std::string_view path,
                                    const Known& known) const {
        std::optional<std::string_view> rest;
        if (has_drive_letter(path)) {
            rest = path.substr(3);
        } else if (path.starts_with(kMountPoints)) {
            const std::string_view after = path.substr(kMountPoints.size());
            if (const std::size_t slash = after.find('/'); slash != std::string_view::npos)
                rest = after.substr(slash + 1);
        }
        if (rest) {
            std::string on_drive = path_under(drive.root, forward_slashes(*rest));
            if (known(on_drive)) return on_drive;
        }
        return home_location(path);
    }

  private:
    std::string volumes_;
    std::unordered_map<char, std::string> letters_;  // the first drive seen using each letter
};

// --- Reading files ------------------------------------------------------------------------------

std::optional<std::string> read_file(const fs::path& path, const InputLimit& limit,
                                     const HeadCheck& check, const ScanContext& context) {
    FileError error;
    auto bytes = read_library_file(path, limit, check, &error);
    if (!bytes) context.unreadable_file(kSource, path, error.text());
    return bytes;
}

// The files of `folder` whose names end in one of `extensions` and the folders below it (not
// following links), each folder's entries sorted by name; `skip` is left out.
struct Listed {
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
};

Listed list_folder(const fs::path& folder) {
    Listed out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (const fs::directory_entry& e : it) {
        std::error_code type_ec;
        if (e.is_symlink(type_ec)) {
            // A list may be a link to a file kept elsewhere; a link to a folder is not walked.
            if (!e.is_directory(type_ec)) out.files.push_back(e.path());
        } else if (e.is_directory(type_ec)) {
            out.folders.push_back(e.path());
        } else {
            out.files.push_back(e.path());
        }
    }
    std::sort(out.files.begin(), out.files.end());
    std::sort(out.folders.begin(), out.folders.end());
    return out;
}

bool has_extension(const fs::path& p, std::string_view ext) {
    const std::string e = p.extension().string();
    return ascii_iequals(e, ext);
}

// --- The scan -----------------------------------------------------------------------------------

// A list found, before its members are joined to the tracks.
struct ListFile {
    fs::path path;
    std::string name;
};

class Scan {
  public:
    explicit Scan(const ScanContext& context)
        : context_(context), places_(context), builder_(kResultShape, context.anonymize) {}

    ScanResult run(const fs::path& home) {
        read_history(home);
        const fs::path home_database = home / locations::kVirtualDjDatabase;
        std::vector<std::pair<fs::path, std::uint64_t>> databases;
        const std::vector<Drive> drives = find_drives();

        // The home database: one that cannot be read at all leaves the source unreadable.
        FileError error;
        auto bytes = read_library_file(home_database, input_limits::kVirtualDjDatabase,
                                       &xml_head_problem, &error);
        if (!bytes && platform::access_refused(error.error_number))
            return access_refused_result(context_, kSource, home_database);
        std::string why;
        if (!bytes) why = error.text();
        std::vector<std::optional<std::string>> drive_bytes;
        std::uint64_t total = bytes ? bytes->size() : 0;
        for (const Drive& d : drives) {
            const fs::path file = d.folder / locations::kVirtualDjDatabase;
            FileError drive_error;
            drive_bytes.push_back(read_library_file(file, input_limits::kVirtualDjDatabase,
                                                    &xml_head_problem, &drive_error));
            if (drive_bytes.back()) {
                total += drive_bytes.back()->size();
            } else if (platform::access_refused(drive_error.error_number)) {
                tell_refused_library(context_, kSource, file);
            } else {
                context_.unreadable_file(kSource, file, drive_error.text());
            }
        }
        total_bytes_ = std::max<std::uint64_t>(total, 1);
        seen_.reserve(static_cast<std::size_t>(total / 700));  // about 700 bytes a Song
        if (bytes) {
            const DatabaseReading reading =
                read_songs(*bytes, home_database,
                           [this](std::string_view p) { return places_.home_location(p); });
            if (!reading.unreadable.empty())
                why = FileError{reading.unreadable, home_database, FileError::Kind::Refused}.text();
        }
        if (!why.empty()) {
            const std::string shown = context_.shown_text(why);
            if (context_.report != nullptr) {
                context_.report->unreadable_library(kSource,
                                                    "base database.xml illisible (" + shown + ")");
            }
            return error_result("Base VirtualDJ illisible : " + shown);
        }
        bytes.reset();

        for (std::size_t i = 0; i < drives.size(); ++i) {
            if (!drive_bytes[i]) continue;
            const Drive& d = drives[i];
            const fs::path file = d.folder / locations::kVirtualDjDatabase;
            const DatabaseReading reading =
                read_songs(*drive_bytes[i], file,
                           [this, &d](std::string_view p) { return places_.drive_location(d, p); });
            if (!reading.unreadable.empty()) {
                context_.unreadable_file(
                    kSource, file,
                    FileError{reading.unreadable, file, FileError::Kind::Refused}.text());
            }
            drive_bytes[i].reset();
        }

        read_home_lists(home);
        for (const Drive& d : drives)
            read_lists_of(d.folder, &d);
        add_sessions();
        return builder_.finish();
    }

  private:
    // --- History ---

    struct Session {
        std::string file_name;
        std::string stem;
        std::vector<HistoryPlay> plays;
    };

    void find_history_files(const fs::path& folder, int depth, std::vector<fs::path>& out) {
        if (depth > kMaxFolderDepth) {
            context_.skipped(kSource, "folders too deep to be walked",
                             context_.shown_path(folder.string()));
            return;
        }
        Listed listed = list_folder(folder);
        for (fs::path& f : listed.files) {
            if (has_extension(f, ".m3u")) out.push_back(std::move(f));
        }
        for (const fs::path& sub : listed.folders)
            find_history_files(sub, depth + 1, out);
    }

    void read_history(const fs::path& home) {
        std::vector<fs::path> files;
        find_history_files(home / "History", 0, files);
        // File-name order (the names are dates), whatever folder a year was moved to.
        std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
            return a.filename() < b.filename();
        });
        for (const fs::path& f : files) {
            auto bytes = read_file(f, input_limits::kVirtualDjHistory, {}, context_);
            if (!bytes) continue;
            Session s{f.filename().string(), f.stem().string(), read_history_lines(*bytes)};
            for (const HistoryPlay& p : s.plays) {
                if (p.title && p.artist) continue;
                if (has_drive_letter(p.path)) {
                    wanted_letters_.emplace(letter_key(p.path), Names{});
                } else {
                    wanted_.emplace(track_id_of(places_.home_location(p.path)).bits, Names{});
                }
            }
            if (!s.plays.empty()) sessions_.push_back(std::move(s));
        }
    }

    static std::vector<HistoryPlay> read_history_lines(std::string_view bytes) {
        return virtualdj::read_history(bytes);
    }

    void add_sessions() {
        std::int64_t untimed = 0;
        for (Session& s : sessions_) {
            JsonValue::Array entries;
            entries.reserve(s.plays.size());
            std::optional<std::int64_t> first_time;
            for (HistoryPlay& p : s.plays) {
                const std::string location = places_.home_location(p.path);
                const Names* names = nullptr;
                if (!p.title || !p.artist) {
                    if (has_drive_letter(p.path)) {
                        const auto it = wanted_letters_.find(letter_key(p.path));
                        if (it != wanted_letters_.end() && it->second.found) names = &it->second;
                    }
                    if (names == nullptr) {
                        const auto it = wanted_.find(track_id_of(location).bits);
                        if (it != wanted_.end() && it->second.found) names = &it->second;
                    }
                }
                JsonValue title = p.title ? JsonValue(std::move(*p.title))
                                  : names ? names->title
                                          : JsonValue();
                JsonValue artist = p.artist ? JsonValue(std::move(*p.artist))
                                   : names  ? names->artist
                                            : JsonValue();
                if (!p.played_at) ++untimed;
                if (!first_time && p.played_at) first_time = p.played_at;
                const auto position = static_cast<std::int64_t>(entries.size());
                entries.push_back(builder_.session_entry(location, std::nullopt, std::move(title),
                                                         std::move(artist), p.played_at.value_or(0),
                                                         position));
            }
            // The day of the first play, in UTC; a file whose plays carry no time goes by its name.
            std::string date = first_time ? utc_date_text(*first_time) : s.stem;
            builder_.add_session(std::move(s.file_name), std::move(date), std::move(entries));
        }
        for (std::int64_t i = 0; i < untimed; ++i)
            context_.skipped(kSource, "history plays without a time (played_at 0)");
        sessions_.clear();
    }

    // --- Databases ---

    // The drives holding a VirtualDJ database; a drive whose VirtualDJ folder the system refused
    // to show is told to the report and passed over.
    std::vector<Drive> find_drives() const {
        std::vector<Drive> drives;
        std::error_code ec;
        fs::directory_iterator it(context_.volumes, ec);
        if (ec) return drives;
        for (const fs::directory_entry& e : it) {
            std::error_code type_ec;
            if (e.is_symlink(type_ec) || !e.is_directory(type_ec)) continue;
            const fs::path folder = e.path() / locations::kVirtualDjDriveFolder;
            const fs::path database = folder / locations::kVirtualDjDatabase;
            std::error_code exists_ec;
            if (!fs::exists(database, exists_ec) && !fs::is_symlink(database, type_ec)) {
                if (platform::access_refused(exists_ec))
                    tell_refused_library(context_, kSource, database);
                continue;
            }
            drives.push_back({e.path().filename().string(), e.path().string(), folder});
        }
        std::sort(drives.begin(), drives.end(),
                  [](const Drive& a, const Drive& b) { return a.name < b.name; });
        return drives;
    }

    template <class Locate>
    DatabaseReading read_songs(std::string_view bytes, const fs::path& file, const Locate& locate) {
        std::int64_t no_path = 0;
        const std::uint64_t base = done_bytes_;
        const DatabaseReading reading = read_database(bytes, [&](Song&& song) {
            if (song.file_path.empty()) {
                ++no_path;
                return;
            }
            done_bytes_ = base + song.offset;
            const std::string location = locate(song.file_path);
            const TrackId id = track_id_of(location);
            if (!seen_.try_emplace(id, seen_.size()).second) return;
            Names* names = nullptr;
            if (!wanted_.empty()) {
                const auto it = wanted_.find(id.bits);
                if (it != wanted_.end()) names = &it->second;
            }
            if (names == nullptr && !wanted_letters_.empty() && has_drive_letter(song.file_path)) {
                const auto it = wanted_letters_.find(letter_key(song.file_path));
                if (it != wanted_letters_.end()) names = &it->second;
            }
            if (names != nullptr && !names->found)
                *names = {song.record.title, song.record.artist, true};
            builder_.add_track(std::move(song.record), id, location);
            if (context_.progress && builder_.track_count() % kProgressStride == 0) {
                context_.progress(
                    static_cast<std::int64_t>(std::min(done_bytes_, total_bytes_ - 1)),
                    static_cast<std::int64_t>(total_bytes_));
            }
        });
        done_bytes_ = base + bytes.size();
        const std::string shown = context_.shown_path(file.string());
        for (std::int64_t i = 0; i < no_path; ++i)
            context_.skipped(kSource, "Songs without a FilePath", shown);
        if (!reading.damage.empty() && reading.unreadable.empty()) {
            std::string example = shown + ": " + reading.damage;
            if (reading.lost > 0)
                example += "; " + std::to_string(reading.lost) + " Song(s) left out";
            context_.skipped(kSource, "databases read up to damage (being rewritten by VirtualDJ?)",
                             example);
        }
        return reading;
    }

    // --- Lists ---

    void read_home_lists(const fs::path& home) {
        // VirtualDJ 2024 onwards, in the order MyLists/order gives.
        std::vector<std::string> order;
        const fs::path order_file = home / "MyLists" / "order";
        std::error_code ec;
        if (fs::exists(order_file, ec)) {
            if (auto bytes = read_file(order_file, input_limits::kVirtualDjOrder, {}, context_))
                order = read_order(*bytes);
        }
        std::vector<ListFile> lists;
        find_folder_lists(home / "MyLists", 0, order, {}, lists);
        // Earlier versions: Playlists/ (m3u and virtual folders), then Folders/ outside its
        // filters.
        find_folder_lists(home / "Playlists", kMaxFolderDepth, {}, {}, lists);
        find_folder_lists(home / "Folders", 0, {}, home / "Folders" / "Filters", lists);
        add_lists(lists, nullptr);
    }

    void read_lists_of(const fs::path& folder, const Drive* drive) {
        std::vector<std::string> order;
        const fs::path order_file = folder / "MyLists" / "order";
        std::error_code ec;
        if (fs::exists(order_file, ec)) {
            if (auto bytes = read_file(order_file, input_limits::kVirtualDjOrder, {}, context_))
                order = read_order(*bytes);
        }
        std::vector<ListFile> lists;
        find_folder_lists(folder / "MyLists", 0, order, {}, lists);
        find_folder_lists(folder / "Playlists", kMaxFolderDepth, {}, {}, lists);
        find_folder_lists(folder / "Folders", 0, {}, folder / "Folders" / "Filters", lists);
        add_lists(lists, drive);
    }

    // The lists of `folder` (then of its sub-folders, each at its place among the lists), the
    // entries named in `order` first, in that order, then the others by name. Filter folders are
    // counted and left out.
    void find_folder_lists(const fs::path& folder, int depth, const std::vector<std::string>& order,
                           const fs::path& filters, std::vector<ListFile>& out) {
        if (folder == filters) {
            Listed listed = list_folder(folder);
            for (const fs::path& f : listed.files) {
                if (has_extension(f, ".vdjfolder"))
                    context_.skipped(kSource, "filter folders (a rule, no members)",
                                     context_.shown_path(f.string()));
            }
            return;
        }
        Listed listed = list_folder(folder);
        struct Item {
            fs::path path;
            std::string name;
            bool folder;
        };
        std::vector<Item> items;
        for (fs::path& f : listed.files) {
            const bool m3u = has_extension(f, ".m3u");
            if (!m3u && !has_extension(f, ".vdjfolder")) continue;
            std::string name = f.stem().string();
            items.push_back({std::move(f), std::move(name), false});
        }
        if (depth < kMaxFolderDepth) {
            for (fs::path& sub : listed.folders) {
                std::string name = sub.filename().string();
                items.push_back({std::move(sub), std::move(name), true});
            }
        }
        const auto rank = [&](const Item& item) {
            const auto it = std::find(order.begin(), order.end(), item.name);
            if (it != order.end()) return it - order.begin();
            const std::string file = item.path.filename().string();
            const auto by_file = std::find(order.begin(), order.end(), file);
            return by_file != order.end() ? by_file - order.begin()
                                          : static_cast<std::ptrdiff_t>(order.size());
        };
        std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
            const auto ra = rank(a), rb = rank(b);
            if (ra != rb) return ra < rb;
            return a.name < b.name;
        });
        for (Item& item : items) {
            if (item.folder) {
                find_folder_lists(item.path, depth + 1, {}, filters, out);
            } else {
                out.push_back({std::move(item.path), std::move(item.name)});
            }
        }
    }

    void add_lists(const std::vector<ListFile>& lists, const Drive* drive) {
        const auto known = [this](const std::string& location) {
            return seen_.contains(track_id_of(location));
        };
        for (const ListFile& list : lists) {
            std::vector<std::string> paths;
            if (has_extension(list.path, ".m3u")) {
                auto bytes = read_file(list.path, input_limits::kVirtualDjList, {}, context_);
                if (!bytes) continue;
                paths = read_m3u_paths(*bytes);
            } else {
                auto bytes =
                    read_file(list.path, input_limits::kVirtualDjList, &xml_head_problem, context_);
                if (!bytes) continue;
                std::string why;
                auto folder = read_vdjfolder(*bytes, &why);
                if (!folder) {
                    context_.unreadable_file(kSource, list.path, why);
                    continue;
                }
                if (folder->filter) {
                    context_.skipped(kSource, "filter folders (a rule, no members)",
                                     context_.shown_path(list.path.string()));
                    continue;
                }
                paths = std::move(folder->paths);
            }
            JsonValue::Array ids;
            ids.reserve(paths.size());
            for (const std::string& p : paths) {
                const std::string location = drive != nullptr
                                                 ? places_.drive_list_location(*drive, p, known)
                                                 : places_.home_location(p);
                ids.emplace_back(hash_path(location));
            }
            builder_.add_playlist(list.name, std::move(ids));
        }
    }

    // Title and artist of a song some history play names without them.
    struct Names {
        JsonValue title, artist;
        bool found = false;
    };

    const ScanContext& context_;
    Places places_;
    ResultBuilder builder_;
    TrackIndex seen_;  // the tracks' ids: a location seen twice appears once
    // The songs whose names history plays need, by id and by drive-letter path.
    std::unordered_map<std::uint64_t, Names> wanted_;
    std::unordered_map<std::string, Names> wanted_letters_;
    std::vector<Session> sessions_;
    std::uint64_t done_bytes_ = 0, total_bytes_ = 1;
};

// The home folder: of the two places, the one holding a database.xml, the one that changed last
// when both do (the report names the other). A place the system refused to show is passed over
// for the other; when it is the only one that may hold a database, `refused` names its database.
std::optional<fs::path> find_home(const ScanContext& context, std::optional<fs::path>& refused) {
    struct Found {
        fs::path folder;
        std::int64_t changed_ns = 0;
    };
    std::vector<Found> found;
    for (std::string_view place : locations::kVirtualDjHomes) {
        const fs::path folder = context.home / place;
        const fs::path database = folder / locations::kVirtualDjDatabase;
        struct stat st {};
        if (::stat(database.c_str(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT || err == ENOTDIR || err == ELOOP) continue;
            if (platform::access_refused(err)) {
                if (!refused) refused = database;
                continue;
            }
            // There, but the system would not say more: the reading tells why.
        }
        found.push_back({folder, platform::modified_ns(st)});
    }
    if (found.empty()) return std::nullopt;
    if (refused) {
        context.note(kSource, "a VirtualDJ home folder refused by the system, not read: " +
                                  context.shown_text(refused->parent_path().string()));
    }
    if (found.size() == 1) return found[0].folder;
    const std::size_t chosen = found[1].changed_ns > found[0].changed_ns ? 1 : 0;
    const fs::path& other = found[1 - chosen].folder;
    context.note(kSource, "two VirtualDJ home folders; read the one changed last, not " +
                              context.shown_text(other.string()));
    return found[chosen].folder;
}

}  // namespace

ScanResult scan(const ScanContext& context) {
    std::optional<fs::path> refused;
    const auto home = find_home(context, refused);
    if (!home && refused) return access_refused_result(context, kSource, *refused);
    if (!home) return not_available_result();
    Scan scan(context);
    return scan.run(*home);
}

}  // namespace vorlo::virtualdj
