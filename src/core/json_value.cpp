#include "core/json_value.h"

#include <cmath>

namespace vorlo {

JsonValue JsonValue::object(std::initializer_list<JsonMember> members) {
    JsonValue v = object();
    // Sized once: records are built by the million, and growth would leave a third unused.
    v.as_object().reserve(members.size());
    for (const auto& m : members)
        v.set(m.key, m.value);
    return v;
}

JsonValue& JsonValue::set(JsonKey key, JsonValue value) {
    auto& members = as_object();
    for (auto& m : members) {
        if (m.key == key) {
            m.value = std::move(value);
            return m.value;
        }
    }
    members.push_back(JsonMember{std::move(key), std::move(value)});
    return members.back().value;
}

const JsonValue* JsonValue::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const auto& m : as_object()) {
        if (m.key == key) return &m.value;
    }
    return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
    return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

JsonValue& JsonValue::push_back(JsonValue value) {
    auto& items = as_array();
    items.push_back(std::move(value));
    return items.back();
}

std::size_t JsonValue::size() const {
    if (is_array()) return as_array().size();
    if (is_object()) return as_object().size();
    return 0;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case JsonValue::Kind::Null:
            return true;
        case JsonValue::Kind::Bool:
            return a.as_bool() == b.as_bool();
        case JsonValue::Kind::Integer:
            return a.as_integer() == b.as_integer();
        case JsonValue::Kind::BigInteger:
            return a.as_big_integer() == b.as_big_integer();
        case JsonValue::Kind::Float: {
            const double x = a.as_float();
            const double y = b.as_float();
            if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
            return x == y && std::signbit(x) == std::signbit(y);
        }
        case JsonValue::Kind::Text:
            return a.as_text() == b.as_text();
        case JsonValue::Kind::Array:
            return a.as_array() == b.as_array();
        case JsonValue::Kind::Object:
            return a.as_object() == b.as_object();
    }
    return false;
}

}  // namespace vorlo
