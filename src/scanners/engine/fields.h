#pragma once
// The values of an Engine DJ track as its record shows them. Engine stores numbers as numbers, but
// other tools write libraries too (a year or a date as text): each conversion takes whatever a
// column holds.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json_value.h"
#include "sqlite/table_query.h"

namespace vorlo::engine {

// Text as stored, made valid UTF-8; null for NULL and for empty text.
JsonValue text_field(const sqlite::Value& v);

// The year as text ("2017"); null when absent or 0.
JsonValue year_field(const sqlite::Value& v);

// The tempo: the analysed one when above zero, else the tagged one; rounded to 2 decimals; null
// when neither is above zero.
JsonValue bpm_field(const sqlite::Value& analyzed, const sqlite::Value& tagged);

// Engine's key number (0 to 23, round the circle of fifths, each major key then its relative
// minor: 0 C, 1 Am, 2 G, 3 Em, …) as a key name ("C", "Am", "F#", "Ebm"); nullopt outside 0..23.
std::optional<std::string_view> key_name(std::int64_t engine_key);
JsonValue key_field(const sqlite::Value& v);

// A count of seconds or of kilobits per second: as stored when above zero, else null.
JsonValue positive_number_field(const sqlite::Value& v);

// The rating (0 to 100, 20 a star) as whole stars, 1 to 5; null when 0 or absent.
JsonValue rating_field(const sqlite::Value& v);

}  // namespace vorlo::engine
