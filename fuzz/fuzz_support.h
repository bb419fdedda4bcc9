#pragma once
// Small helpers shared by the fuzz targets.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_value.h"
#include "core/json_writer.h"

namespace vorlo::fuzz {

inline std::string_view as_bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// What a reader builds from outside bytes must always write as JSON.
inline void require_writable(const JsonValue& value) {
    if (!to_json_text(value)) std::abort();
}

}  // namespace vorlo::fuzz
