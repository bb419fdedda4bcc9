#pragma once
// The track record of every scanner: one set of fields, written out with the keys of the source
// that read them, in that source's order.
//
//   Serato     id filename title artist album genre bpm key duration bitrate plays year label
//              n_cues
//   rekordbox  id filename title artist album genre year bpm key duration bitrate plays rating
//              n_cues
//   djay       id filename title artist album genre year bpm duration plays n_cues
//   iTunes     id filename title artist album genre year bpm duration plays rating n_cues
//   Shared     id filename title artist album genre year bpm key duration bitrate plays rating
//              label n_cues   (Traktor, VirtualDJ, Engine DJ)
//
// Every key of a source's record is always written; a field the source lacks is null unless the
// source sets it. The values keep the kinds the reader gave them (rekordbox's database gives an
// integer duration, its XML export a float; iTunes an integer tempo, the others a float), so each
// reader converts its own values and the record only orders them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json_value.h"

namespace vorlo {

enum class TrackLayout { Serato, Rekordbox, Djay, Itunes, Shared };

// Fields a reader does not set stay null (the cue count 0).
struct TrackRecord {
    std::string id{};        // the track identifier of the track's path (hash_path)
    std::string filename{};  // the path's last component, by the source's rule
    JsonValue title{}, artist{}, album{}, genre{};
    JsonValue year{};  // text as stored
    JsonValue bpm{};
    JsonValue key{};  // the musical key
    JsonValue duration{};
    JsonValue bitrate{};
    JsonValue plays{};
    JsonValue rating{};
    JsonValue label{};
    std::int64_t n_cues = 0;
};

// The record as a JSON object with the keys of `layout`, in its order. The fields are moved out.
JsonValue track_json(TrackRecord&& track, TrackLayout layout);

// The keys of a layout's record, in order.
std::span<const std::string_view> track_keys(TrackLayout layout);

}  // namespace vorlo
