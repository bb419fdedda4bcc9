#include "scanners/djay/history.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/sessions.h"
#include "core/text.h"
#include "core/utc_time.h"
#include "scanners/djay/record_fields.h"

namespace vorlo::djay {

namespace {

std::string shown_key(std::string_view key) {
    return "historySessionItems " + decode_utf8_lossy(key.substr(0, 40));
}

}  // namespace

std::optional<HistoryItem> history_item(const TsafRecord& r) {
    if (!r.ok() || !r.is(r.root(), TsafKind::Object)) return std::nullopt;
    const auto session = raw_text_field(r, r.field("sessionUUID"));
    const std::uint32_t title_id = r.field("titleID");
    const auto title_uuid = raw_text_field(r, r.field(title_id, "uuid"));
    if (!session || !r.is(title_id, TsafKind::Object) || !title_uuid) return std::nullopt;
    HistoryItem item;
    if (const auto uuid = raw_text_field(r, r.field("uuid"))) item.uuid = *uuid;
    item.session_uuid = *session;
    item.title_uuid = *title_uuid;
    item.title = text_field(r, r.field(title_id, "title"));
    item.artist = text_field(r, r.field(title_id, "artist"));
    if (const TsafNode* start = r.find(r.field("startTime"));
        start != nullptr && start->kind == TsafKind::Date && std::isfinite(start->number))
        item.start = start->number;
    return item;
}

std::optional<std::string> first_source_uri(const TsafRecord& r) {
    std::optional<std::string_view> first;
    for (std::uint32_t item : r.items(r.field("sourceURIs"))) {
        const TsafNode& n = r.node(item);
        if ((n.kind != TsafKind::Url && n.kind != TsafKind::Text) || n.bytes.empty()) continue;
        if (!first || n.bytes < *first) first = n.bytes;
    }
    if (!first) return std::nullopt;
    return decode_utf8_lossy(*first);
}

void HistorySessions::add_item(std::string_view key, const TsafRecord& record, RunReport* report) {
    std::optional<HistoryItem> item = history_item(record);
    if (item) {
        items_.push_back(std::move(*item));
        return;
    }
    // A record that did not decode was told as such when it was decoded.
    if (report == nullptr || !record.ok()) return;
    report->skipped("djay", "history items without a session or a title id", shown_key(key));
}

void HistorySessions::add_session(std::string_view key, const TsafRecord& record) {
    if (!record.ok()) return;
    const auto name = text_field(record, record.field("name"));
    if (!name) return;
    names_.insert_or_assign(std::string(key), *name);
    if (const auto uuid = raw_text_field(record, record.field("uuid")); uuid && *uuid != key)
        names_.insert_or_assign(std::string(*uuid), *name);
}

void HistorySessions::add_to(
    ResultBuilder& out,
    const std::function<std::optional<std::string>(std::string_view)>& location) const {
    // Entries in play order, then grouped by session in the order of their first entries.
    std::vector<const HistoryItem*> order;
    order.reserve(items_.size());
    for (const HistoryItem& item : items_)
        order.push_back(&item);
    std::stable_sort(order.begin(), order.end(), [](const HistoryItem* a, const HistoryItem* b) {
        if (a->start != b->start) return a->start < b->start;
        return a->uuid < b->uuid;
    });
    std::vector<std::vector<const HistoryItem*>> sessions;
    std::unordered_map<std::string_view, std::size_t> session_of;
    for (const HistoryItem* item : order) {
        const auto [at, added] = session_of.try_emplace(item->session_uuid, sessions.size());
        if (added) sessions.emplace_back();
        sessions[at->second].push_back(item);
    }
    std::stable_sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
        if (a.front()->start != b.front()->start) return a.front()->start < b.front()->start;
        return a.front()->session_uuid < b.front()->session_uuid;
    });

    for (const auto& items : sessions) {
        JsonValue::Array entries;
        entries.reserve(items.size());
        for (const HistoryItem* item : items) {
            const std::optional<std::string> found = location(item->title_uuid);
            entries.push_back(out.session_entry(
                found ? *found : decode_utf8_lossy(item->title_uuid), std::nullopt,
                json_text(item->title), json_text(item->artist), whole_seconds(item->start),
                static_cast<std::int64_t>(entries.size())));
        }
        const std::string& uuid = items.front()->session_uuid;
        const auto name = names_.find(uuid);
        out.add_session(name != names_.end() ? name->second : decode_utf8_lossy(uuid),
                        utc_date_text(whole_seconds(items.front()->start)), std::move(entries));
    }
}

}  // namespace vorlo::djay
