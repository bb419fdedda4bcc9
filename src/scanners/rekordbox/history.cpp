/*
 * Builds mix sessions from the play history tables in two stages. The rows are first read by
 * column name into plain structures, with deleted ones dropped; then songs are grouped under their
 * list, both are sorted, and each list with at least one usable song is handed to the result
 * builder. The second stage holds pointers into the rows it was given, so these must stay
 * unchanged while it runs. Play times are parsed strictly from text, and one that cannot be parsed
 * becomes 0 without losing the song.
 */
#include "scanners/rekordbox/history.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/text.h"
#include "core/utc_time.h"
#include "scanners/rekordbox/database_scan.h"

namespace vorlo::rekordbox {

namespace {

constexpr std::string_view kSource = "rekordbox";

// The deletion flag is the last column asked for in both tables.
bool deleted(const std::vector<FieldValue>& row) {
    // back() needs a row with at least one value, and the flag must stay last in both column lists
    // below.
    return is_set(row.back());
}

// Reads `n` decimal digits at `at`; false when they are not all there.
bool digits(std::string_view s, std::size_t& at, std::size_t n, int& out) {
    // The first test keeps the unsigned subtraction from wrapping when `at` is past the end.
    if (at > s.size() || s.size() - at < n) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[at + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    // The position moves only on success, though `out` may already have changed on a failure.
    at += n;
    return true;
}

// Steps over `c` when it is next. On a mismatch `at` stays put, which lets played_time use it for
// an optional character too.
bool expect(std::string_view s, std::size_t& at, char c) {
    if (at >= s.size() || s[at] != c) return false;
    ++at;
    return true;
}

// IDs are texts of digits as rekordbox writes them; two such texts compare as numbers (so "9"
// comes before "10"), anything else by its text.
bool id_less(const FieldValue& a, const FieldValue& b) {
    const std::string x = text_of(a), y = text_of(b);
    const auto numeric = [](const std::string& t) {
        // At most 18 digits are accepted, which always fit in 64 bits, so std::stoll cannot throw
        // for range. Longer IDs compare as text.
        return !t.empty() && t.size() < 19 && std::all_of(t.begin(), t.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
    };
    if (numeric(x) && numeric(y)) return std::stoll(x) < std::stoll(y);
    return x < y;
}

// TrackNo as a number; absent or not a whole number sorts first, as SQL sorts NULL.
std::int64_t track_number(const FieldValue& v) {
    const JsonValue n = safe_int(v);
    return n.is_integer() ? n.as_integer() : INT64_MIN;
}

}  // namespace

// Both tables are read before anything is built, so a library with just one of them gives nullopt
// rather than half a history.
std::optional<HistoryRows> read_history_rows(const NamedRowReader& read) {
    std::optional<NamedRows> lists =
        read("djmdHistory", {"ID", "Name", "Attribute", "DateCreated", "rb_local_deleted"});
    if (!lists) return std::nullopt;
    std::optional<NamedRows> songs =
        read("djmdSongHistory", {"HistoryID", "ContentID", "TrackNo", "created_at",
                                 "rb_local_deleted"});
    if (!songs) return std::nullopt;
    HistoryRows out;
    for (auto& r : lists->rows) {
        if (deleted(r)) continue;
        // The values are taken by position: the order of the names asked for above must match the
        // order of the struct's fields. The fifth value, the deletion flag, is not carried over.
        out.lists.push_back({std::move(r[0]), std::move(r[1]), std::move(r[2]), std::move(r[3])});
    }
    for (auto& r : songs->rows) {
        if (deleted(r)) continue;
        out.songs.push_back({std::move(r[0]), std::move(r[1]), std::move(r[2]), std::move(r[3])});
    }
    for (const std::string& c : lists->missing_columns)
        out.missing_columns.push_back("djmdHistory." + c);
    for (const std::string& c : songs->missing_columns)
        out.missing_columns.push_back("djmdSongHistory." + c);
    return out;
}

std::optional<std::int64_t> played_time(std::string_view text) {
    // Worked example: "2024-03-01 22:13:45.123 +02:00" reads as 1709331225 before the offset;
    // taking off 7200 gives 1709324025.
    const std::string_view s = trim_white_space(text);
    std::size_t at = 0;
    CivilTime t;
    int year = 0;
    // Each step moves `at` past what it read and the first failure ends the chain. Only the digits
    // are checked here: a month of 13 passes these lines and is left to utc_seconds.
    if (!digits(s, at, 4, year) || !expect(s, at, '-') || !digits(s, at, 2, t.month) ||
        !expect(s, at, '-') || !digits(s, at, 2, t.day))
        return std::nullopt;
    t.year = year;
    if (at >= s.size() || (s[at] != ' ' && s[at] != 'T')) return std::nullopt;
    ++at;
    if (!digits(s, at, 2, t.hour) || !expect(s, at, ':') || !digits(s, at, 2, t.minute) ||
        !expect(s, at, ':') || !digits(s, at, 2, t.second))
        return std::nullopt;
    if (at < s.size() && s[at] == '.') {
        // `start` is the first position after the dot, so "45." with no digit behind it is
        // refused.
        const std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9')
            ++at;
        if (at == start) return std::nullopt;
    }
    while (at < s.size() && s[at] == ' ')
        ++at;
    std::int64_t offset = 0;
    if (at < s.size()) {
        if (s[at] == 'Z') {
            ++at;
        } else if (s[at] == '+' || s[at] == '-') {
            const int sign = s[at++] == '-' ? -1 : 1;
            int hours = 0, minutes = 0;
            if (!digits(s, at, 2, hours)) return std::nullopt;
            if (at < s.size()) {
                // The result is ignored on purpose, as the colon is optional: "+0230" and "+02:30"
                // both work, while "+02:" fails on the missing minutes.
                expect(s, at, ':');
                if (!digits(s, at, 2, minutes)) return std::nullopt;
            }
            if (hours > 23 || minutes > 59) return std::nullopt;
            // "-05:30" gives -19800, and subtracting it at the end moves the time 19800 seconds
            // later.
            offset = sign * (hours * 3600 + minutes * 60);
        }
        // Refuses anything left after "Z" or an offset, and also text that begins with neither,
        // since `at` has not moved then.
        if (at != s.size()) return std::nullopt;
    }
    const std::optional<std::int64_t> local = utc_seconds(t);
    if (!local) return std::nullopt;
    return *local - offset;
}

void history_sessions(const HistoryRows& rows, const ContentFinder& find_content,
                      ResultBuilder& out, RunReport* report) {
    if (report != nullptr) {
        for (const std::string& c : rows.missing_columns)
            report->note(kSource, "history column " + c + " absent; read as empty");
    }

    // Songs by list, in TrackNo order (row order among equal numbers).
    std::map<std::string, std::vector<const HistorySongRow*>> songs_of;
    for (const HistorySongRow& song : rows.songs) {
        if (is_absent(song.history_id)) continue;
        // Lists are looked up through text_of as well, so both sides of the match must keep using
        // the same conversion.
        songs_of[text_of(song.history_id)].push_back(&song);
    }
    for (auto& [list, songs] : songs_of) {
        std::stable_sort(songs.begin(), songs.end(), [](const auto* a, const auto* b) {
            return track_number(a->track_no) < track_number(b->track_no);
        });
    }

    std::vector<const HistoryListRow*> lists;
    for (const HistoryListRow& list : rows.lists) {
        // Only a whole number 1 marks a folder; a list whose attribute is absent or of another
        // kind is kept.
        const JsonValue attribute = safe_int(list.attribute);
        if (is_absent(list.id) || (attribute.is_integer() && attribute.as_integer() == 1)) continue;
        lists.push_back(&list);
    }
    // Dates compare as text, which is date order for "YYYY-MM-DD". The ID decides between lists of
    // the same day, and row order after that.
    std::stable_sort(lists.begin(), lists.end(), [](const auto* a, const auto* b) {
        const std::string da = text_of(a->date_created), db = text_of(b->date_created);
        if (da != db) return da < db;
        return id_less(a->id, b->id);
    });

    for (const HistoryListRow* list : lists) {
        const auto songs = songs_of.find(text_of(list->id));
        if (songs == songs_of.end()) continue;
        JsonValue::Array entries;
        std::int64_t first_played = 0;
        for (const HistorySongRow* song : songs->second) {
            if (is_absent(song->content_id)) continue;
            // The row is valid only until the next lookup, so everything needed from it is taken
            // within this pass.
            const ContentRow* content = find_content(song->content_id);
            if (content == nullptr) continue;
            const std::string path = content_path(*content);
            if (path.empty()) continue;
            std::int64_t played_at = 0;
            // Only a text is parsed. A number in this column is reported like a bad text, and an
            // absent value gives 0 without a report.
            const auto* created = std::get_if<std::string>(&song->created_at);
            if (const auto t = created != nullptr ? played_time(*created) : std::nullopt) {
                played_at = *t;
            } else if (report != nullptr && !is_absent(song->created_at)) {
                // The cut at 40 bytes may split a UTF-8 character, hence the lossy decoding.
                report->skipped(kSource, "history play times that did not parse (0 given)",
                                created != nullptr ? decode_utf8_lossy(created->substr(0, 40))
                                                   : text_of(song->created_at));
            }
            // Must come before the push: the first song kept, not the first listed, dates the
            // session, even if its time is 0. The entry's position is also the size before the
            // push, so skipped songs leave no gaps: 0, 1, 2.
            if (entries.empty()) first_played = played_at;
            // The entry's id and filename come from the path as a track's do.
            entries.push_back(
                out.session_entry(path, std::nullopt,
                                  is_set(content->title) ? text_of(content->title) : std::string(),
                                  related_name(content->artist), played_at,
                                  static_cast<std::int64_t>(entries.size())));
        }
        if (entries.empty()) continue;
        out.add_session(is_absent(list->name) ? text_of(list->id) : text_of(list->name),
                        utc_date_text(first_played), std::move(entries));
    }
}

}  // namespace vorlo::rekordbox
