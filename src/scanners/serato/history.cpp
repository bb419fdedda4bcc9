#include "scanners/serato/history.h"

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/locations.h"
#include "core/text.h"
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

// A session of the history is named after its file, and dated by the file's name.
bool add_session(std::string_view file_name, JsonValue::Array entries, ResultBuilder& out,
                 std::string_view source = {}) {
    if (entries.empty()) return false;
    out.add_session(std::string(file_name),
                    std::string(serato::name_without_last_ending(file_name)), std::move(entries),
                    source);
    return true;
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

bool parse_session_bytes(std::string_view file_name, std::string_view bytes, ResultBuilder& out) {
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
        const std::string location = serato::utf16_text(*location_bytes);
        if (location.empty()) continue;
        if (row_id && !row_ids.insert(*row_id).second) continue;  // a later copy of a row
        std::uint64_t played_at = 0;
        if (start_time && (start_time->size() == 8 || start_time->size() == 4)) {
            played_at = load_be(start_time->data(), start_time->size());
        }
        const auto position = static_cast<std::int64_t>(entries.size());
        entries.push_back(
            out.session_entry(location, std::nullopt, nullptr, nullptr, played_at, position));
    }
    return add_session(file_name, std::move(entries), out);
}

bool parse_csv_export(std::string_view file_name, std::string_view bytes, ResultBuilder& out) {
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
        entries.push_back(out.session_entry(path, std::nullopt,
                                            trim_white_space_and_separators(rest.substr(0, second)),
                                            std::move(artist), 0, position));
    });
    return add_session(file_name, std::move(entries), out, "export_csv");
}

void add_history(const ScanContext& context, ResultBuilder& out) {
    const fs::path serato = context.home / locations::SERATO_DB;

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
                parse_session_bytes(file.components.back(), *bytes, out);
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
        parse_csv_export(file.components.back(), *bytes, out);
    }
}

ScanResult scan(const ScanContext& context) {
    std::error_code ec;
    if (!fs::exists(context.home / locations::SERATO_DB, ec)) return not_available_result();
    ResultBuilder out(kResultShape, context.anonymize);
    add_history(context, out);
    return out.finish();
}

}  // namespace vorlo::serato_history
