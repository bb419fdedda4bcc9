/*
 * Converts database column values into the JSON values of a track. A value that is missing or out
 * of range becomes null and is not reported as an error, so callers can store the result directly.
 */
#include "scanners/engine/fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "core/text.h"

namespace vorlo::engine {

JsonValue text_field(const sqlite::Value& v) {
    std::optional<std::string> text = sqlite::sql_text(v);
    if (!text || text->empty()) return nullptr;
    if (find_invalid_utf8(*text)) return decode_utf8_lossy(*text);
    return JsonValue(std::move(*text));
}

JsonValue year_field(const sqlite::Value& v) {
    if (const std::optional<std::int64_t> year = sqlite::sql_integer(v)) {
        if (*year == 0) return nullptr;
        return std::to_string(*year);
    }
    return text_field(v);
}

JsonValue bpm_field(const sqlite::Value& analyzed, const sqlite::Value& tagged) {
    // Analysed first, then tagged. The test after rounding matters for tiny values: 0.004 rounds
    // to 0, so the loop moves on to the next candidate.
    for (const sqlite::Value* v : {&analyzed, &tagged}) {
        const std::optional<double> bpm = sqlite::sql_float(*v);
        if (!bpm || !std::isfinite(*bpm) || !(*bpm > 0.0)) continue;
        const double rounded = std::round(*bpm * 100.0) / 100.0;
        if (rounded > 0.0) return rounded;
    }
    return nullptr;
}

std::optional<std::string_view> key_name(std::int64_t engine_key) {
    static constexpr std::array<std::string_view, 24> kNames = {
        "C",  "Am",  "G",  "Em",  "D",  "Bm", "A",  "F#m", "E",  "Dbm", "B", "Abm",
        "F#", "Ebm", "Db", "Bbm", "Ab", "Fm", "Eb", "Cm",  "Bb", "Gm",  "F", "Dm"};
    // Checked while still signed, because a negative key cast to size_t would become a huge index.
    if (engine_key < 0 || engine_key >= static_cast<std::int64_t>(kNames.size()))
        return std::nullopt;
    return kNames[static_cast<std::size_t>(engine_key)];
}

JsonValue key_field(const sqlite::Value& v) {
    const std::optional<std::int64_t> key = sqlite::sql_integer(v);
    if (!key) return nullptr;
    if (const auto name = key_name(*key)) return std::string(*name);
    return nullptr;
}

JsonValue positive_number_field(const sqlite::Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i > 0 ? JsonValue(*i) : JsonValue();
    const std::optional<double> d = sqlite::sql_float(v);
    if (!d || !std::isfinite(*d) || !(*d > 0.0)) return nullptr;
    // A number held as text becomes a JSON integer when its integer and float readings agree, and
    // stays a float otherwise.
    if (std::holds_alternative<std::string>(v)) {
        if (const std::optional<std::int64_t> i = sqlite::sql_integer(v);
            i && static_cast<double>(*i) == *d)
            return *i;
    }
    return *d;
}

JsonValue rating_field(const sqlite::Value& v) {
    const std::optional<double> rating = sqlite::sql_float(v);
    if (!rating || !std::isfinite(*rating) || !(*rating > 0.0)) return nullptr;
    // Values above 100 count as 100, giving 5 stars. Halves round up, so 10 gives 1 star, while 9
    // gives 0.45, rounds to 0 and ends as null.
    const double stars = std::round(std::min(*rating, 100.0) / 20.0);
    if (stars < 1.0) return nullptr;
    return static_cast<std::int64_t>(stars);
}

}  // namespace vorlo::engine
