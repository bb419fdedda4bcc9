#include "core/source_result.h"

#include <utility>

#include "core/text.h"
#include "core/track_id.h"

namespace vorlo {

ResultBuilder::ResultBuilder(const ResultShape& shape, bool anonymize)
    : shape_(shape), anonymize_(anonymize), sessions_(shape.sessions) {}

std::string_view ResultBuilder::file_name(std::string_view shown) const {
    const std::string_view separators = anonymize_ ? kAnyPathSeparator : kSlash;
    switch (shape_.name_rule) {
        case NameRule::AfterLastSlash:
            return text_after_last_slash(shown, separators);
        case NameRule::IgnoringTrailingSlashes:
            return base_name_ignoring_trailing_slashes(shown, separators);
        case NameRule::SkippingDots:
            break;
    }
    return base_name_skipping_dots(shown, separators);
}

std::string ResultBuilder::path_or_name(std::string_view shown) const {
    return std::string(anonymize_ ? file_name(shown) : shown);
}

const std::string& ResultBuilder::add_track(TrackRecord&& track, std::string_view location,
                                            std::optional<std::string_view> shown) {
    return add_track(std::move(track), track_id_of(location), shown ? *shown : location);
}

const std::string& ResultBuilder::add_track(TrackRecord&& track, TrackId id,
                                            std::string_view shown) {
    track.filename =
        shape_.track_path_when_named ? path_or_name(shown) : std::string(file_name(shown));
    track.id = id.text();
    tracks_.push_back(track_json(std::move(track), shape_.layout));
    return tracks_.back().find("id")->as_text();
}

std::string ResultBuilder::id_of(std::string_view location) const {
    return hash_path(location);
}

void ResultBuilder::add_track_record(JsonValue track) {
    tracks_.push_back(std::move(track));
}

void ResultBuilder::add_playlist(JsonValue name, JsonValue::Array track_ids,
                                 std::string_view type) {
    JsonValue playlist = JsonValue::object();
    auto& m = playlist.as_object();
    m.reserve(type.empty() ? 2 : 3);
    m.push_back({"name", std::move(name)});
    m.push_back({"track_ids", JsonValue(std::move(track_ids))});
    if (!type.empty()) m.push_back({"type", std::string(type)});
    playlists_.push_back(std::move(playlist));
}

JsonValue ResultBuilder::session_entry(std::string_view location,
                                       std::optional<std::string_view> shown, JsonValue title,
                                       JsonValue artist, JsonValue played_at,
                                       std::int64_t position) const {
    JsonValue entry = JsonValue::object();
    auto& m = entry.as_object();
    m.reserve(6);
    m.push_back({"id", id_of(location)});
    m.push_back({"filename", path_or_name(shown ? *shown : location)});
    m.push_back({"title", std::move(title)});
    m.push_back({"artist", std::move(artist)});
    m.push_back({"played_at", std::move(played_at)});
    m.push_back({"position", position});
    return entry;
}

void ResultBuilder::add_session(std::string session_file, std::string date,
                                JsonValue::Array entries, std::string_view source) {
    if (entries.empty()) return;
    const auto count = static_cast<std::int64_t>(entries.size());
    JsonValue record = JsonValue::object();
    auto& m = record.as_object();
    m.reserve(source.empty() ? 4 : 5);
    m.push_back({"session_file", std::move(session_file)});
    m.push_back({"date", std::move(date)});
    m.push_back({"track_count", count});
    m.push_back({"tracks", JsonValue(std::move(entries))});
    if (!source.empty()) m.push_back({"source", std::string(source)});
    sessions_list_.push_back(std::move(record));
}

void ResultBuilder::add_session_record(JsonValue session) {
    sessions_list_.push_back(std::move(session));
}

void ResultBuilder::add_sessions_of(ResultBuilder&& part) {
    if (sessions_list_.empty()) {
        sessions_list_ = std::move(part.sessions_list_);
    } else {
        for (JsonValue& s : part.sessions_list_)
            sessions_list_.push_back(std::move(s));
    }
    part.sessions_list_ = {};
}

JsonValue ResultBuilder::finish() {
    JsonValue result = JsonValue::object();
    auto& m = result.as_object();
    m.reserve(12);
    m.push_back({"available", true});
    m.push_back({"source", std::string(shape_.source)});
    if (shape_.method) m.push_back({"method", std::move(method_)});
    if (shape_.tracks) {
        m.push_back({"track_count", static_cast<std::int64_t>(tracks_.size())});
        m.push_back({"tracks", JsonValue(std::move(tracks_))});
        m.push_back({"playlists", JsonValue(std::move(playlists_))});
    }
    if (!note_.empty()) m.push_back({"note", std::move(note_)});
    if (sessions_) {
        std::int64_t plays = 0;
        for (const JsonValue& s : sessions_list_) {
            const JsonValue* n = s.find("track_count");
            if (n != nullptr && n->is_integer()) plays += n->as_integer();
        }
        m.push_back({"session_count", static_cast<std::int64_t>(sessions_list_.size())});
        m.push_back({"total_plays", total_plays_ ? std::move(*total_plays_) : JsonValue(plays)});
        m.push_back({"sessions", JsonValue(std::move(sessions_list_))});
    }
    total_plays_.reset();
    tracks_ = {};
    playlists_ = {};
    sessions_list_ = {};
    return result;
}

JsonValue error_result(std::string reason) {
    return JsonValue::object({{"available", true}, {"error", std::move(reason)}});
}

namespace {

constexpr std::string_view kRefusedAt = "Accès refusé à ";
constexpr std::string_view kWhereToAllow =
    " : autorise Vorlo Collector dans Réglages Système \u2192 Confidentialité et sécurité \u2192 "
    "Accès complet au disque";

std::string shown_place(const ScanContext& context, const std::filesystem::path& place) {
    return context.shown_text(decode_utf8_lossy(place.string()));
}

}  // namespace

std::string access_refused_message(std::string_view place) {
    std::string out(kRefusedAt);
    out.append(place).append(kWhereToAllow);
    return out;
}

bool is_access_refused_message(std::string_view text) {
    return text.starts_with(kRefusedAt) && text.find(kWhereToAllow) != std::string_view::npos;
}

JsonValue access_refused_result(const ScanContext& context, std::string_view source,
                                const std::filesystem::path& place) {
    std::string message = access_refused_message(shown_place(context, place));
    if (context.report != nullptr) context.report->unreadable_library(source, message);
    return error_result(std::move(message));
}

void tell_refused_library(const ScanContext& context, std::string_view source,
                          const std::filesystem::path& place) {
    context.skipped(source, "libraries refused by the system",
                    access_refused_message(shown_place(context, place)));
}

}  // namespace vorlo
