#include "core/sessions.h"

#include <cmath>
#include <utility>

namespace vorlo {

// Members are moved in one by one: an initializer list would copy every text.
JsonValue session_entry(std::string id, std::string filename, JsonValue title, JsonValue artist,
                        JsonValue played_at, std::int64_t position) {
    JsonValue entry = JsonValue::object();
    auto& m = entry.as_object();
    m.reserve(6);
    m.push_back({"id", std::move(id)});
    m.push_back({"filename", std::move(filename)});
    m.push_back({"title", std::move(title)});
    m.push_back({"artist", std::move(artist)});
    m.push_back({"played_at", std::move(played_at)});
    m.push_back({"position", position});
    return entry;
}

JsonValue session_record(std::string session_file, std::string date, JsonValue::Array entries) {
    const auto count = static_cast<std::int64_t>(entries.size());
    JsonValue record = JsonValue::object();
    auto& m = record.as_object();
    m.reserve(4);
    m.push_back({"session_file", std::move(session_file)});
    m.push_back({"date", std::move(date)});
    m.push_back({"track_count", count});
    m.push_back({"tracks", std::move(entries)});
    return record;
}

void add_session_keys(JsonValue& result, JsonValue::Array sessions) {
    std::int64_t plays = 0;
    for (const JsonValue& s : sessions) {
        const JsonValue* n = s.find("track_count");
        if (n != nullptr && n->is_integer()) plays += n->as_integer();
    }
    result.set("session_count", static_cast<std::int64_t>(sessions.size()));
    result.set("total_plays", plays);
    result.set("sessions", JsonValue(std::move(sessions)));
}

std::int64_t whole_seconds(double seconds) {
    // 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z.
    constexpr double kFirst = -62135596800.0, kEnd = 253402300800.0;
    if (!(seconds >= kFirst && seconds < kEnd)) return 0;
    return static_cast<std::int64_t>(std::trunc(seconds));
}

}  // namespace vorlo
