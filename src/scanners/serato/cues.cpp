#include "scanners/serato/cues.h"

#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <optional>

#include "core/bytes.h"
#include "core/side_thread.h"
#include "scanners/serato/id3.h"

namespace vorlo::serato {
namespace {

constexpr std::array<signed char, 256> make_base64_table() {
    std::array<signed char, 256> t{};
    for (auto& v : t)
        v = -1;
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return t;
}
constexpr std::array<signed char, 256> kBase64 = make_base64_table();

}  // namespace

std::string lenient_base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;  // the data bits of the current group
    int in_group = 0;        // data characters in the current group
    bool pad_seen = false;   // one "=" after two data characters
    for (char c : text) {
        const int v = kBase64[static_cast<unsigned char>(c)];
        if (v >= 0) {
            pad_seen = false;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            ++in_group;
            if (in_group == 2) {
                out.push_back(static_cast<char>((bits >> 4) & 0xFF));
            } else if (in_group == 3) {
                out.push_back(static_cast<char>((bits >> 2) & 0xFF));
            } else if (in_group == 4) {
                out.push_back(static_cast<char>(bits & 0xFF));
                bits = 0;
                in_group = 0;
            }
        } else if (c == '=') {
            if (in_group == 3) return out;
            if (in_group == 2) {
                if (pad_seen) return out;
                pad_seen = true;
            }
        }
    }
    return out;  // a lone last data character completes no byte and is dropped
}

std::int64_t count_markers2(std::string_view data) {
    const std::string payload = lenient_base64_decode(data);
    ByteCursor in(payload);
    if (!in.skip(2)) return 0;  // version bytes
    std::int64_t count = 0;
    while (!in.at_end()) {
        if (in.peek() == 0) break;  // the terminating empty name
        const std::optional<std::string_view> name = in.take_until('\0');
        if (!name) return 0;
        const std::optional<std::uint32_t> length = in.be32();
        if (!length) return 0;
        if (*name == "CUE") ++count;
        if (!in.skip(*length)) break;  // runs past the end: the walk ends here
    }
    return count;
}

std::int64_t count_cues(std::string_view location, std::string* why_not) {
    try {
        std::string path;
        if (location.empty() || location.front() != '/') path.push_back('/');
        path.append(location);
        const auto data = find_geob_object(path, "Serato Markers2", why_not);
        return data ? count_markers2(*data) : 0;
    } catch (const std::exception& e) {
        // Out of memory on an absurd tag: no cue count, and the scan goes on.
        if (why_not != nullptr) *why_not = std::string("tag not read: ") + e.what();
        return 0;
    }
}

void tell_unread(const CueCount& count, std::string_view location, const ScanContext& context) {
    if (count.why_not.empty()) return;
    context.skipped("serato", "audio files whose cue count could not be read",
                    context.shown_path(location) + ": " + count.why_not);
}

std::vector<CueCount> count_cues_of(const std::vector<std::string_view>& locations) {
    std::vector<CueCount> counts(locations.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < locations.size(); i = next++)
            counts[i].cues = count_cues(locations[i], &counts[i].why_not);
    };
    // A handful of files is not worth a thread; without one, this thread reads them all.
    constexpr std::size_t kFilesForTwo = 16;
    SideThread second(locations.size() >= kFilesForTwo ? work : std::function<void()>());
    work();
    second.join();
    return counts;
}

}  // namespace vorlo::serato
