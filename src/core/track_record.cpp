#include "core/track_record.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace vorlo {

namespace {

enum class Field : std::uint8_t {
    Id,
    Filename,
    Title,
    Artist,
    Album,
    Genre,
    Year,
    Bpm,
    Key,
    Duration,
    Bitrate,
    Plays,
    Rating,
    Label,
    NCues,
    Count
};

constexpr std::array<std::string_view, static_cast<std::size_t>(Field::Count)> kFieldKeys = {
    "id",  "filename", "title",   "artist", "album",  "genre", "year",  "bpm",
    "key", "duration", "bitrate", "plays",  "rating", "label", "n_cues"};

using F = Field;
constexpr F kSerato[] = {F::Id,  F::Filename, F::Title,   F::Artist, F::Album, F::Genre, F::Bpm,
                         F::Key, F::Duration, F::Bitrate, F::Plays,  F::Year,  F::Label, F::NCues};
constexpr F kRekordbox[] = {F::Id,      F::Filename, F::Title,  F::Artist, F::Album,
                            F::Genre,   F::Year,     F::Bpm,    F::Key,    F::Duration,
                            F::Bitrate, F::Plays,    F::Rating, F::NCues};
constexpr F kDjay[] = {F::Id,   F::Filename, F::Title,    F::Artist, F::Album, F::Genre,
                       F::Year, F::Bpm,      F::Duration, F::Plays,  F::NCues};
constexpr F kItunes[] = {F::Id,   F::Filename, F::Title,    F::Artist, F::Album,  F::Genre,
                         F::Year, F::Bpm,      F::Duration, F::Plays,  F::Rating, F::NCues};
constexpr F kShared[] = {F::Id,      F::Filename, F::Title,  F::Artist, F::Album,
                         F::Genre,   F::Year,     F::Bpm,    F::Key,    F::Duration,
                         F::Bitrate, F::Plays,    F::Rating, F::Label,  F::NCues};

template <std::size_t N>
constexpr std::array<std::string_view, N> keys_of(const F (&fields)[N]) {
    std::array<std::string_view, N> keys{};
    for (std::size_t i = 0; i < N; ++i)
        keys[i] = kFieldKeys[static_cast<std::size_t>(fields[i])];
    return keys;
}

constexpr auto kSeratoKeys = keys_of(kSerato);
constexpr auto kRekordboxKeys = keys_of(kRekordbox);
constexpr auto kDjayKeys = keys_of(kDjay);
constexpr auto kItunesKeys = keys_of(kItunes);
constexpr auto kSharedKeys = keys_of(kShared);

struct Layout {
    std::span<const Field> fields;
    std::span<const std::string_view> keys;
};

// Indexed by TrackLayout.
constexpr Layout kLayouts[] = {
    {kSerato, kSeratoKeys}, {kRekordbox, kRekordboxKeys}, {kDjay, kDjayKeys},
    {kItunes, kItunesKeys}, {kShared, kSharedKeys},
};

const Layout& layout_of(TrackLayout layout) {
    return kLayouts[static_cast<std::size_t>(layout)];
}

// Moves the field `f` of `t` into `out`.
void put(JsonValue& out, TrackRecord& t, Field f) {
    switch (f) {
        case F::Id:
            out = std::move(t.id);
            return;
        case F::Filename:
            out = std::move(t.filename);
            return;
        case F::Title:
            out = std::move(t.title);
            return;
        case F::Artist:
            out = std::move(t.artist);
            return;
        case F::Album:
            out = std::move(t.album);
            return;
        case F::Genre:
            out = std::move(t.genre);
            return;
        case F::Year:
            out = std::move(t.year);
            return;
        case F::Bpm:
            out = std::move(t.bpm);
            return;
        case F::Key:
            out = std::move(t.key);
            return;
        case F::Duration:
            out = std::move(t.duration);
            return;
        case F::Bitrate:
            out = std::move(t.bitrate);
            return;
        case F::Plays:
            out = std::move(t.plays);
            return;
        case F::Rating:
            out = std::move(t.rating);
            return;
        case F::Label:
            out = std::move(t.label);
            return;
        case F::NCues:
        case F::Count:
            break;
    }
    out = t.n_cues;
}

}  // namespace

JsonValue track_json(TrackRecord&& track, TrackLayout layout) {
    // The keys made once: copying a shared key copies a pointer, where making one from its text
    // looks the text up.
    // Each layout's members with null values, copied for each record, whose values are then
    // moved in where they stand.
    static const std::array<JsonValue::Object, std::size(kLayouts)> blanks = [] {
        std::array<JsonValue::Object, std::size(kLayouts)> made;
        for (std::size_t i = 0; i < made.size(); ++i) {
            for (const std::string_view key : kLayouts[i].keys)
                made[i].push_back({JsonKey(key), JsonValue()});
        }
        return made;
    }();
    const Layout& l = layout_of(layout);
    JsonValue record = JsonValue::object();
    JsonValue::Object& members = record.as_object();
    members = blanks[static_cast<std::size_t>(layout)];
    for (std::size_t i = 0; i < l.fields.size(); ++i)
        put(members[i].value, track, l.fields[i]);
    return record;
}

std::span<const std::string_view> track_keys(TrackLayout layout) {
    return layout_of(layout).keys;
}

}  // namespace vorlo
