#pragma once
// The one way out of every reader: a source's tracks, playlists and sessions go in as records, and
// the result's envelope comes out, with its keys in the documented order:
//
//   available  source  [method]  [track_count  tracks  playlists]  [note]
//   [session_count  total_plays  sessions]
//
// `method` is there for the shapes that have it (rekordbox), the track keys for the shapes that
// hold a library (all but Serato's history alone), the session keys for the shapes that keep
// sessions, `note` when a reader set one. A missing library is not_available_result()
// (scanner.h), an unreadable one error_result() below: neither is built here.
//
// The builder makes every identifier (hash_path of the location a reader gives) and applies the
// anonymous rule once for every program: a track's `filename` is the file name cut from the path
// the source shows (at "/", and in an anonymous run at "\" too, so that a path in Windows form
// leaves no folder name); where a source sends whole paths (a session entry's filename, iTunes
// tracks) it does so only in a named run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_value.h"
#include "core/scan_context.h"
#include "core/track_id.h"
#include "core/track_record.h"

namespace vorlo {

// How a source cuts the file name from a path (the base-name rules of text.h).
enum class NameRule { SkippingDots, AfterLastSlash, IgnoringTrailingSlashes };

// What one source's result holds: a row of the programs table names its shape.
struct ResultShape {
    std::string_view source;  // the result's "source"
    TrackLayout layout;
    NameRule name_rule = NameRule::SkippingDots;
    bool track_path_when_named = false;  // a track's filename is its whole path in a named run
    bool method = false;                 // "method" follows "source"
    bool tracks = true;                  // track_count, tracks and playlists follow
    bool sessions = true;                // session_count, total_plays and sessions close it
};

class ResultBuilder {
  public:
    ResultBuilder(const ResultShape& shape, bool anonymize);

    const ResultShape& shape() const { return shape_; }
    bool anonymize() const { return anonymize_; }

    // The file name of `shown` by the shape's rule ("" when the path names no file).
    std::string_view file_name(std::string_view shown) const;
    // What a record shows of a path sent whole in a named run: `shown` whole, or its file name in
    // an anonymous run.
    std::string path_or_name(std::string_view shown) const;

    // Adds a track (its id and filename are set here): the id from `location` (the file's path as
    // track_id.h describes), the filename from `shown` (the path as the source stores it; the
    // location when not given). Returns the id.
    const std::string& add_track(TrackRecord&& track, std::string_view location,
                                 std::optional<std::string_view> shown = std::nullopt);
    // The same, for a reader that made the id already (to find the track again by it).
    const std::string& add_track(TrackRecord&& track, TrackId id, std::string_view shown);
    // A track record made by another source's builder, taken as it is (Serato falls back on the
    // iTunes library's tracks).
    void add_track_record(JsonValue track);
    std::size_t track_count() const { return tracks_.size(); }
    // Room for `count` tracks, for a reader that knows how many come.
    void reserve_tracks(std::size_t count) { tracks_.reserve(count); }
    // The id add_track gives a track at `location`, for a member of a playlist found before or
    // without its track.
    std::string id_of(std::string_view location) const;

    // A playlist or crate: its name (a text, or the value a source stores, as iTunes sends it) and
    // its members' ids in order; `type` only where the source has one (Serato's "crate" and
    // "smart").
    void add_playlist(JsonValue name, JsonValue::Array track_ids, std::string_view type = {});

    // One played track of a session: its id from `location`, its filename from `shown` by
    // path_or_name; played_at an integer (seconds since 1970, as large as the source stores it).
    JsonValue session_entry(std::string_view location, std::optional<std::string_view> shown,
                            JsonValue title, JsonValue artist, JsonValue played_at,
                            std::int64_t position) const;
    // A session (never one without entries: it is dropped), in the order added; `source` only on
    // sessions of another kind (Serato's "export_csv").
    void add_session(std::string session_file, std::string date, JsonValue::Array entries,
                     std::string_view source = {});
    // Sessions already made as records (a reader that builds them on another thread).
    void add_session_record(JsonValue session);
    // The sessions of `part`, after those added so far: a part of a reader that may fail builds
    // apart, and gives its sessions only once it got through.
    void add_sessions_of(ResultBuilder&& part);

    void set_method(std::string method) { method_ = std::move(method); }
    void set_note(std::string note) { note_ = std::move(note); }
    // total_plays as the source counts it, instead of the session entries (iTunes: its plays,
    // which may be a float or a number too large for 64 bits).
    void set_total_plays(JsonValue plays) { total_plays_ = std::move(plays); }
    // The result without session keys although the shape has them (Serato without database V2).
    void leave_out_sessions() { sessions_ = false; }

    // The result; the builder is empty afterwards.
    JsonValue finish();

  private:
    ResultShape shape_;
    bool anonymize_;
    bool sessions_;
    std::string method_;
    std::string note_;
    std::optional<JsonValue> total_plays_;
    JsonValue::Array tracks_;
    JsonValue::Array playlists_;
    JsonValue::Array sessions_list_;
};

// A record's text field: the text, or null when it is absent or empty (an empty tag is no tag).
inline JsonValue text_or_null(std::optional<std::string> text) {
    if (!text || text->empty()) return nullptr;
    return JsonValue(std::move(*text));
}
// The same where the absent value was never separate from the empty one.
inline JsonValue text_or_null(std::string_view text) {
    return text.empty() ? JsonValue() : JsonValue(text);
}

// The result of a source whose library is there but cannot be read: {available: true, error}.
JsonValue error_result(std::string reason);

// A library place (a folder or a file) that the system would not let the program look at, and
// where the user grants access, in the user's words:
//   Accès refusé à ~/Music/_Serato_ : autorise Vorlo Collector dans Réglages Système →
//   Confidentialité et sécurité → Accès complet au disque
// `place` is the path as shown to the user (ScanContext::shown_text: whole in a named run, the home
// folder written "~" in an anonymous one). On macOS the privacy guard keeps Documents, Desktop,
// Downloads, Music and removable drives from a program the user has not allowed.
std::string access_refused_message(std::string_view place);

// Whether `text` is such a message (a result's error, a warning): it begins with its words.
bool is_access_refused_message(std::string_view text);

// The result of a source whose library place the system refused (platform::access_refused, or
// place_state() giving PlaceState::Refused): error_result() with access_refused_message() naming
// `place` as the context shows it. The report is told the same words as the library's unreadable
// reason, so that a run that finds nothing names the place and the setting.
JsonValue access_refused_result(const ScanContext& context, std::string_view source,
                                const std::filesystem::path& place);

// Tells the report of a library place the system refused (a drive's, mostly) while the source
// goes on with its other libraries: one more of "libraries refused by the system", with the
// message.
void tell_refused_library(const ScanContext& context, std::string_view source,
                          const std::filesystem::path& place);

}  // namespace vorlo
