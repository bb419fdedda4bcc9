#include "scanners/serato/history.h"

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/locations.h"
#include "core/sessions.h"
#include "core/text.h"
#include "core/track_id.h"
#include "scanners/serato/chunk_file.h"
#include "scanners/serato/chunks.h"
#include "scanners/serato/discovery.h"

namespace vorlo::serato_history {
namespace fs = std::filesystem;
using serato::chunk_tag;
using serato::ChunkTag;

namespace {

// The fields of an "adat" body that are read (see history.h).
constexpr ChunkTag kRowId = 1;
constexpr ChunkTag kLocation = 2;
constexpr ChunkTag kStartTime = 28;

JsonValue session_record(std::string_view file_name, JsonValue::Array entries) {
    return vorlo::session_record(std::string(file_name),
                                 std::string(serato::name_without_last_ending(file_name)),
                                 std::move(entries));
}

// Python-style line splitting: LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS and PS end a line.
// Calls f(line) for each line, in order; a last line without an ending counts, an empty text has
// none.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t end_len = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == 0x1C || c == 0x1D || c == 0x1E) {
            end_len = 1;
        } else if (c == '\r') {
            end_len = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x85) {
            end_len = 2;  // NEL
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            end_len = 3;  // LINE SEPARATOR, PARAGRAPH SEPARATOR
        }
        if (end_len == 0) {
            ++i;
            continue;
        }
        f(text.substr(start, i - start));
        i += end_len;
        start = i;
    }
    if (start < text.size()) f(text.substr(start));
}

// A History Export is text: a NUL byte among its first bytes means some other kind of file.
std::optional<std::string> csv_head_problem(std::string_view head, std::uint64_t /*size*/) {
    if (const std::size_t nul = head.find('\0'); nul != std::string_view::npos) {
        return "pas un texte (octet nul à la position " + std::to_string(nul) + ")";
    }
    return std::nullopt;
}

}  // namespace

std::optional<JsonValue> parse_session_bytes(std::string_view file_name, std::string_view bytes,
                                             bool anonymize) {
    JsonValue::Array entries;
    std::set<std::string_view> row_ids;
    for (const serato::Chunk& chunk : serato::read_chunks_ordered(bytes)) {
        if (chunk.tag != chunk_tag("oent")) continue;
        std::optional<std::string_view> adat;
        for (const serato::Chunk& sub : serato::read_chunks_ordered(chunk.body)) {
            if (sub.tag == chunk_tag("adat")) {
                adat = sub.body;
                break;
            }
        }
        if (!adat) continue;
        std::optional<std::string_view> row_id, location_bytes, start_time;
        serato::for_each_chunk(*adat, [&](ChunkTag field, std::string_view value) {
            if (field == kRowId && !row_id) row_id = value;
            if (field == kLocation && !location_bytes) location_bytes = value;
            if (field == kStartTime && !start_time) start_time = value;
        });
        if (!location_bytes) continue;
        std::string location = serato::utf16_text(*location_bytes);
        if (location.empty()) continue;
        if (row_id && !row_ids.insert(*row_id).second) continue;  // a later copy of a row
        std::uint64_t played_at = 0;
        if (start_time && (start_time->size() == 8 || start_time->size() == 4)) {
            played_at = load_be(start_time->data(), start_time->size());
        }
        const auto position = static_cast<std::int64_t>(entries.size());
        std::string id = hash_path(location);
        std::string filename = anonymize
                                   ? std::string(base_name_skipping_dots(location, kAnyPathSeparator))
                                   : std::move(location);
        entries.push_back(session_entry(std::move(id), std::move(filename), nullptr, nullptr,
                                        played_at, position));
    }
    if (entries.empty()) return std::nullopt;
    return session_record(file_name, std::move(entries));
}

std::optional<JsonValue> parse_csv_export(std::string_view file_name, std::string_view bytes) {
    // An export can hold millions of short lines: the entries are sized once, no line is copied,
    // and the bytes are decoded into a copy only when they are not UTF-8 already.
    std::string decoded;
    std::string_view text = bytes;
    if (find_invalid_utf8(bytes)) {
        decoded = decode_utf8_lossy(bytes);
        text = decoded;
    }
    std::size_t lines = 0;
    for_each_line(text, [&lines](std::string_view) { ++lines; });
    JsonValue::Array entries;
    entries.reserve(lines > 0 ? lines - 1 : 0);
    bool heading = true;
    for_each_line(text, [&](std::string_view line) {
        if (heading) {
            heading = false;
            return;
        }
        // The first three comma-separated fields; a line needs at least two.
        const std::size_t first = line.find(',');
        if (first == std::string_view::npos) return;
        const std::string_view rest = line.substr(first + 1);
        const std::size_t second = rest.find(',');
        const std::string_view path = trim_white_space_and_separators(line.substr(0, first));
        JsonValue artist = nullptr;
        if (second != std::string_view::npos) {
            const std::string_view after = rest.substr(second + 1);
            artist = trim_white_space_and_separators(after.substr(0, after.find(',')));
        }
        const auto position = static_cast<std::int64_t>(entries.size());
        entries.push_back(session_entry(hash_path(path), std::string(path),
                                        trim_white_space_and_separators(rest.substr(0, second)),
                                        std::move(artist), 0, position));
    });
    if (entries.empty()) return std::nullopt;
    JsonValue record = session_record(file_name, std::move(entries));
    record.set("source", "export_csv");
    return record;
}

ScanResult scan(const ScanContext& context) {
    const fs::path serato = context.home / locations::SERATO_DB;
    std::error_code ec;
    if (!fs::exists(serato, ec)) return not_available_result();

    JsonValue::Array sessions;
    std::int64_t total_plays = 0;
    auto add = [&](JsonValue record) {
        total_plays += record.find("track_count")->as_integer();
        sessions.push_back(std::move(record));
    };

    const fs::path history = serato / locations::HISTORY_DIR;
    const std::vector<serato::FoundFile> passes[] = {
        serato::find_by_ending(history / "Sessions", ".session"),
        serato::find_by_ending(history, ".session", "Sessions"),
    };
    for (const auto& files : passes) {
        const auto total = static_cast<std::int64_t>(files.size());
        for (std::int64_t i = 0; i < total; ++i) {
            const serato::FoundFile& file = files[static_cast<std::size_t>(i)];
            std::string why_not;
            if (const std::optional<std::string> bytes =
                    serato::read_found_file(file.path, input_limits::kSeratoSession,
                                            &serato::chunk_file_head_problem, &why_not)) {
                if (auto record =
                        parse_session_bytes(file.components.back(), *bytes, context.anonymize)) {
                    add(std::move(*record));
                }
            } else {
                context.unreadable_file("serato", file.path, why_not);
            }
            report_progress(context.progress, i, total, 5);
        }
    }

    for (const serato::FoundFile& file :
         serato::find_by_ending(serato / locations::HISTORY_EXPORT_DIR, ".csv")) {
        std::string why_not;
        const std::optional<std::string> bytes = serato::read_found_file(
            file.path, input_limits::kSeratoHistoryCsv, &csv_head_problem, &why_not);
        if (!bytes) {
            context.unreadable_file("serato", file.path, why_not);
            continue;
        }
        if (auto record = parse_csv_export(file.components.back(), *bytes)) add(std::move(*record));
    }

    const auto session_count = static_cast<std::int64_t>(sessions.size());
    JsonValue result = JsonValue::object({{"available", true},
                                          {"source", "serato_history"},
                                          {"session_count", session_count},
                                          {"total_plays", total_plays}});
    // Moved in, not listed above: an initializer list copies what it holds.
    result.set("sessions", JsonValue(std::move(sessions)));
    return result;
}

}  // namespace vorlo::serato_history
