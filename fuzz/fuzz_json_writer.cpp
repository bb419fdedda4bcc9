// Builds a JsonValue from arbitrary bytes (texts taken as they come, valid UTF-8 or not) and
// writes it: the writer must either refuse the value or write text that reads back.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/json_value.h"
#include "core/json_writer.h"
#include "core/text.h"

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::string text() {
        const std::size_t len = std::min<std::size_t>(byte() % 24, n);
        std::string s(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return s;
    }
    std::uint64_t bits() {
        std::uint64_t b = 0;
        for (int i = 0; i < 8; ++i)
            b = (b << 8) | byte();
        return b;
    }
    double number() {
        const std::uint64_t b = bits();
        double d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    }
};

vorlo::JsonValue build(Reader& r, int depth) {
    switch (r.byte() % (depth > 4 ? 6 : 8)) {
        case 0:
            return {};
        case 1:
            return r.byte() & 1;
        case 2:
            return static_cast<std::int64_t>(r.number());
        case 3:
            return r.number();
        case 4:
        case 5: {
            return r.text();
        }
        case 6: {
            vorlo::JsonValue a = vorlo::JsonValue::array();
            for (int i = r.byte() % 4; i > 0; --i)
                a.push_back(build(r, depth + 1));
            return a;
        }
        default: {
            vorlo::JsonValue o = vorlo::JsonValue::object();
            for (int i = r.byte() % 4; i > 0; --i) {
                const std::string key = r.text();
                o.set(key, build(r, depth + 1));
            }
            return o;
        }
    }
}

// Whether any text or key of the value is not valid UTF-8 (checked on the final value: a later
// set() of the same key may have replaced an invalid one).
bool has_invalid_text(const vorlo::JsonValue& v) {
    if (v.is_text()) return vorlo::find_invalid_utf8(v.as_text()).has_value();
    if (v.is_array()) {
        for (const auto& item : v.as_array()) {
            if (has_invalid_text(item)) return true;
        }
    }
    if (v.is_object()) {
        for (const auto& m : v.as_object()) {
            if (vorlo::find_invalid_utf8(m.key) || has_invalid_text(m.value)) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    const vorlo::JsonValue v = build(r, 0);
    auto text = vorlo::to_json_text(v);
    // Refused exactly when some text is not UTF-8.
    if (has_invalid_text(v) == text.ok()) std::abort();
    if (text.ok() && vorlo::find_invalid_utf8(text.value())) std::abort();
    // Every float written reads back as the same double.
    if (v.is_float() && std::isfinite(v.as_float())) {
        const double back = std::strtod(text.value().c_str(), nullptr);
        const double x = v.as_float();
        if (std::memcmp(&back, &x, sizeof back) != 0) std::abort();
    }
    return 0;
}
