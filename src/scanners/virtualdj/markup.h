#pragma once
// The markup of VirtualDJ's XML files (database.xml, the .vdjfolder lists), read tag by tag over
// the bytes in memory, without building a tree and without copying anything but the values asked
// for.
//
// What VirtualDJ writes is a small part of XML: an XML declaration, elements with attributes in
// double (or single) quotes, the five predefined entities in values, white space between tags.
// The reader knows that part and a little more (comments, CDATA sections, text, character
// references), so that a file edited by hand still reads. A document type declaration is refused:
// VirtualDJ never writes one, and refusing it leaves no entity to expand.
//
// Every scan stays inside the bytes given: a cut file ends the reading with a problem at the
// point where the bytes ran out, never with a read past them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorlo::virtualdj {

struct MarkupAttribute {
    std::string_view name;
    std::string_view raw;  // the value between its quotes, entities not replaced
};

class MarkupReader {
  public:
    enum class Event {
        StartTag,  // name(), attributes(), self_closing()
        EndTag,    // name()
        End,       // the bytes ran out between two tags
        Problem,   // problem() says what; cut() whether the bytes ran out inside a tag
    };

    explicit MarkupReader(std::string_view bytes) : bytes_(bytes) {}

    // The next tag. Text, comments, processing instructions and CDATA sections between tags are
    // passed over (a NUL byte among them is a problem: a file being rewritten).
    Event next();

    std::string_view name() const { return name_; }
    const std::vector<MarkupAttribute>& attributes() const { return attributes_; }
    bool self_closing() const { return self_closing_; }
    // The raw value of the first attribute named `name`; nullptr when there is none.
    const std::string_view* attribute(std::string_view name) const;

    // Where the last event began; after End, the end of the bytes.
    std::size_t offset() const { return start_; }
    // Where reading goes on.
    std::size_t position() const { return pos_; }
    // After a Problem: what is wrong, and whether the bytes ran out before it could be told.
    const std::string& problem() const { return problem_; }
    bool cut() const { return cut_; }

    // Goes on reading from `position` (after a problem, at the next tag worth reading).
    void resume_at(std::size_t position);

  private:
    Event fail(std::string what, bool cut);
    Event start_tag();
    Event end_tag();

    std::string_view bytes_;
    std::size_t pos_ = 0;
    std::size_t start_ = 0;
    std::string_view name_;
    std::vector<MarkupAttribute> attributes_;
    bool self_closing_ = false;
    std::string problem_;
    bool cut_ = false;
};

// An attribute value as text: the predefined entities and character references replaced (an
// unknown or malformed reference stays as written), and bytes that are not UTF-8 replaced by
// U+FFFD.
std::string markup_text(std::string_view raw);

// "ligne 12" for a place in the bytes: where a problem was met, as the report tells it.
std::string line_of(std::string_view bytes, std::size_t offset);

// Whether the bytes from `position` on are only white space and NUL bytes (what a file being
// rewritten in place leaves after its root element).
bool only_padding(std::string_view bytes, std::size_t position);

}  // namespace vorlo::virtualdj
