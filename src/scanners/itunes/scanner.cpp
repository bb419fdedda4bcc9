// The iTunes / Apple Music scanner: finds the library export (a property list), reads its tracks
// and user playlists, or says that an export is needed when only the Music library is there.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/float_text.h"
#include "core/locations.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/source_result.h"
#include "core/text.h"
#include "core/track_id.h"
#include "core/track_record.h"
#include "core/xml_head.h"
#include "platform/platform.h"
#include "scanners/itunes/itunes.h"
#include "scanners/itunes/itunes_internal.h"
#include "scanners/itunes/streamed_plist.h"

namespace vorlo::itunes {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kProgressStride = 200;
constexpr std::size_t kMarkerWindow = 200;
constexpr std::string_view kFileScheme = "file://";
constexpr std::string_view kSource = "itunes";

// ---------------------------------------------------------------------------------------------
// Finding the export

// The names of `folder`'s entries that end in ".xml"; none when it cannot be listed (`refused`
// then tells whether the system refused).
std::vector<std::string> xml_names_in(const fs::path& folder, bool& refused) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    refused = dir == nullptr && platform::access_refused(errno);
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (name.size() >= 4 && name.substr(name.size() - 4) == ".xml") names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());  // byte order of UTF-8 is code-point order
    return names;
}

// The first bytes of a file, or nothing when it is not a regular file or can't be read.
std::optional<std::string> first_bytes(const fs::path& path, std::size_t count) {
    const std::optional<OpenFile> file = open_regular_file(path);
    if (!file) return std::nullopt;
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(file->fd(), out.data() + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// A library export is a property list: binary ("bplist") or XML.
std::optional<std::string> library_head_problem(std::string_view head, std::uint64_t size) {
    if (head.starts_with("bplist")) return std::nullopt;
    return xml_head_problem(head, size);
}

bool has_library_marker(std::string_view head) {
    return head.find("iTunes") != std::string_view::npos ||
           head.find("Tracks") != std::string_view::npos ||
           head.find("plist") != std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------
// Reading the document

[[noreturn]] void shape_failure(const std::string& what) {
    throw ScanFailure("Bibliothèque iTunes/Apple Music illisible : " + what);
}

std::string track_label(const std::string& key) {
    return "la piste « " + decode_utf8_lossy(key) + " »";
}

// Decimal text of an integer value.
std::string integer_text(const JsonValue& v) {
    return v.is_integer() ? std::to_string(v.as_integer()) : v.as_big_integer().digits;
}

double integer_as_double(const JsonValue& v) {
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return std::strtod(v.as_big_integer().digits.c_str(), nullptr);
}

// A float as text: the shortest digits that read back the same, ".0" on whole numbers.
std::string float_text(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    std::string out;
    append_shortest(d, out);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// "Year" written as text.
JsonValue year_text(const PlistNode& v) {
    switch (v.kind()) {
        case PlistKind::Integer:
        case PlistKind::Uid:
            return JsonValue(integer_text(v.integer()));
        case PlistKind::Real:
            return JsonValue(float_text(v.real()));
        case PlistKind::Boolean:
            return JsonValue(v.boolean() ? "true" : "false");
        case PlistKind::String:
        case PlistKind::Date:
        case PlistKind::Data:
            return JsonValue(v.text());
        default:
            return JsonValue();
    }
}

// A name value: null when absent or empty, otherwise the value as it is.
JsonValue name_value(const std::optional<PlistNode>& v) {
    if (!v || v->is_falsy()) return JsonValue();
    if (v->is(PlistKind::String)) return JsonValue(v->text());
    return v->to_json();
}

// "Total Time" in milliseconds to seconds, rounded to 2 decimals; null when that gives 0.
JsonValue duration_value(const std::optional<PlistNode>& v, const std::string& key) {
    if (!v) return JsonValue();
    double seconds = 0;
    switch (v->kind()) {
        case PlistKind::Integer: {
            const JsonValue i = v->integer();
            if (i.is_integer() && std::llabs(i.as_integer()) <= (std::int64_t{1} << 53)) {
                return duration_of_milliseconds(i.as_integer());
            } else {
                seconds =
                    static_cast<double>(static_cast<long double>(integer_as_double(i)) / 1000.0L);
            }
            break;
        }
        case PlistKind::Real:
            seconds = v->real() / 1000.0;
            break;
        default:
            shape_failure("« Total Time » de " + track_label(key) + " n'est pas un nombre (" +
                          std::string(plist_kind_name(v->kind())) + ")");
    }
    const double rounded = round2(seconds);
    if (rounded == 0.0) return JsonValue();
    return JsonValue(rounded);
}

// "Rating" 0..100 to 0..5: divided by 20, rounded down; 0 when absent.
JsonValue rating_value(const std::optional<PlistNode>& v, const std::string& key) {
    if (!v) return JsonValue(0);
    switch (v->kind()) {
        case PlistKind::Integer: {
            const JsonValue i = v->integer();
            if (i.is_integer()) return JsonValue(stars_of_rating(i.as_integer()));
            if (auto q = truncate_to_integer(std::floor(integer_as_double(i) / 20.0))) return *q;
            break;
        }
        case PlistKind::Real:
            if (auto q = truncate_to_integer(std::floor(v->real() / 20.0))) return *q;
            shape_failure("« Rating » de " + track_label(key) + " n'est pas un nombre fini");
        default:
            break;
    }
    shape_failure("« Rating » de " + track_label(key) + " n'est pas un nombre (" +
                  std::string(plist_kind_name(v->kind())) + ")");
}

// The sum of the tracks' play counts: an integer, or a float once a count is a real number.
class PlaysTotal {
  public:
    void add(const JsonValue& plays, const std::string& key) {
        if (plays.is_integer()) {
            add_whole(plays.as_integer());
        } else if (plays.is_big_integer()) {
            const std::string& digits = plays.as_big_integer().digits;
            if (digits.size() > 36)
                shape_failure("« Play Count » de " + track_label(key) + " trop grand");
            Wide w = 0;
            const bool negative = digits[0] == '-';
            for (std::size_t k = negative ? 1 : 0; k < digits.size(); ++k)
                w = w * 10 + (digits[k] - '0');
            whole_ += negative ? -w : w;
        } else if (plays.is_float()) {
            has_real_ = true;
            real_ += plays.as_float();
        } else {
            shape_failure("« Play Count » de " + track_label(key) + " n'est pas un nombre");
        }
    }

    JsonValue value() const {
        if (has_real_) return JsonValue(static_cast<double>(whole_) + real_);
        if (whole_ >= INT64_MIN && whole_ <= INT64_MAX) {
            return JsonValue(static_cast<std::int64_t>(whole_));
        }
        Wide w = whole_ < 0 ? -whole_ : whole_;
        std::string digits;
        while (w > 0) {
            digits.push_back(static_cast<char>('0' + static_cast<int>(w % 10)));
            w /= 10;
        }
        if (whole_ < 0) digits.push_back('-');
        std::reverse(digits.begin(), digits.end());
        return JsonValue(BigInteger{digits});
    }

  private:
    __extension__ using Wide = __int128;
    void add_whole(std::int64_t v) { whole_ += v; }
    Wide whole_ = 0;
    double real_ = 0;
    bool has_real_ = false;
};

// The values of a track dictionary that the record uses (the last one of a key given twice).
struct TrackFields {
    std::optional<PlistNode> location, name, artist, album, genre, year, bpm, total_time, plays,
        rating;

    explicit TrackFields(const PlistNode& track) {
        auto cursor = track.entries();
        std::string key;
        PlistNode value;
        while (cursor.next(key, value)) {
            if (std::optional<PlistNode>* slot = slot_for(key)) *slot = value;
        }
    }

  private:
    std::optional<PlistNode>* slot_for(std::string_view key) {
        switch (key.size()) {
            case 3:
                if (key == "BPM") return &bpm;
                break;
            case 4:
                if (key == "Name") return &name;
                if (key == "Year") return &year;
                break;
            case 5:
                if (key == "Album") return &album;
                if (key == "Genre") return &genre;
                break;
            case 6:
                if (key == "Artist") return &artist;
                if (key == "Rating") return &rating;
                break;
            case 8:
                if (key == "Location") return &location;
                break;
            case 10:
                if (key == "Total Time") return &total_time;
                if (key == "Play Count") return &plays;
                break;
            default:
                break;
        }
        return nullptr;
    }
};

TrackRecord track_record(const TrackFields& f, const std::string& key, PlaysTotal& total) {
    JsonValue plays = f.plays ? f.plays->to_json() : JsonValue(0);
    total.add(plays, key);
    return {
        .title = name_value(f.name),
        .artist = name_value(f.artist),
        .album = name_value(f.album),
        .genre = name_value(f.genre),
        .year = f.year ? year_text(*f.year) : JsonValue(),
        .bpm = name_value(f.bpm),
        .duration = duration_value(f.total_time, key),
        .plays = std::move(plays),
        .rating = rating_value(f.rating, key),
    };
}

// The text a playlist item's "Track ID" names among the keys of "Tracks"; nothing when it is
// absent or of a kind that can't name one.
std::optional<std::string> item_track_key(const PlistNode& item) {
    const auto id = item.find("Track ID");
    if (!id) return std::string();
    switch (id->kind()) {
        case PlistKind::Integer:
            return integer_text(id->integer());
        case PlistKind::String:
            return id->text();
        default:
            return std::nullopt;
    }
}

// Builds the library-read result: the tracks, entry by entry in document order, then the
// playlists and the result itself.
class LibraryBuilder {
  public:
    LibraryBuilder(const ScanContext& context, std::size_t entries)
        : context_(context),
          total_(static_cast<std::int64_t>(entries)),
          out_(kResultShape, context.anonymize) {
        out_.reserve_tracks(entries);
        file_ids_.reserve(entries);
    }

    // The entry of "Tracks" at index i. Keys are unique.
    void add(const std::string& key, const PlistNode& track, std::int64_t i) {
        if (!track.is(PlistKind::Dict)) {
            shape_failure(track_label(key) + " n'est pas un dictionnaire (" +
                          std::string(plist_kind_name(track.kind())) + ")");
        }
        const TrackFields fields(track);
        std::string location;
        if (fields.location) {
            if (!fields.location->is(PlistKind::String)) {
                shape_failure("« Location » de " + track_label(key) + " n'est pas un texte (" +
                              std::string(plist_kind_name(fields.location->kind())) + ")");
            }
            location = fields.location->text();
        }
        // A file:// location is shown as the text after the scheme, decoded; its id is that of
        // the file's path (file://localhost/… and file:///… name the same file). Any other
        // location is shown and identified as it is.
        const bool is_file = location.compare(0, kFileScheme.size(), kFileScheme) == 0;
        std::string shown =
            is_file ? percent_decode(std::string_view(location).substr(kFileScheme.size()))
                    : location;
        const std::string path = is_file ? path_of_file_url(location) : std::move(location);
        if (out_.file_name(shown).empty()) {
            // Playlist items refer to a file:// location, listed or not.
            if (is_file) file_ids_.emplace(key, out_.id_of(path));
            left_out_.skipped(kSource,
                              fields.location ? "entries whose location names no file"
                                              : "entries without a location",
                              "track " + decode_utf8_lossy(key));
            return;
        }
        const std::string& id = out_.add_track(track_record(fields, key, plays_), path, shown);
        if (is_file) file_ids_.emplace(key, id);
        report_progress(context_.progress, i, total_, kProgressStride);
    }

    // A playlist as the export gives it, before its items are matched with the tracks.
    struct ListedPlaylist {
        JsonValue name;
        std::vector<std::string> track_keys;  // the "Tracks" keys its items name, in order
    };

    // The playlists of "Playlists" that count (not the library's own, not the built-in ones),
    // read apart from the tracks, so that the document holding them may go before the tracks are
    // read.
    static std::vector<ListedPlaylist> listed_playlists(
        const std::optional<PlistNode>& playlists_node) {
        std::vector<ListedPlaylist> lists;
        if (!playlists_node) return lists;
        if (!playlists_node->is(PlistKind::Array)) {
            shape_failure("« Playlists » n'est pas une liste (" +
                          std::string(plist_kind_name(playlists_node->kind())) + ")");
        }
        auto cursor = playlists_node->elements();
        PlistNode playlist;
        while (cursor.next(playlist)) {
            if (!playlist.is(PlistKind::Dict)) {
                shape_failure("une playlist n'est pas un dictionnaire (" +
                              std::string(plist_kind_name(playlist.kind())) + ")");
            }
            const auto master = playlist.find("Master");
            const auto kind = playlist.find("Distinguished Kind");
            if ((master && !master->is_falsy()) || (kind && !kind->is_falsy())) continue;
            const auto name = playlist.find("Name");
            ListedPlaylist listed{name ? name->to_json() : JsonValue(""), {}};
            if (const auto items = playlist.find("Playlist Items")) {
                if (!items->is(PlistKind::Array)) {
                    shape_failure("« Playlist Items » n'est pas une liste (" +
                                  std::string(plist_kind_name(items->kind())) + ")");
                }
                auto item_cursor = items->elements();
                PlistNode item;
                while (item_cursor.next(item)) {
                    if (!item.is(PlistKind::Dict)) {
                        shape_failure("un élément de playlist n'est pas un dictionnaire (" +
                                      std::string(plist_kind_name(item.kind())) + ")");
                    }
                    if (auto key = item_track_key(item))
                        listed.track_keys.push_back(std::move(*key));
                }
            }
            if (!listed.track_keys.empty()) lists.push_back(std::move(listed));
        }
        return lists;
    }

    // The playlists' records, their items matched with the tracks added.
    void add_playlists(std::vector<ListedPlaylist>&& lists) {
        for (ListedPlaylist& listed : lists) {
            JsonValue::Array track_ids;
            for (const std::string& key : listed.track_keys) {
                const auto found = file_ids_.find(key);
                if (found != file_ids_.end()) track_ids.emplace_back(found->second);
            }
            listed.track_keys = {};
            if (track_ids.empty()) continue;
            out_.add_playlist(std::move(listed.name), std::move(track_ids));
        }
    }

    void add_playlists(const std::optional<PlistNode>& playlists_node) {
        add_playlists(listed_playlists(playlists_node));
    }

    // The library keeps no sessions; its total_plays are its tracks' play counts.
    ScanResult result() && {
        if (context_.report != nullptr) context_.report->merge(left_out_);
        out_.set_total_plays(plays_.value());
        return out_.finish();
    }

  private:
    const ScanContext& context_;
    std::int64_t total_;
    // Entries left out of the tracks, told when the result is made: a read a batch at a time
    // that turns out wrong starts again over the whole document, and only the read that gives
    // the result tells the report.
    RunReport left_out_;
    ResultBuilder out_;
    PlaysTotal plays_;
    std::unordered_map<std::string, std::string> file_ids_;  // "Tracks" key -> identifier
};

// The top level of a library: a dictionary, whose "Tracks" is a dictionary when present.
struct LibraryTop {
    std::optional<PlistNode> tracks;
    std::optional<PlistNode> playlists;
};

LibraryTop library_top(const PlistDocument& document) {
    const std::optional<PlistNode> root = document.root();
    if (!root) shape_failure("le document ne contient aucune valeur");
    if (!root->is(PlistKind::Dict)) {
        shape_failure("le document n'est pas un dictionnaire (" +
                      std::string(plist_kind_name(root->kind())) + ")");
    }
    LibraryTop top{root->find("Tracks"), root->find("Playlists")};
    if (top.tracks && !top.tracks->is(PlistKind::Dict)) {
        shape_failure("« Tracks » n'est pas un dictionnaire (" +
                      std::string(plist_kind_name(top.tracks->kind())) + ")");
    }
    return top;
}

// The library read with its "Tracks" a batch at a time; nothing when a batch turns out unreadable.
std::optional<ScanResult> scan_streamed(StreamedPlist& plist, const ScanContext& context) {
    // The tracks a batch at a time (each batch's bytes may be handed back once read), then the
    // rest of the document, whose playlists' items are tens of megabytes once parsed in a large
    // export, read only then and let go before the playlists' records are made.
    LibraryBuilder builder(context, plist.entry_count());
    std::int64_t i = 0;
    const Result<void> read = plist.for_each_entry(
        [&](const std::string& key, const PlistNode& track) { builder.add(key, track, i++); });
    if (!read) return std::nullopt;
    PlistDocument* rest = plist.rest();
    if (rest == nullptr) return std::nullopt;
    auto playlists = LibraryBuilder::listed_playlists(library_top(*rest).playlists);
    plist.drop_rest();
    builder.add_playlists(std::move(playlists));
    return std::move(builder).result();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

JsonValue duration_of_milliseconds(std::int64_t ms) {
    const double rounded = round2(static_cast<double>(ms) / 1000.0);
    if (rounded == 0.0) return JsonValue();
    return JsonValue(rounded);
}

std::int64_t stars_of_rating(std::int64_t rating) {
    std::int64_t q = rating / 20;
    if (rating % 20 != 0 && rating < 0) --q;  // floor, not truncation
    return q;
}

namespace {

// Whether something exists at the path, as path_exists; a refusal is told in `refused` (absence
// then) when asked for, else thrown as any other failure.
bool path_exists(const fs::path& path, std::optional<fs::path>* refused) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == EBADF) return false;
    if (refused == nullptr || !platform::access_refused(err))
        throw ScanFailure(errno_text(err, path));
    if (!*refused) *refused = path;
    return false;
}

}  // namespace

bool path_exists(const fs::path& path) {
    return path_exists(path, nullptr);
}

std::optional<fs::path> find_xml(const fs::path& home, std::optional<fs::path>* refused) {
    for (std::string_view candidate : locations::kItunesXmlCandidates) {
        fs::path path = home / candidate;
        if (path_exists(path, refused)) return path;
    }
    for (std::string_view folder : locations::kItunesExportFolders) {
        const fs::path dir = home / folder;
        bool listing_refused = false;
        const std::vector<std::string> names = xml_names_in(dir, listing_refused);
        if (listing_refused && refused != nullptr && !*refused) *refused = dir;
        for (const std::string& name : names) {
            fs::path path = dir / name;
            const auto head = first_bytes(path, kMarkerWindow);
            if (head && has_library_marker(*head)) return path;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_music_library(const fs::path& home) {
    for (std::string_view place : locations::kMusicLibraryPackages) {
        fs::path path = home / place;
        if (path_exists(path)) return path;
    }
    return std::nullopt;
}

std::vector<fs::path> music_app_paths(const ScanContext& context) {
    std::vector<fs::path> paths;
    for (const fs::path& folder : context.applications)
        paths.push_back(folder / locations::kMusicApp);
    return paths;
}

const std::string& needs_export_message() {
    static const std::string message =
        "Apple Music détecté mais aucun fichier XML trouvé.\n"
        "Dans Music.app : Fichier \u2192 Bibliothèque \u2192 Exporter la bibliothèque\n"
        "\u2192 Sauvegarde le fichier XML dans ton dossier Music\n"
        "\u2192 Puis relance le scan.";
    return message;
}

const std::optional<fs::path>& music_library(const fs::path& home) {
    static std::mutex mutex;
    static std::map<fs::path, std::optional<fs::path>> answers;  // nodes stay where they are
    const std::lock_guard<std::mutex> lock(mutex);
    const auto [at, first_call] = answers.try_emplace(home);
    if (first_call) {
        try {
            at->second = find_music_library(home);
        } catch (...) {
            answers.erase(at);  // no answer kept: the next call looks again
            throw;
        }
    }
    return at->second;
}

ScanResult scan_document(PlistDocument& document, const ScanContext& context) {
    const LibraryTop top = library_top(document);
    // The entries of "Tracks" in document order; a key given twice keeps its first place and
    // takes its last value.
    std::vector<std::pair<std::string, PlistNode>> entries;
    if (top.tracks) {
        std::unordered_map<std::string, std::size_t> by_key;
        auto cursor = top.tracks->entries();
        std::string key;
        PlistNode value;
        while (cursor.next(key, value)) {
            const auto [at, inserted] = by_key.try_emplace(key, entries.size());
            if (inserted) {
                entries.emplace_back(key, value);
            } else {
                entries[at->second].second = value;
            }
        }
    }
    LibraryBuilder builder(context, entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        builder.add(entries[i].first, entries[i].second, static_cast<std::int64_t>(i));
        // The track's part of the document is no longer needed.
        document.release_entry(entries[i].second);
    }
    builder.add_playlists(top.playlists);
    return std::move(builder).result();
}

namespace {

// The whole document read at once: the error result when it can't be read.
ScanResult scan_whole(std::string bytes, const ScanContext& context) {
    Result<PlistDocument> document = PlistDocument::open(std::move(bytes));
    if (!document) {
        return error_result(document.error().message);
    }
    return scan_document(document.value(), context);
}

// The library read with its tracks a batch at a time; nothing when that road can't be taken or
// a batch or a track turns out wrong. `let_go`: the bytes of each batch are handed back once
// read (`spent` then tells whether any were).
std::optional<ScanResult> scan_in_batches(const std::string& bytes, const ScanContext& context,
                                          bool let_go, bool& spent) {
    spent = false;
    std::optional<StreamedPlist> streamed = StreamedPlist::open(bytes, "Tracks");
    if (!streamed) return std::nullopt;
    if (let_go) streamed->let_go_of_read_bytes();
    try {
        if (std::optional<ScanResult> result = scan_streamed(*streamed, context)) return result;
    } catch (const ScanFailure&) {
    } catch (const PlistTooDeep&) {
    }
    spent = streamed->let_go_of_any();
    return std::nullopt;
}

// An export file: read a batch at a time, each batch's bytes handed back once read; when the
// whole document must decide instead, it is read again from the file if need be.
ScanResult scan_export_file(std::string bytes, const fs::path& path, const ScanContext& context) {
    bool spent = false;
    if (std::optional<ScanResult> result = scan_in_batches(bytes, context, true, spent))
        return std::move(*result);
    if (spent) {
        FileError error;
        std::optional<std::string> again =
            read_library_file(path, input_limits::kItunesXml, &library_head_problem, &error);
        if (!again) return error_result(error.text());
        bytes = std::move(*again);
    }
    return scan_whole(std::move(bytes), context);
}

}  // namespace

ScanResult scan_bytes(std::string bytes, const ScanContext& context) {
    // A large export is read with its tracks a batch at a time. When that road can't be taken,
    // or a batch or a track turns out wrong, the whole document is read at once and decides:
    // an unreadable document gives the error result, a readable one the result or the failure.
    bool spent = false;
    if (std::optional<ScanResult> result = scan_in_batches(bytes, context, false, spent))
        return std::move(*result);
    return scan_whole(std::move(bytes), context);
}

namespace {

constexpr std::string_view kExportSteps =
    "Fichier \u2192 Bibliothèque \u2192 Exporter la bibliothèque\n"
    "\u2192 Sauvegarde le fichier XML dans ton dossier Music\n"
    "\u2192 Puis relance le scan.";

// The refusal of `place`, then the export as the other way.
std::string refused_message(const fs::path& place, const ScanContext& context) {
    return access_refused_message(context.shown_text(decode_utf8_lossy(place.string()))) +
           "\nOu bien, dans Music.app : " + std::string(kExportSteps);
}

// The result when the system refused `place` (the library file, or a place of the export) and
// no export could be read: the refusal, with the export as the other way; the report is told.
ScanResult refused_result(const fs::path& place, const ScanContext& context) {
    if (context.report != nullptr) {
        context.report->unreadable_library(
            kSource, access_refused_message(context.shown_text(decode_utf8_lossy(place.string()))));
    }
    return JsonValue::object(
        {{"available", true}, {"needs_export", true}, {"error", refused_message(place, context)}});
}

}  // namespace

std::string unreadable_library_file_message(const LibraryFileRead& read,
                                            const ScanContext& context) {
    if (read.refused) return refused_message(read.place, context);
    return "Bibliothèque Apple Music illisible (" + read.problem +
           ").\nDans Music.app : " + std::string(kExportSteps);
}

ScanResult scan(const ScanContext& context) {
    // The library file first: it is the live library, an export is a copy of some past day.
    std::optional<fs::path> library;
    LibraryFileRead library_file;
    try {
        library = music_library(context.home);
    } catch (const ScanFailure& e) {
        // The package's folder could not be looked at (macOS guards ~/Music/Music): told as the
        // library file's failure, and the export still looked for.
        library_file.present = true;
        library_file.refused =
            library_file_access(context.home, &library_file.place) == LibraryFileAccess::Refused;
        library_file.problem = library_file.refused ? "accès refusé" : e.what();
    }
    if (library) {
        library_file = read_library_file_road(*library / kLibraryFileName, context);
        if (library_file.result) {
            // Only told: a place of the export that can't be looked at does not undo the read.
            bool export_there = false;
            try {
                export_there = find_xml(context.home).has_value();
            } catch (const ScanFailure&) {
            }
            if (export_there) {
                context.note(kSource,
                             "XML export not used: the library file (Library.musicdb) is the "
                             "live library");
            }
            return std::move(*library_file.result);
        }
    }
    // A place of the export the system refused is passed over; when nothing is read, the first
    // refused place (the library file's first) is the result.
    std::optional<fs::path> refused;
    if (library_file.refused) refused = library_file.place;
    const std::optional<fs::path> xml_path = find_xml(context.home, &refused);
    if (library_file.present) {
        context.note(kSource, "library file not used (" + context.shown_text(library_file.problem) +
                                  "); " +
                                  (xml_path ? "read the XML export instead" : "no XML export"));
    }
    if (!xml_path) {
        // A damaged library file is told before a place of the export that was refused.
        if (refused && (library_file.refused || !library_file.present))
            return refused_result(*refused, context);
        if (library_file.present) {
            if (context.report != nullptr) {
                context.report->unreadable_library(kSource,
                                                   "bibliothèque Apple Music illisible (" +
                                                       context.shown_text(library_file.problem) +
                                                       ") et aucun export XML");
            }
            return JsonValue::object(
                {{"available", true},
                 {"needs_export", true},
                 {"error", unreadable_library_file_message(library_file, context)}});
        }
        bool app_found = false;
        for (const fs::path& app : music_app_paths(context)) {
            if (path_exists(app)) {
                app_found = true;
                break;
            }
        }
        if (library || app_found) {
            return JsonValue::object(
                {{"available", true}, {"needs_export", true}, {"error", needs_export_message()}});
        }
        return not_available_result();
    }

    FileError error;
    std::optional<std::string> bytes =
        read_library_file(*xml_path, input_limits::kItunesXml, &library_head_problem, &error);
    if (!bytes && platform::access_refused(error.error_number))
        return refused_result(refused ? *refused : *xml_path, context);
    if (!bytes) return error_result(error.text());
    return scan_export_file(std::move(*bytes), *xml_path, context);
}

}  // namespace vorlo::itunes
