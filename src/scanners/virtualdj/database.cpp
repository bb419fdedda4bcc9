#include "scanners/virtualdj/database.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/numbers.h"
#include "scanners/virtualdj/markup.h"

namespace vorlo::virtualdj {

namespace {

constexpr std::string_view kRoot = "VirtualDJ_Database";

JsonValue text_or_null(const std::string_view* raw) {
    if (raw == nullptr || raw->empty()) return nullptr;
    std::string text = markup_text(*raw);
    if (text.empty()) return nullptr;
    return text;
}

std::optional<double> number(const std::string_view* raw) {
    if (raw == nullptr) return std::nullopt;
    const auto v = parse_float_text(*raw, SpaceRule::WhiteSpace);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// A whole number as stored ("192"), or the whole part of a decimal one ("192.0").
JsonValue whole_or_null(const std::string_view* raw) {
    if (raw == nullptr) return nullptr;
    if (auto v = parse_integer_text(*raw, SpaceRule::WhiteSpace)) return std::move(*v);
    if (const auto f = number(raw)) {
        if (auto t = truncate_to_integer(*f)) return std::move(*t);
    }
    return nullptr;
}

// Beats per minute from seconds per beat, 2 decimals; nothing for an absent or zero value.
std::optional<double> bpm_of(const std::string_view* seconds_per_beat) {
    const auto v = number(seconds_per_beat);
    if (!v || *v <= 0) return std::nullopt;
    const double bpm = round2(60.0 / *v);
    if (!std::isfinite(bpm)) return std::nullopt;
    return bpm;
}

// What the child elements of a Song give; the first of each element counts.
class SongFields {
  public:
    void element(const MarkupReader& r, Song& song) {
        const std::string_view name = r.name();
        TrackRecord& t = song.record;
        if (name == "Poi") {
            const std::string_view* type = r.attribute("Type");
            if (type != nullptr ? *type == "cue" : r.attribute("Num") != nullptr) ++t.n_cues;
        } else if (name == "Tags" && !tags_) {
            tags_ = true;
            t.title = text_or_null(r.attribute("Title"));
            t.artist = text_or_null(r.attribute("Author"));
            t.album = text_or_null(r.attribute("Album"));
            t.genre = text_or_null(r.attribute("Genre"));
            t.year = text_or_null(r.attribute("Year"));
            t.label = text_or_null(r.attribute("Label"));
            t.rating = whole_or_null(r.attribute("Stars"));
            tag_key_ = text_or_null(r.attribute("Key"));
            tag_bpm_ = bpm_of(r.attribute("Bpm"));
        } else if (name == "Infos" && !infos_) {
            infos_ = true;
            if (const auto length = number(r.attribute("SongLength"))) t.duration = round2(*length);
            t.bitrate = whole_or_null(r.attribute("Bitrate"));
            JsonValue plays = whole_or_null(r.attribute("PlayCount"));
            if (!plays.is_null()) t.plays = std::move(plays);
        } else if (name == "Scan" && !scan_) {
            scan_ = true;
            scan_key_ = text_or_null(r.attribute("Key"));
            scan_bpm_ = bpm_of(r.attribute("Bpm"));
        }
    }

    void finish(Song& song) {
        TrackRecord& t = song.record;
        if (const auto bpm = scan_bpm_ ? scan_bpm_ : tag_bpm_) t.bpm = *bpm;
        t.key = !scan_key_.is_null() ? std::move(scan_key_) : std::move(tag_key_);
    }

  private:
    bool tags_ = false, infos_ = false, scan_ = false;
    JsonValue tag_key_, scan_key_;
    std::optional<double> tag_bpm_, scan_bpm_;
};

enum class SongEnd { Complete, Damaged, Cut };

// Reads a Song whose start tag `r` has just given, up to its end tag.
// `resume` is where to look for the next Song after a damaged one.
SongEnd read_song(MarkupReader& r, Song& song, std::string& why, std::size_t& resume) {
    song.offset = r.offset();
    song.record.plays = std::int64_t{0};
    if (const std::string_view* path = r.attribute("FilePath")) song.file_path = markup_text(*path);
    SongFields fields;
    if (r.self_closing()) {
        fields.finish(song);
        return SongEnd::Complete;
    }
    int depth = 0;  // of the element being read, below the Song
    for (;;) {
        switch (r.next()) {
            case MarkupReader::Event::StartTag:
                if (r.name() == "Song") {
                    // The file was rewritten from here on: this Song never ended.
                    why = "Song non fermé";
                    resume = r.offset();
                    return SongEnd::Damaged;
                }
                if (depth == 0) fields.element(r, song);
                if (!r.self_closing()) ++depth;
                break;
            case MarkupReader::Event::EndTag:
                if (depth > 0) {
                    --depth;
                    break;
                }
                if (r.name() != "Song") {
                    why = "balise de fin « " + std::string(r.name()) + " » dans un Song";
                    return SongEnd::Damaged;
                }
                fields.finish(song);
                return SongEnd::Complete;
            case MarkupReader::Event::End:
                why = "fichier coupé dans un Song";
                return SongEnd::Cut;
            case MarkupReader::Event::Problem:
                why = r.problem() + " dans un Song";
                return r.cut() ? SongEnd::Cut : SongEnd::Damaged;
        }
    }
}

// The next "<Song" start tag at or after `from`; npos when there is none.
std::size_t next_song(std::string_view bytes, std::size_t from) {
    for (;;) {
        const std::size_t at = bytes.find("<Song", from);
        if (at == std::string_view::npos || at + 5 >= bytes.size()) return std::string_view::npos;
        const char c = bytes[at + 5];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/') return at;
        from = at + 5;
    }
}

// Whether the file ends at `at`: nothing but padding follows, or a tag that never closes (a write
// cut short, then NUL bytes).
bool ends_at(std::string_view bytes, std::size_t at) {
    return only_padding(bytes, at) || bytes.find('>', at) == std::string_view::npos;
}

// Passes over an element other than Song (with whatever it holds); false when the file ends or
// breaks inside it.
bool skip_element(MarkupReader& r) {
    if (r.self_closing()) return true;
    int depth = 1;
    while (depth > 0) {
        switch (r.next()) {
            case MarkupReader::Event::StartTag:
                if (!r.self_closing()) ++depth;
                break;
            case MarkupReader::Event::EndTag:
                --depth;
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

DatabaseReading read_database(std::string_view bytes, const std::function<void(Song&&)>& on_song) {
    DatabaseReading out;
    MarkupReader r(bytes);
    const auto damaged = [&](std::string what, std::size_t at) {
        if (out.damage.empty()) out.damage = std::move(what) + ", " + line_of(bytes, at);
    };
    const auto finish = [&]() -> DatabaseReading {
        if (out.songs == 0 && !out.damage.empty()) out.unreadable = out.damage;
        return out;
    };

    switch (r.next()) {
        case MarkupReader::Event::StartTag:
            if (r.name() != kRoot) {
                out.unreadable =
                    "pas une base VirtualDJ (élément racine « " + markup_text(r.name()) + " »)";
                return out;
            }
            break;
        case MarkupReader::Event::End:
            out.unreadable = "aucun élément";
            return out;
        case MarkupReader::Event::EndTag:
        case MarkupReader::Event::Problem:
            out.unreadable =
                (r.problem().empty() ? std::string("balise de fin en tête") : r.problem()) + ", " +
                line_of(bytes, r.offset());
            return out;
    }
    if (r.self_closing()) {
        if (!only_padding(bytes, r.position())) damaged("données après la base", r.position());
        return finish();
    }

    for (;;) {
        const auto event = r.next();
        if (event == MarkupReader::Event::End) {
            damaged("fichier coupé avant la fin de la base", r.offset());
            return finish();
        }
        if (event == MarkupReader::Event::Problem) {
            const bool cut = r.cut() || ends_at(bytes, r.offset());
            // A Song whose start tag itself is damaged is a Song lost.
            const bool in_song = next_song(bytes, r.offset()) == r.offset();
            if (in_song) ++out.lost;
            damaged(cut ? (in_song ? "fichier coupé dans un Song"
                                   : "fichier coupé avant la fin de la base")
                        : r.problem(),
                    r.offset());
            if (cut) return finish();
            const std::size_t at = next_song(bytes, r.offset() + 1);
            if (at == std::string_view::npos) return finish();
            r.resume_at(at);
            continue;
        }
        if (event == MarkupReader::Event::EndTag) {
            if (r.name() == kRoot) {
                if (!only_padding(bytes, r.position()))
                    damaged("données après la base", r.position());
                return finish();
            }
            damaged("balise de fin « " + markup_text(r.name()) + " » inattendue", r.offset());
            continue;
        }
        if (r.name() != "Song") {
            const std::size_t at = r.offset();
            if (!skip_element(r)) {
                damaged("fichier endommagé dans l'élément « " + markup_text(r.name()) + " »", at);
                return finish();
            }
            continue;
        }
        Song song;
        std::string why;
        std::size_t resume = 0;
        const SongEnd end = read_song(r, song, why, resume);
        if (end == SongEnd::Complete) {
            ++out.songs;
            on_song(std::move(song));
            continue;
        }
        ++out.lost;
        const bool cut = end == SongEnd::Cut || ends_at(bytes, r.offset());
        damaged(cut ? "fichier coupé dans un Song" : why, r.offset());
        if (cut) return finish();
        if (resume == 0) resume = std::max(r.offset(), song.offset) + 1;
        const std::size_t at = next_song(bytes, resume);
        if (at == std::string_view::npos) return finish();
        r.resume_at(at);
    }
}

}  // namespace vorlo::virtualdj
