/*
 * Turns the bytes of an NML file into entries and playlists in one forward pass, and converts the
 * stored texts into track fields, paths and times. XmlPull hands out start and end events, and
 * read_nml mirrors them with a stack of roles that settles what an element means from its name and
 * its parent. Attribute values stay undecoded views until take picks one and attribute_value
 * decodes it, so the input must outlive the reading, while the finished document owns its strings.
 * Numbers stay texts in the entries, and track_record converts them afterwards, so a bad number
 * never stops the reading. settings_browser_root runs the same puller over the settings file.
 */
#include "scanners/traktor/nml.h"

#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>

#include "core/numbers.h"
#include "core/text.h"

namespace vorlo::traktor {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Ends a name: white space and the characters of markup.
bool ends_name(char c) {
    return is_space(c) || c == '>' || c == '/' || c == '=' || c == '<' || c == '"' || c == '\'';
}

// Both views point into the bytes given to XmlPull and are valid as long as those are. Decoding
// waits until a caller wants the value, so unused attributes cost nothing beyond finding their
// quotes.
struct Attribute {
    std::string_view name;
    std::string_view raw;  // the value between its quotes, undecoded
};

// A pull reader of XML elements over bytes held by the caller: start and end tags come out in
// order, with the attributes of a start tag; text, comments, processing instructions, CDATA and
// the document type are passed over. The caller stops at the end of the document element.
class XmlPull {
  public:
    enum class Event { Start, End, Error };

    explicit XmlPull(std::string_view bytes) : bytes_(bytes) {}

    // Advances to the next tag. After Error the position is not fit for going on, so callers stop
    // there.
    Event next() {
        // The start of a self-closing tag was reported by the previous call with its name still on
        // open_. Its End is made up here, so callers see "<A/>" exactly as "<A></A>" and need no
        // special case.
        if (pending_end_) {
            pending_end_ = false;
            name_ = open_.back();
            open_.pop_back();
            return Event::End;
        }
        while (true) {
            const std::size_t lt = bytes_.find('<', pos_);
            // No further tag: with elements open the file was cut short, otherwise there was no
            // element at all, since callers stop once the document element ends.
            if (lt == std::string_view::npos) {
                pos_ = bytes_.size();
                if (!open_.empty())
                    return fail("end of file inside <" + std::string(open_.back()) + ">");
                return fail("no document element");
            }
            pos_ = lt;
            const std::string_view rest = bytes_.substr(pos_);
            // The longer prefixes must be tested before "<!", which would also match a comment or
            // a CDATA section and end it at the wrong place.
            if (rest.starts_with("<?")) {
                if (!skip_past("?>")) return fail("unterminated processing instruction");
            } else if (rest.starts_with("<!--")) {
                if (!skip_past("-->")) return fail("unterminated comment");
            } else if (rest.starts_with("<![CDATA[")) {
                if (!skip_past("]]>")) return fail("unterminated CDATA section");
            } else if (rest.starts_with("<!")) {
                if (!skip_declaration()) return fail("unterminated declaration");
            } else if (rest.starts_with("</")) {
                return end_tag();
            } else {
                return start_tag();
            }
        }
    }

    std::string_view name() const { return name_; }
    // The same vector is refilled by the next start tag, so a reference to it must not be used for
    // an element after next() has moved on to another one.
    const std::vector<Attribute>& attributes() const { return attributes_; }
    std::size_t depth() const { return open_.size(); }  // after a Start: counting the element
    const std::string& error() const { return error_; }
    std::size_t error_offset() const { return error_offset_; }

  private:
    // Records the current pos_ as the place of the error. Callers that want to point at the
    // beginning of a tag or at an exact character therefore set pos_ before calling it.
    Event fail(std::string message) {
        error_ = std::move(message);
        error_offset_ = pos_;
        return Event::Error;
    }

    // Moves behind the next `end`, or to the end of the bytes when there is none. The search
    // begins after the two opening bytes, so the "?" of "<?" cannot also count as the one in "?>".
    bool skip_past(std::string_view end) {
        const std::size_t at = bytes_.find(end, pos_ + 2);
        if (at == std::string_view::npos) {
            pos_ = bytes_.size();
            return false;
        }
        pos_ = at + end.size();
        return true;
    }

    // "<!DOCTYPE ...>" with its internal subset in brackets and quoted texts.
    bool skip_declaration() {
        // A ">" ends the declaration only outside quotes and brackets. In <!DOCTYPE NML [<!ENTITY
        // a "x>y">]> the first ">" is quoted and the second is inside the brackets, so the third
        // one ends it.
        int brackets = 0;
        char quote = 0;
        for (std::size_t i = pos_ + 2; i < bytes_.size(); ++i) {
            const char c = bytes_[i];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                --brackets;
            } else if (c == '>' && brackets <= 0) {
                pos_ = i + 1;
                return true;
            }
        }
        pos_ = bytes_.size();
        return false;
    }

    // Returns an empty view, without moving, when the current byte already ends a name. Callers
    // that need a name must check for that.
    std::string_view read_name() {
        const std::size_t begin = pos_;
        while (pos_ < bytes_.size() && !ends_name(bytes_[pos_]))
            ++pos_;
        return bytes_.substr(begin, pos_ - begin);
    }

    void skip_spaces() {
        while (pos_ < bytes_.size() && is_space(bytes_[pos_]))
            ++pos_;
    }

    // The name must equal the innermost open one, which keeps starts and ends strictly paired.
    // read_nml relies on this when it pops its own stack without checking that it is non-empty.
    Event end_tag() {
        const std::size_t tag = pos_;
        pos_ += 2;
        name_ = read_name();
        skip_spaces();
        if (pos_ >= bytes_.size()) return fail("end of file inside an end tag");
        if (bytes_[pos_] != '>') return fail("unexpected character in an end tag");
        if (open_.empty() || open_.back() != name_) {
            // Points the error at the "<" of the tag rather than behind its name.
            pos_ = tag;
            return fail("end tag </" + std::string(name_) + "> does not match " +
                        (open_.empty() ? std::string("any open element")
                                       : "<" + std::string(open_.back()) + ">"));
        }
        ++pos_;
        open_.pop_back();
        return Event::End;
    }

    // Reads the whole tag before reporting it, so the attributes are complete when Start is
    // returned. The name goes on open_ for a self-closing tag too, which makes depth() count it
    // until its End.
    Event start_tag() {
        const std::size_t tag = pos_;
        ++pos_;
        name_ = read_name();
        if (name_.empty()) return fail("a tag without a name");
        attributes_.clear();
        while (true) {
            const std::size_t before = pos_;
            skip_spaces();
            if (pos_ >= bytes_.size()) {
                pos_ = tag;
                return fail("end of file inside the tag <" + std::string(name_) + ">");
            }
            const char c = bytes_[pos_];
            if (c == '>') {
                ++pos_;
                open_.push_back(name_);
                return Event::Start;
            }
            if (c == '/') {
                if (pos_ + 1 >= bytes_.size() || bytes_[pos_ + 1] != '>')
                    return fail("unexpected \"/\" in a tag");
                pos_ += 2;
                open_.push_back(name_);
                pending_end_ = true;
                return Event::Start;
            }
            // Nothing was skipped since the name or the last closing quote, as in a="1"b="2". The
            // tests for ">" and "/" come first because those may follow directly.
            if (pos_ == before) return fail("no space before an attribute");
            const std::string_view attribute = read_name();
            if (attribute.empty()) return fail("unexpected character in a tag");
            skip_spaces();
            if (pos_ >= bytes_.size() || bytes_[pos_] != '=')
                return fail("attribute " + std::string(attribute) + " without a value");
            ++pos_;
            skip_spaces();
            if (pos_ >= bytes_.size() || (bytes_[pos_] != '"' && bytes_[pos_] != '\''))
                return fail("attribute " + std::string(attribute) + " without quotes");
            const char quote = bytes_[pos_];
            const std::size_t value = pos_ + 1;
            const std::size_t close = bytes_.find(quote, value);
            if (close == std::string_view::npos) {
                pos_ = tag;
                return fail("end of file inside the tag <" + std::string(name_) + ">");
            }
            const std::string_view raw = bytes_.substr(value, close - value);
            // XML forbids a bare "<" in a value. Refusing it also catches a forgotten closing
            // quote near its place: the value would otherwise run on to a quote in a later tag and
            // swallow the markup between.
            if (const std::size_t lt = raw.find('<'); lt != std::string_view::npos) {
                pos_ = value + lt;
                return fail("\"<\" in the value of attribute " + std::string(attribute));
            }
            attributes_.push_back({attribute, raw});
            pos_ = close + 1;
        }
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
    // Needed for matching end tags, for depth() and for naming the element in which the file broke
    // off.
    std::vector<std::string_view> open_;  // names of the open elements, outermost first
    std::string_view name_;
    std::vector<Attribute> attributes_;
    bool pending_end_ = false;  // a self-closing tag's end comes next
    std::string error_;
    std::size_t error_offset_ = 0;
};

// Appends the decoded value of an attribute: the predefined entities and character references
// decoded (any other "&" kept as written), literal tabs and line ends as spaces (XML's attribute
// value normalisation), bytes that are not UTF-8 as U+FFFD.
std::string attribute_value(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\t' || c == '\n' || c == '\r') {
            // "\r\n" is one line end.
            if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            out.push_back(' ');
            continue;
        }
        if (c != '&') {
            out.push_back(c);
            continue;
        }
        const std::size_t semi = raw.find(';', i + 1);
        // Bounds what is taken for an entity: at most 11 characters between "&" and ";". A lone
        // "&" in a title, with a ";" far behind it, stays as it is.
        if (semi == std::string_view::npos || semi - i > 12) {
            out.push_back(c);
            continue;
        }
        const std::string_view entity = raw.substr(i + 1, semi - i - 1);
        static constexpr std::array<std::pair<std::string_view, char>, 5> kPredefined = {{
            {"amp", '&'},
            {"lt", '<'},
            {"gt", '>'},
            {"quot", '"'},
            {"apos", '\''},
        }};
        bool done = false;
        for (const auto& [word, ch] : kPredefined) {
            if (entity == word) {
                out.push_back(ch);
                done = true;
                break;
            }
        }
        if (!done && entity.size() >= 2 && entity[0] == '#') {
            const bool hex = entity[1] == 'x';
            const std::string_view digits = entity.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            bool ok = !digits.empty();
            for (const char d : digits) {
                int v = -1;
                if (d >= '0' && d <= '9') v = d - '0';
                if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                // The limit is tested before the digit is added, so cp is at most 0x10FFFF * 16 +
                // 15 after the step and cannot wrap in 32 bits, however many digits follow.
                if (v < 0 || cp > 0x10FFFF) {
                    ok = false;
                    break;
                }
                cp = cp * (hex ? 16u : 10u) + static_cast<std::uint32_t>(v);
            }
            // A reference to character 0 counts as not decoded and stays as written, so "&#0;"
            // puts no NUL into the text.
            if (ok && cp != 0) {
                append_utf8(out, static_cast<char32_t>(cp));
                done = true;
            }
        }
        if (done) {
            // Jumps to the ";", and the loop steps over it. What was decoded is not scanned again:
            // "&amp;lt;" gives "&lt;", not "<". When nothing was decoded just the "&" is copied
            // and the rest follows as ordinary characters.
            i = semi;
        } else {
            out.push_back(c);
        }
    }
    // Checked on the finished text, because the loop copies bytes one by one without looking at
    // their encoding. Valid text skips the second pass.
    if (find_invalid_utf8(out)) return decode_utf8_lossy(out);
    return out;
}

// Sets `slot` from the first attribute of that name (a later duplicate is ignored, as in a
// lookup by name).
void take(std::optional<std::string>& slot, const Attribute& a) {
    if (!slot) slot = attribute_value(a.raw);
}

void read_entry_attributes(const std::vector<Attribute>& attributes, NmlEntry& e) {
    for (const Attribute& a : attributes) {
        if (a.name == "TITLE")
            take(e.title, a);
        else if (a.name == "ARTIST")
            take(e.artist, a);
    }
}

// The first LOCATION wins as a whole, so parts of two elements are never mixed. Missing attributes
// become empty strings, and even a LOCATION without attributes sets the field, which makes
// read_nml keep the entry.
void read_location(const std::vector<Attribute>& attributes, NmlEntry& e) {
    if (e.location) return;
    std::optional<std::string> volume, dir, file;
    for (const Attribute& a : attributes) {
        if (a.name == "VOLUME")
            take(volume, a);
        else if (a.name == "DIR")
            take(dir, a);
        else if (a.name == "FILE")
            take(file, a);
    }
    e.location = NmlLocation{volume.value_or(""), dir.value_or(""), file.value_or("")};
}

// Since take fills only empty slots, a second INFO in the same entry can add values the first
// lacked but cannot replace any.
void read_info(const std::vector<Attribute>& attributes, NmlEntry& e) {
    for (const Attribute& a : attributes) {
        const std::string_view n = a.name;
        if (n == "GENRE")
            take(e.genre, a);
        else if (n == "LABEL")
            take(e.label, a);
        else if (n == "KEY")
            take(e.info_key, a);
        else if (n == "RELEASE_DATE")
            take(e.release_date, a);
        else if (n == "PLAYTIME")
            take(e.playtime, a);
        else if (n == "PLAYTIME_FLOAT")
            take(e.playtime_float, a);
        else if (n == "BITRATE")
            take(e.bitrate, a);
        else if (n == "PLAYCOUNT")
            take(e.playcount, a);
        else if (n == "RANKING")
            take(e.ranking, a);
    }
}

// Leaves the slot alone when the attribute is absent. As it goes through take, a slot filled by an
// earlier element also keeps its value.
void read_one(const std::vector<Attribute>& attributes, std::string_view name,
              std::optional<std::string>& slot) {
    for (const Attribute& a : attributes) {
        if (a.name == name) {
            take(slot, a);
            return;
        }
    }
}

// TYPE is compared as a number, not as text, so white space around the 0 does not matter. A
// missing or unreadable TYPE is no cue point.
bool is_cue_point(const std::vector<Attribute>& attributes) {
    std::optional<std::string> type;
    read_one(attributes, "TYPE", type);
    if (!type) return false;
    const std::optional<JsonValue> v = parse_integer_text(*type, SpaceRule::WhiteSpace);
    return v && v->is_integer() && v->as_integer() == 0;
}

// What an open element is, for the elements the reader looks into.
enum class Role : std::uint8_t {
    Other,
    Nml,
    Collection,
    Entry,
    Playlists,
    Node,          // a folder or a smart playlist
    PlaylistNode,  // a NODE of TYPE "PLAYLIST" (the one being read)
    Subnodes,
    PlaylistBody,  // the PLAYLIST element of the playlist being read
    Play,          // one of its ENTRY elements
};

}  // namespace

// The records under construction live in entry, playlist and play. Start tags fill them and the
// matching end tag moves them into their owner, so after an error whatever is still open is
// dropped, including the finished plays of an open playlist.
NmlDocument read_nml(std::string_view bytes) {
    NmlDocument doc;
    XmlPull xml(bytes);
    // One role per open element, pushed and popped in step with the events. Children of an element
    // with role Other get Other as well, so an unknown element hides its whole subtree, even if
    // that contains an ENTRY or a LOCATION.
    std::vector<Role> roles;
    NmlEntry entry;
    NmlPlaylist playlist;
    NmlPlay play;
    bool in_playlist = false;  // a PlaylistNode is open (they do not nest)
    while (true) {
        const XmlPull::Event event = xml.next();
        if (event == XmlPull::Event::Error) {
            doc.error = xml.error() + ": " + position_text(bytes, xml.error_offset());
            break;
        }
        if (event == XmlPull::Event::End) {
            const Role role = roles.back();
            roles.pop_back();
            switch (role) {
                case Role::Entry:
                    if (entry.location) {
                        doc.entries.push_back(std::move(entry));
                    } else {
                        ++doc.entries_without_location;
                    }
                    // The reset is needed on both paths: take does not overwrite, so values left
                    // from this entry would show up in the next one, and cues would go on
                    // counting.
                    entry = NmlEntry{};
                    break;
                case Role::Play:
                    playlist.entries.push_back(std::move(play));
                    play = NmlPlay{};
                    break;
                case Role::PlaylistNode:
                    doc.playlists.push_back(std::move(playlist));
                    playlist = NmlPlaylist{};
                    in_playlist = false;
                    break;
                default:
                    break;
            }
            // Leaves the outer loop, not the switch. Anything behind the end tag of the document
            // element is not read.
            if (roles.empty()) break;  // the end of NML
            continue;
        }
        // A start tag.
        const std::string_view name = xml.name();
        const std::vector<Attribute>& attributes = xml.attributes();
        const Role parent = roles.empty() ? Role::Other : roles.back();
        Role role = Role::Other;
        if (roles.empty()) {
            if (name != "NML") {
                doc.error = "the document element is <" + decode_utf8_lossy(name) +
                            ">, not <NML>: " + position_text(bytes, 0);
                break;
            }
            role = Role::Nml;
        } else if (parent == Role::Nml) {
            if (name == "COLLECTION")
                role = Role::Collection;
            else if (name == "PLAYLISTS")
                role = Role::Playlists;
        } else if (parent == Role::Collection) {
            // ENTRY has two meanings: a track under COLLECTION, a play under the PLAYLIST element
            // of a playlist. The parent's role tells them apart.
            if (name == "ENTRY") {
                role = Role::Entry;
                read_entry_attributes(attributes, entry);
            }
        } else if (parent == Role::Entry) {
            if (name == "LOCATION")
                read_location(attributes, entry);
            else if (name == "ALBUM")
                read_one(attributes, "TITLE", entry.album);
            else if (name == "INFO")
                read_info(attributes, entry);
            else if (name == "TEMPO")
                read_one(attributes, "BPM", entry.bpm);
            else if (name == "MUSICAL_KEY")
                read_one(attributes, "VALUE", entry.musical_key);
            else if (name == "CUE_V2" && is_cue_point(attributes))
                ++entry.cues;
        } else if (parent == Role::Playlists || parent == Role::Subnodes) {
            if (name == "NODE") {
                std::optional<std::string> type;
                read_one(attributes, "TYPE", type);
                role = Role::Node;
                // An absent TYPE compares unequal to both texts, so such a node is handled as a
                // folder and its SUBNODES are looked into.
                if (type == "PLAYLIST" && !in_playlist) {
                    role = Role::PlaylistNode;
                    in_playlist = true;
                    std::optional<std::string> node_name;
                    read_one(attributes, "NAME", node_name);
                    playlist.name = node_name.value_or("");
                } else if (type == "SMARTLIST") {
                    ++doc.smart_playlists;
                }
            }
        } else if (parent == Role::Node) {
            if (name == "SUBNODES") role = Role::Subnodes;
        } else if (parent == Role::PlaylistNode) {
            if (name == "PLAYLIST") {
                role = Role::PlaylistBody;
                std::optional<std::string> type;
                read_one(attributes, "TYPE", type);
                // The first non-empty TYPE is kept if the node holds several PLAYLIST elements;
                // their entries all go into the same playlist.
                if (playlist.type.empty()) playlist.type = type.value_or("");
            }
        } else if (parent == Role::PlaylistBody) {
            if (name == "ENTRY") role = Role::Play;
        } else if (parent == Role::Play) {
            if (name == "PRIMARYKEY") {
                std::optional<std::string> key;
                read_one(attributes, "KEY", key);
                if (play.key.empty() && key) play.key = std::move(*key);
            } else if (name == "EXTENDEDDATA") {
                for (const Attribute& a : attributes) {
                    if (a.name == "STARTDATE")
                        take(play.start_date, a);
                    else if (a.name == "STARTTIME")
                        take(play.start_time, a);
                    else if (a.name == "PLAYEDPUBLIC")
                        take(play.played_public, a);
                }
            }
        }
        roles.push_back(role);
    }
    return doc;
}

// `size` is the test for an empty file, and `head` needs only the beginning. This is a prefix
// test: "<NMLX" passes here and is refused by read_nml, which compares the full name.
std::optional<std::string> nml_head_problem(std::string_view head, std::uint64_t size) {
    if (size == 0) return "fichier vide";
    std::string_view rest = head;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    while (!rest.empty() && is_space(rest.front()))
        rest.remove_prefix(1);
    if (rest.starts_with("<?xml") || rest.starts_with("<NML")) return std::nullopt;
    return "ne commence ni par une déclaration XML ni par « <NML » comme une collection Traktor";
}

// Matches Entry elements at any depth and stops at the first one with the wanted name, so later
// damage is not noticed. If that one has no usable Value, the search does not go on to another.
std::optional<std::string> settings_browser_root(std::string_view tsi) {
    XmlPull xml(tsi);
    while (true) {
        const XmlPull::Event event = xml.next();
        if (event == XmlPull::Event::Error) return std::nullopt;
        if (event == XmlPull::Event::End) {
            // Depth 0 after an End means the document element has closed. Calling next() again
            // would report an error instead.
            if (xml.depth() == 0) return std::nullopt;
            continue;
        }
        if (xml.name() != "Entry") continue;
        std::optional<std::string> name, value;
        for (const Attribute& a : xml.attributes()) {
            if (a.name == "Name")
                take(name, a);
            else if (a.name == "Value")
                take(value, a);
        }
        if (name == "Browser.Dir.Root") {
            if (!value || value->empty()) return std::nullopt;
            return value;
        }
    }
}

// The value is the index into the table: 0 gives "C", 9 "A", 12 "Cm" and 21 "Am". The view refers
// to constant text and stays valid after the call.
std::optional<std::string_view> musical_key_name(std::string_view value) {
    static constexpr std::array<std::string_view, 24> kNames = {
        "C",  "Db",  "D",  "Eb",  "E",  "F",  "F#",  "G",  "Ab",  "A",  "Bb",  "B",
        "Cm", "C#m", "Dm", "Ebm", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "Bbm", "Bm",
    };
    const std::optional<JsonValue> v = parse_integer_text(value, SpaceRule::WhiteSpace);
    if (!v || !v->is_integer() || v->as_integer() < 0 || v->as_integer() > 23) return std::nullopt;
    return kNames[static_cast<std::size_t>(v->as_integer())];
}

namespace {

// Treats an attribute that is present but empty like an absent one.
JsonValue text_or_null(const std::optional<std::string>& text) {
    if (!text || text->empty()) return nullptr;
    return *text;
}

// Infinities and NaN are refused here, so the rounding and integer casts in track_record start
// from finite values.
std::optional<double> number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::optional<double> v = parse_float_text(*text, SpaceRule::WhiteSpace);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// "2016" of "2016/1/1"; null when absent, not a number or 0.
JsonValue release_year(const std::optional<std::string>& date) {
    if (!date) return nullptr;
    const std::string_view text(*date);
    const std::optional<JsonValue> year =
        parse_integer_text(text.substr(0, text.find('/')), SpaceRule::WhiteSpace);
    if (!year || !year->is_integer() || year->as_integer() <= 0) return nullptr;
    return std::to_string(year->as_integer());
}

// A whole number that a double can be rounded to without leaving the 64-bit range.
JsonValue rounded_integer(double v) {
    const double r = std::round(v);
    // 9.0e18 lies below 2^63 (about 9.22e18), so the cast cannot overflow. The negated comparison
    // would also turn NaN into null.
    if (!(std::fabs(r) < 9.0e18)) return nullptr;
    return static_cast<std::int64_t>(r);
}

}  // namespace

TrackRecord track_record(const NmlEntry& e) {
    TrackRecord t;
    t.title = text_or_null(e.title);
    t.artist = text_or_null(e.artist);
    t.album = text_or_null(e.album);
    t.genre = text_or_null(e.genre);
    t.year = release_year(e.release_date);
    // A BPM of 0 is treated as unknown and leaves the field unset.
    if (const auto bpm = number(e.bpm); bpm && *bpm != 0.0) t.bpm = round2(*bpm);
    // The numeric MUSICAL_KEY is preferred. The free text of INFO's KEY is used when it is absent
    // or outside 0-23.
    if (const auto key = e.musical_key ? musical_key_name(*e.musical_key) : std::nullopt) {
        t.key = std::string(*key);
    } else {
        t.key = text_or_null(e.info_key);
    }
    // PLAYTIME_FLOAT is the finer value. PLAYTIME stands in when it is missing or not a finite
    // number.
    if (const auto seconds = number(e.playtime_float)) {
        t.duration = round2(*seconds);
    } else if (const auto whole = number(e.playtime)) {
        t.duration = round2(*whole);
    }
    // Bits per second to thousands: "320000" gives 320.
    if (const auto bits = number(e.bitrate)) t.bitrate = rounded_integer(*bits / 1000.0);
    // An absent PLAYCOUNT means never played and gives 0. One that is present but not a number
    // leaves the field as it was, so the two cases stay distinct.
    if (!e.playcount) {
        t.plays = std::int64_t{0};
    } else if (const auto plays = number(e.playcount)) {
        t.plays = rounded_integer(*plays);
    }
    if (const auto ranking = number(e.ranking)) {
        // 255 / 51 = 5, so a star is worth 51: 153 gives 3, 25 (0.49) gives 0 and 26 (0.51) gives
        // 1. Values outside 0-255 are clamped before the cast.
        const double stars = std::round(*ranking / 51.0);
        t.rating = static_cast<std::int64_t>(stars < 0.0 ? 0.0 : stars > 5.0 ? 5.0 : stars);
    }
    t.label = text_or_null(e.label);
    t.n_cues = e.cues;
    return t;
}

std::string dir_and_file(std::string_view dir, std::string_view file) {
    std::string out;
    out.reserve(dir.size() + file.size());
    for (std::size_t i = 0; i < dir.size(); ++i) {
        out.push_back(dir[i]);
        // Drops the ":" only directly after a "/"; one inside a folder name stays, so "/:a:b/:"
        // gives "/a:b/". The file name is appended unchanged, and no "/" is added if the directory
        // does not end with one.
        if (dir[i] == '/' && i + 1 < dir.size() && dir[i + 1] == ':') ++i;
    }
    out.append(file);
    return out;
}

NmlLocation split_key(std::string_view key) {
    const std::size_t first = key.find("/:");
    if (first == std::string_view::npos) return {"", "", std::string(key)};
    // For "Macintosh HD/:Users/:dj/:a.mp3" first is 12 and last is 23: the directory is the 13
    // characters "/:Users/:dj/:" and the file starts at 25. With a single separator both are equal
    // and the directory is "/:".
    const std::size_t last = key.rfind("/:");
    return {std::string(key.substr(0, first)), std::string(key.substr(first, last + 2 - first)),
            std::string(key.substr(last + 2))};
}

std::optional<std::int64_t> local_play_time(std::string_view start_date,
                                            std::string_view start_time) {
    const std::optional<JsonValue> date = parse_integer_text(start_date, SpaceRule::WhiteSpace);
    const std::optional<JsonValue> time = parse_integer_text(start_time, SpaceRule::WhiteSpace);
    if (!date || !time || !date->is_integer() || !time->is_integer()) return std::nullopt;
    const std::int64_t packed = date->as_integer();
    const std::int64_t seconds = time->as_integer();
    // Up to two days of seconds are accepted. 90000 becomes hour 25, which mktime normalises to
    // 01:00 of the following day.
    if (packed <= 0 || seconds < 0 || seconds >= 2 * 86400) return std::nullopt;
    // 132645647 unpacks to 2024 (shifted by 16), 3 (the next 8 bits) and 15 (the lowest 8 bits),
    // which is 15 March 2024.
    const std::int64_t year = packed >> 16;
    const int month = static_cast<int>((packed >> 8) & 0xFF);
    const int day = static_cast<int>(packed & 0xFF);
    if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = static_cast<int>(seconds / 3600);
    tm.tm_min = static_cast<int>(seconds / 60 % 60);
    tm.tm_sec = static_cast<int>(seconds % 60);
    tm.tm_isdst = -1;  // the zone's rule for that day
    const std::time_t t = std::mktime(&tm);
    // mktime returns -1 for a failure but also for the second before the Unix epoch, so -1 is
    // accepted when the broken-down date lies in December 1969.
    if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(t);
}

}  // namespace vorlo::traktor
