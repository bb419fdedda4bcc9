#include "collector/bundle.h"

#include <chrono>
#include <utility>

#include "collector/programs.h"
#include "collector/version.h"
#include "core/identity.h"
#include "core/text.h"
#include "platform/platform.h"

namespace vorlo {

namespace {

bool flag_true(const JsonValue* v) {
    return v && v->is_bool() && v->as_bool();
}

JsonValue text_array(std::vector<std::string> texts) {
    JsonValue::Array out;
    out.reserve(texts.size());
    for (auto& t : texts)
        out.emplace_back(std::move(t));
    return JsonValue(std::move(out));
}

}  // namespace

bool source_found(std::string_view key, const JsonValue& result) {
    if (!result.is_object()) return false;
    const bool available = flag_true(result.find("available"));
    if (!available) return false;
    const JsonValue* error = result.find("error");
    const bool has_error =
        error && !error->is_null() && !(error->is_text() && error->as_text().empty());
    if (!flag_true(result.find("needs_export")) && !has_error) return true;
    const Program* row = find_program(key);
    return row != nullptr && row->export_library;
}

std::string os_product_version() {
    return decode_utf8_lossy(platform::os_version());
}

JsonValue trimmed_or_null(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    if (t.empty()) return nullptr;
    return JsonValue(t);
}

JsonValue result_without_records(const JsonValue& result) {
    if (!result.is_object()) return result;
    JsonValue kept = JsonValue::object();
    for (const JsonMember& m : result.as_object()) {
        if (!m.value.is_array() && !m.value.is_object()) kept.set(m.key, m.value);
    }
    return kept;
}

JsonValue assemble_bundle(BundleParts parts) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    JsonValue bundle = JsonValue::object();
    bundle.set("version", VERSION);
    bundle.set("submission_id", random_uuid4().text());
    bundle.set("submitted_at", now);
    bundle.set("os", os_product_version());
    bundle.set("dj_name", trimmed_or_null(parts.dj_name));
    bundle.set("collection_name", trimmed_or_null(parts.collection_name));
    bundle.set("anonymous", parts.anonymize);
    bundle.set("sources", text_array(std::move(parts.sources_found)));
    bundle.set("warnings", text_array(std::move(parts.warnings)));
    bundle.set("data", std::move(parts.data));
    return bundle;
}

}  // namespace vorlo
