#include "scanners/virtualdj/history.h"

#include "core/numbers.h"
#include "core/text.h"

namespace vorlo::virtualdj {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kTagLine = "#EXTVDJ:";

// Calls `line` with each line of `bytes`, its line end (LF, CRLF or a lone CR) removed.
template <class F>
void for_each_line(std::string_view bytes, F&& line) {
    if (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            line(bytes.substr(pos));
            return;
        }
        line(bytes.substr(pos, end - pos));
        pos = end + 1;
        if (bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n') ++pos;
    }
}

std::optional<std::string> tag_text(std::string_view line, std::string_view name) {
    const auto v = history_tag(line, name);
    if (!v || v->empty()) return std::nullopt;
    if (find_invalid_utf8(*v)) return decode_utf8_lossy(*v);
    return std::string(*v);
}

}  // namespace

std::optional<std::string_view> history_tag(std::string_view line, std::string_view name) {
    // "<name>" then the "</name>" after it, found without building either.
    const auto tag_at = [&](std::size_t from, bool closing) {
        const std::size_t prefix = closing ? 2 : 1;
        for (std::size_t at = line.find('<', from); at != std::string_view::npos;
             at = line.find('<', at + 1)) {
            const std::string_view rest = line.substr(at);
            if (rest.size() >= prefix + name.size() + 1 && (!closing || rest[1] == '/') &&
                rest.substr(prefix, name.size()) == name && rest[prefix + name.size()] == '>') {
                return at;
            }
        }
        return std::string_view::npos;
    };
    const std::size_t open = tag_at(0, false);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t begin = open + name.size() + 2;
    const std::size_t close = tag_at(begin, true);
    if (close == std::string_view::npos) return std::nullopt;
    return line.substr(begin, close - begin);
}

std::vector<HistoryPlay> read_history(std::string_view bytes) {
    std::vector<HistoryPlay> plays;
    std::optional<std::string_view> tags;
    for_each_line(bytes, [&](std::string_view line) {
        if (line.starts_with(kTagLine)) {
            tags = line.substr(kTagLine.size());
            return;
        }
        if (line.empty() || line.front() == '#') return;
        if (trim_white_space(line).empty()) return;
        HistoryPlay play;
        play.path = find_invalid_utf8(line) ? decode_utf8_lossy(line) : std::string(line);
        if (tags) {
            play.title = tag_text(*tags, "title");
            play.artist = tag_text(*tags, "artist");
            if (const auto t = history_tag(*tags, "lastplaytime")) {
                if (const auto v = parse_integer_text(*t, SpaceRule::WhiteSpace);
                    v && v->is_integer()) {
                    play.played_at = v->as_integer();
                }
            }
        }
        tags.reset();
        plays.push_back(std::move(play));
    });
    return plays;
}

std::vector<std::string> read_m3u_paths(std::string_view bytes) {
    std::vector<std::string> paths;
    for_each_line(bytes, [&](std::string_view line) {
        if (line.empty() || line.front() == '#' || trim_white_space(line).empty()) return;
        paths.push_back(find_invalid_utf8(line) ? decode_utf8_lossy(line) : std::string(line));
    });
    return paths;
}

}  // namespace vorlo::virtualdj
