#include "scanners/rekordbox/xml_export.h"

#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/locations.h"
#include "core/paths.h"
#include "core/source_result.h"
#include "core/text.h"
#include "core/track_id.h"
#include "core/xml_head.h"
#include "platform/platform.h"
#include "scanners/rekordbox/rekordbox.h"
#include "scanners/rekordbox/values.h"

namespace vorlo::rekordbox {

namespace {

// Attribute text as valid UTF-8 (bytes that do not decode become U+FFFD).
std::string attribute_text(const char* value) {
    std::string_view v(value);
    if (!find_invalid_utf8(v)) return std::string(v);
    return decode_utf8_lossy(v);
}

JsonValue attribute_or_null(const char* value) {
    if (value == nullptr) return nullptr;
    return text_or_null(std::optional<std::string>(attribute_text(value)));
}

JsonValue float_or_null(const char* value) {
    return value == nullptr ? JsonValue() : positive_float_text(value);
}

JsonValue int_or_null(const char* value) {
    return value == nullptr ? JsonValue() : safe_int_text(value);
}

// The attributes of a collection TRACK that the reader looks at; nullptr when absent. The first
// of two attributes with the same name wins, as in a lookup by name.
struct TrackAttributes {
    const char* track_id = nullptr;
    const char* location = nullptr;
    const char* name = nullptr;
    const char* artist = nullptr;
    const char* album = nullptr;
    const char* genre = nullptr;
    const char* year = nullptr;
    const char* average_bpm = nullptr;
    const char* tonality = nullptr;
    const char* total_time = nullptr;
    const char* bit_rate = nullptr;
    const char* play_count = nullptr;
    const char* rating = nullptr;
};

void keep_first(const char*& slot, const char* value) {
    if (slot == nullptr) slot = value;
}

TrackAttributes track_attributes(const pugi::xml_node& track) {
    TrackAttributes a;
    for (const pugi::xml_attribute& attr : track.attributes()) {
        const char* n = attr.name();
        const char* v = attr.value();
        switch (n[0]) {
            case 'A':
                if (std::strcmp(n, "Artist") == 0)
                    keep_first(a.artist, v);
                else if (std::strcmp(n, "Album") == 0)
                    keep_first(a.album, v);
                else if (std::strcmp(n, "AverageBpm") == 0)
                    keep_first(a.average_bpm, v);
                break;
            case 'B':
                if (std::strcmp(n, "BitRate") == 0) keep_first(a.bit_rate, v);
                break;
            case 'G':
                if (std::strcmp(n, "Genre") == 0) keep_first(a.genre, v);
                break;
            case 'L':
                if (std::strcmp(n, "Location") == 0) keep_first(a.location, v);
                break;
            case 'N':
                if (std::strcmp(n, "Name") == 0) keep_first(a.name, v);
                break;
            case 'P':
                if (std::strcmp(n, "PlayCount") == 0) keep_first(a.play_count, v);
                break;
            case 'R':
                if (std::strcmp(n, "Rating") == 0) keep_first(a.rating, v);
                break;
            case 'T':
                if (std::strcmp(n, "Tonality") == 0)
                    keep_first(a.tonality, v);
                else if (std::strcmp(n, "TotalTime") == 0)
                    keep_first(a.total_time, v);
                else if (std::strcmp(n, "TrackID") == 0)
                    keep_first(a.track_id, v);
                break;
            case 'Y':
                if (std::strcmp(n, "Year") == 0) keep_first(a.year, v);
                break;
            default:
                break;
        }
    }
    return a;
}

// The path of a file a Location (or a playlist member's Key) names: the file URL rekordbox writes
// ("file://localhost/Music/a%20b.mp3") decoded to the path its database stores for that file.
std::string file_path(const char* location) {
    return location == nullptr ? std::string() : path_of_file_url(attribute_text(location));
}

TrackRecord track_record(const pugi::xml_node& track, const TrackAttributes& a) {
    std::int64_t cues = 0;
    for (const pugi::xml_node& mark : track.children("POSITION_MARK")) {
        const pugi::xml_attribute type = mark.attribute("Type");
        if (type && std::strcmp(type.value(), "0") == 0) ++cues;
    }
    return {
        .title = a.name != nullptr ? attribute_text(a.name) : std::string(),
        .artist = attribute_or_null(a.artist),
        .album = attribute_or_null(a.album),
        .genre = attribute_or_null(a.genre),
        .year = attribute_or_null(a.year),
        .bpm = float_or_null(a.average_bpm),
        .key = attribute_or_null(a.tonality),
        .duration = float_or_null(a.total_time),
        .bitrate = int_or_null(a.bit_rate),
        .plays = int_or_null(a.play_count),
        .rating = int_or_null(a.rating),
        .n_cues = cues,
    };
}

// The ids of the collection's tracks by TrackID (the first track of an ID given twice).
using IdsByTrackId = std::unordered_map<std::string_view, std::string>;

// The ids of a playlist's members. A list of KeyType "1" names each member by its Location; any
// other (rekordbox writes "0") by its TrackID, and a member whose TrackID no track has is left
// out.
JsonValue::Array member_ids(const pugi::xml_node& playlist, const IdsByTrackId& ids_by_track_id,
                            const ResultBuilder& out) {
    const bool by_location = std::strcmp(playlist.attribute("KeyType").value(), "1") == 0;
    JsonValue::Array ids;
    for (const pugi::xml_node& entry : playlist.children("TRACK")) {
        const pugi::xml_attribute key = entry.attribute("Key");
        if (by_location) {
            if (*key.value() != '\0') ids.emplace_back(out.id_of(file_path(key.value())));
        } else if (const auto found = ids_by_track_id.find(key.value());
                   found != ids_by_track_id.end()) {
            ids.emplace_back(found->second);
        }
    }
    return ids;
}

// Depth first over the NODE tree below `top`: each playlist (Type "1") gives a record named by the
// names of all enclosing nodes joined with "/"; any other node is a folder and is walked in turn.
// An explicit stack and one growing name, so deep nesting costs neither call stack nor copies.
void walk_playlists(const pugi::xml_node& top, const IdsByTrackId& ids_by_track_id,
                    ResultBuilder& out) {
    struct Level {
        pugi::xml_node next;      // next NODE child to visit at this level
        std::size_t prefix_size;  // length of the enclosing name at this level
    };
    std::string name;
    std::vector<Level> stack;
    stack.push_back({top.child("NODE"), name.size()});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (!level.next) {
            stack.pop_back();
            continue;
        }
        const pugi::xml_node node = level.next;
        level.next = node.next_sibling("NODE");
        name.resize(level.prefix_size);
        if (!name.empty()) name.push_back('/');
        name += attribute_text(node.attribute("Name").value());
        if (std::strcmp(node.attribute("Type").value(), "1") == 0) {
            out.add_playlist(name, member_ids(node, ids_by_track_id, out));
        } else {
            stack.push_back({node.child("NODE"), name.size()});  // `level` is not used past here
        }
    }
}

}  // namespace

std::optional<std::filesystem::path> find_xml(const std::filesystem::path& home,
                                              std::optional<std::filesystem::path>* refused) {
    for (std::string_view candidate : locations::XML_CANDIDATES) {
        std::filesystem::path p = home / candidate;
        std::error_code ec;
        if (std::filesystem::exists(p, ec)) return p;
        if (!ec) continue;
        if (refused == nullptr || !platform::access_refused(ec))
            throw std::filesystem::filesystem_error("cannot look at the export", p, ec);
        if (!*refused) *refused = p;
    }
    return std::nullopt;
}

namespace {

// The result for a parsed document; `parsed` holds the parser's verdict, `bytes` the original
// text for the error position.
ScanResult result_of(const pugi::xml_document& doc, const pugi::xml_parse_result& parsed,
                     std::string_view bytes, const ProgressCallback& progress, bool anonymize) {
    if (!parsed) {
        const auto offset =
            parsed.offset < 0 ? std::size_t{0} : static_cast<std::size_t>(parsed.offset);
        return error_result(std::string(parsed.description()) + ": " +
                            position_text(bytes, offset));
    }
    const pugi::xml_node root = doc.document_element();
    const pugi::xml_node collection = root.child("COLLECTION");
    if (!collection) return error_result("tag COLLECTION absent");

    std::int64_t n = 0;
    for ([[maybe_unused]] const pugi::xml_node& t : collection.children("TRACK"))
        ++n;
    ResultBuilder out(kResultShape, anonymize);
    out.set_method("xml");
    out.reserve_tracks(static_cast<std::size_t>(n));
    const pugi::xml_node top = root.child("PLAYLISTS");
    IdsByTrackId ids_by_track_id;
    std::int64_t i = 0;
    for (const pugi::xml_node& t : collection.children("TRACK")) {
        const TrackAttributes a = track_attributes(t);
        const std::string path = file_path(a.location);
        const std::string& id = out.add_track(track_record(t, a), path);
        if (top && a.track_id != nullptr) ids_by_track_id.try_emplace(a.track_id, id);
        report_progress(progress, i, n, 100);
        ++i;
    }
    if (top) walk_playlists(top, ids_by_track_id, out);
    return out.finish();  // an export holds no history: its session keys are empty
}

}  // namespace

ScanResult read_xml_export(std::string_view bytes, const ProgressCallback& progress,
                           bool anonymize) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    return result_of(doc, parsed, bytes, progress, anonymize);
}

ScanResult scan_xml(const ScanContext& context, std::optional<std::filesystem::path>* refused) {
    const ProgressCallback& progress = context.progress;
    const auto path = find_xml(context.home, refused);
    if (!path) return not_available_result();
    // A file that is not an export (too large, sparse, not beginning as XML) is a malformed
    // export; one the system cannot read ends the scan.
    FileError error;
    auto bytes = read_library_file(*path, input_limits::kRekordboxXml, &xml_head_problem, &error);
    if (!bytes && error.kind == FileError::Kind::Refused) return error_result(error.text());
    if (!bytes && refused != nullptr && platform::access_refused(error.error_number)) {
        if (!*refused) *refused = *path;
        return not_available_result();
    }
    if (!bytes) throw ScanFailure(error.text());
    // Parsed in place: the export can be 100 MB and the bytes are ours. Parsing writes into them,
    // so a malformed document's position is found in a fresh read of the file.
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer_inplace(
        bytes->data(), bytes->size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed) {
        auto original = read_library_file(*path, input_limits::kRekordboxXml, {}, &error);
        if (!original) throw ScanFailure(error.text());
        return result_of(doc, parsed, *original, progress, context.anonymize);
    }
    return result_of(doc, parsed, {}, progress, context.anonymize);
}

}  // namespace vorlo::rekordbox
