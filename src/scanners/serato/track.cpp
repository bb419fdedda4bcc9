#include "scanners/serato/track.h"

#include <array>
#include <utility>

#include "core/numbers.h"
#include "core/source_result.h"
#include "core/text.h"
#include "scanners/serato/chunks.h"

namespace vorlo::serato {
namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_ascii_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_ascii_digit(c)) return false;
    }
    return true;
}

// A text sub-chunk as a record's text.
JsonValue utf16_or_null(std::string_view body) {
    return text_or_null(std::optional<std::string>(utf16_text(body)));
}

// The sub-tags read from an "otrk" body, in one table so that a single pass over the body finds
// the first body of each.
enum Field : std::size_t {
    kPtrk,
    kPfil,
    kTsng,
    kTart,
    kTalb,
    kTgen,
    kTbpm,
    kTkey,
    kTtim,
    kTlen,
    kTbit,
    kTply,
    kTyea,
    kTtyr,
    kTlbl,
    kFieldCount
};

int field_of(ChunkTag tag) {
    switch (tag) {
        case chunk_tag("ptrk"):
            return kPtrk;
        case chunk_tag("pfil"):
            return kPfil;
        case chunk_tag("tsng"):
            return kTsng;
        case chunk_tag("tart"):
            return kTart;
        case chunk_tag("talb"):
            return kTalb;
        case chunk_tag("tgen"):
            return kTgen;
        case chunk_tag("tbpm"):
            return kTbpm;
        case chunk_tag("tkey"):
            return kTkey;
        case chunk_tag("ttim"):
            return kTtim;
        case chunk_tag("tlen"):
            return kTlen;
        case chunk_tag("tbit"):
            return kTbit;
        case chunk_tag("tply"):
            return kTply;
        case chunk_tag("tyea"):
            return kTyea;
        case chunk_tag("ttyr"):
            return kTtyr;
        case chunk_tag("tlbl"):
            return kTlbl;
        default:
            return -1;
    }
}

}  // namespace

JsonValue any_float(std::string_view text) {
    return float_or_null(text, SpaceRule::WhiteSpace);
}

JsonValue safe_int(std::string_view text) {
    return integer_or_null(text, SpaceRule::WhiteSpace);
}

JsonValue length_text_seconds(std::string_view text) {
    text = trim_white_space(text);
    // Up to two whole-number parts before the seconds: [h:]m:s.
    std::array<std::string_view, 3> parts{};
    std::size_t count = 0;
    while (true) {
        const std::size_t colon = text.find(':');
        if (count == parts.size()) return nullptr;
        parts[count++] = text.substr(0, colon);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (count < 2) return nullptr;
    double total = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (!all_ascii_digits(parts[i]) || parts[i].size() > 9) return nullptr;
        total = total * 60 + static_cast<double>(std::stoul(std::string(parts[i])));
    }
    // Seconds: digits with an optional fraction.
    const std::string_view seconds = parts[count - 1];
    const std::size_t dot = seconds.find('.');
    const std::string_view whole = seconds.substr(0, dot);
    if (!all_ascii_digits(whole)) return nullptr;
    if (dot != std::string_view::npos) {
        const std::string_view fraction = seconds.substr(dot + 1);
        if (!fraction.empty() && !all_ascii_digits(fraction)) return nullptr;
    }
    const std::optional<double> s = parse_float_text(seconds, SpaceRule::WhiteSpace);
    if (!s) return nullptr;
    return round2(total * 60 + *s);
}

JsonValue bitrate_value(std::string_view text) {
    JsonValue value = safe_int(text);
    if (!value.is_null()) return value;
    std::string_view t = trim_white_space(text);
    constexpr std::string_view kUnit = "kbps";
    if (t.size() <= kUnit.size() || t.substr(t.size() - kUnit.size()) != kUnit) return nullptr;
    t = trim_white_space(t.substr(0, t.size() - kUnit.size()));
    const std::size_t dot = t.find('.');
    const std::string_view whole = t.substr(0, dot);
    if (!all_ascii_digits(whole)) return nullptr;
    if (dot != std::string_view::npos && !all_ascii_digits(t.substr(dot + 1))) return nullptr;
    return integer_or_null(whole, SpaceRule::WhiteSpace);
}

std::optional<SeratoTrack> parse_otrk(std::string_view body) {
    std::array<std::string_view, kFieldCount> first{};
    std::array<bool, kFieldCount> seen{};
    for_each_chunk(body, [&](ChunkTag tag, std::string_view sub) {
        const int f = field_of(tag);
        if (f < 0) return;
        const auto i = static_cast<std::size_t>(f);
        if (!seen[i]) {
            seen[i] = true;
            first[i] = sub;
        }
    });

    SeratoTrack t;
    t.location = utf16_text(first[kPtrk]);
    if (t.location.empty()) t.location = utf16_text(first[kPfil]);
    if (t.location.empty()) return std::nullopt;

    t.title = utf16_or_null(first[kTsng]);
    t.artist = utf16_or_null(first[kTart]);
    t.album = utf16_or_null(first[kTalb]);
    t.genre = utf16_or_null(first[kTgen]);
    t.bpm = any_float(utf16_text(first[kTbpm]));
    t.key = utf16_or_null(first[kTkey]);
    t.duration = any_float(utf16_text(first[kTtim]));
    if (t.duration.is_null() && !first[kTlen].empty()) {
        t.duration = length_text_seconds(utf16_text(first[kTlen]));
    }
    t.bitrate = bitrate_value(utf16_text(first[kTbit]));
    t.plays = safe_int(utf16_text(first[kTply]));
    t.year = utf16_or_null(first[kTyea]);
    if (t.year.is_null()) t.year = utf16_or_null(first[kTtyr]);
    t.label = utf16_or_null(first[kTlbl]);
    return t;
}

}  // namespace vorlo::serato
