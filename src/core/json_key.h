#pragma once
// JsonKey: the key of an object member, one pointer wide.
//
// Records are built by the million from a few dozen key names ("title", "location", ...), so a
// key is a pointer to its text, and the texts of common keys are kept once for the whole program:
// a key seen before points at the same shared text, costs no allocation, and two shared keys are
// equal exactly when their pointers are. A key that is long, or that comes once the shared table
// is full (keys taken from a file's own data, say), owns a copy of its text instead; it behaves
// the same, only costs an allocation.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vorlo {

class JsonKey {
  public:
    JsonKey();  // the empty key
    JsonKey(std::string_view text);
    JsonKey(const char* text) : JsonKey(std::string_view(text)) {}
    JsonKey(const std::string& text) : JsonKey(std::string_view(text)) {}
    JsonKey(const JsonKey& other);
    JsonKey(JsonKey&& other) noexcept : text_(other.text_) { other.text_ = empty_text(); }
    JsonKey& operator=(const JsonKey& other);
    JsonKey& operator=(JsonKey&& other) noexcept;
    ~JsonKey() { release(); }

    std::string_view view() const { return {text_->chars, text_->size}; }
    operator std::string_view() const { return view(); }
    std::size_t size() const { return text_->size; }
    bool empty() const { return text_->size == 0; }
    // Whether the text is the program's shared copy (two shared keys are equal only when their
    // texts are the same object).
    bool shared() const { return text_->shared; }

    friend bool operator==(const JsonKey& a, const JsonKey& b) {
        if (a.text_ == b.text_) return true;
        if (a.text_->shared && b.text_->shared) return false;
        return a.view() == b.view();
    }
    friend bool operator==(const JsonKey& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const JsonKey& a, const char* b) { return a.view() == b; }
    friend bool operator==(const JsonKey& a, const std::string& b) { return a.view() == b; }

    // The text, laid out in one block: its size, whether it is shared, its characters and a NUL.
    struct Text {
        std::uint32_t size;
        bool shared;
        char chars[1];
    };

  private:
    static const Text* empty_text();
    void release();
    const Text* text_;
};

std::ostream& operator<<(std::ostream& out, const JsonKey& key);

}  // namespace vorlo
