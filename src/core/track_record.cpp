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
constexpr F kShared[] = {F::Id,   F::Filename, F::Title, F::Artist,   F::Album,
                         F::Genre, F::Year,    F::Bpm,   F::Key,      F::Duration,
                         F::Bitrate, F::Plays, F::Rating, F::Label,   F::NCues};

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
    {kSerato, kSeratoKeys},
    {kRekordbox, kRekordboxKeys},
    {kDjay, kDjayKeys},
    {kItunes, kItunesKeys},
    {kShared, kSharedKeys},
};

const Layout& layout_of(TrackLayout layout) {
    return kLayouts[static_cast<std::size_t>(layout)];
}

JsonValue take(TrackRecord& t, Field f) {
    switch (f) {
        case F::Id:
            return std::move(t.id);
        case F::Filename:
            return std::move(t.filename);
        case F::Title:
            return std::move(t.title);
        case F::Artist:
            return std::move(t.artist);
        case F::Album:
            return std::move(t.album);
        case F::Genre:
            return std::move(t.genre);
        case F::Year:
            return std::move(t.year);
        case F::Bpm:
            return std::move(t.bpm);
        case F::Key:
            return std::move(t.key);
        case F::Duration:
            return std::move(t.duration);
        case F::Bitrate:
            return std::move(t.bitrate);
        case F::Plays:
            return std::move(t.plays);
        case F::Rating:
            return std::move(t.rating);
        case F::Label:
            return std::move(t.label);
        case F::NCues:
        case F::Count:
            break;
    }
    return t.n_cues;
}

}  // namespace

JsonValue track_json(TrackRecord&& track, TrackLayout layout) {
    // The keys made once: copying a shared key copies a pointer, where making one from its text
    // looks the text up.
    static const std::array<std::vector<JsonKey>, std::size(kLayouts)> keys = [] {
        std::array<std::vector<JsonKey>, std::size(kLayouts)> made;
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i].assign(kLayouts[i].keys.begin(), kLayouts[i].keys.end());
        return made;
    }();
    const Layout& l = layout_of(layout);
    const std::vector<JsonKey>& layout_keys = keys[static_cast<std::size_t>(layout)];
    JsonValue record = JsonValue::object();
    JsonValue::Object& members = record.as_object();
    members.reserve(l.fields.size());
    for (std::size_t i = 0; i < l.fields.size(); ++i)
        members.push_back({layout_keys[i], take(track, l.fields[i])});
    return record;
}

std::span<const std::string_view> track_keys(TrackLayout layout) {
    return layout_of(layout).keys;
}

}  // namespace vorlo
