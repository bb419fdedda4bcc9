#include "core/json_key.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace vorlo {

namespace {

// What the shared table keeps: key names, not data. A key longer than this, or any key once the
// table holds this many, owns its text. Both bound what the table can ever hold (about 300 KB),
// whatever a file's own keys are.
constexpr std::size_t SHARED_KEY_MAX_SIZE = 64;
constexpr std::size_t SHARED_KEY_MAX_COUNT = 4096;

JsonKey::Text* make_text(std::string_view s, bool shared) {
    if (s.size() > UINT32_MAX) throw std::length_error("key too long");
    void* block = ::operator new(offsetof(JsonKey::Text, chars) + s.size() + 1);
    auto* text = static_cast<JsonKey::Text*>(block);
    text->size = static_cast<std::uint32_t>(s.size());
    text->shared = shared;
    if (!s.empty()) std::memcpy(text->chars, s.data(), s.size());
    text->chars[s.size()] = '\0';
    return text;
}

// The shared texts, for the whole program: never freed, so that every key pointing at one stays
// valid whatever thread made it.
class SharedKeys {
  public:
    // The shared text of `s`, made on first sight; nullptr when `s` may not be shared.
    const JsonKey::Text* find_or_add(std::string_view s) {
        if (s.size() > SHARED_KEY_MAX_SIZE) return nullptr;
        std::lock_guard lock(mutex_);
        if (auto it = texts_.find(s); it != texts_.end()) return it->second;
        if (texts_.size() >= SHARED_KEY_MAX_COUNT) return nullptr;
        const JsonKey::Text* text = make_text(s, true);
        texts_.emplace(std::string_view(text->chars, text->size), text);
        return text;
    }

    static SharedKeys& instance() {
        static SharedKeys* keys = new SharedKeys;  // never destroyed: keys outlive static objects
        return *keys;
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string_view, const JsonKey::Text*> texts_;
};

// Most keys are made from the same literal again and again: each thread remembers, by the
// address and size of the characters it was given, which shared text they were last. The
// characters are compared again on every hit, as the same address may hold other text by then.
struct RecentKey {
    const char* chars = nullptr;
    std::size_t size = 0;
    const JsonKey::Text* text = nullptr;
};
constexpr std::size_t RECENT_KEYS = 256;
thread_local RecentKey recent_keys[RECENT_KEYS];

const JsonKey::Text* shared_text(std::string_view s) {
    const auto address = reinterpret_cast<std::uintptr_t>(s.data());
    RecentKey& slot = recent_keys[((address >> 3) ^ (address >> 12) ^ s.size()) % RECENT_KEYS];
    if (slot.text != nullptr && slot.chars == s.data() && slot.size == s.size() &&
        (s.empty() || std::memcmp(slot.text->chars, s.data(), s.size()) == 0))
        return slot.text;
    const JsonKey::Text* text = SharedKeys::instance().find_or_add(s);
    if (text != nullptr) slot = {s.data(), s.size(), text};
    return text;
}

}  // namespace

const JsonKey::Text* JsonKey::empty_text() {
    static const Text* empty = shared_text({});
    return empty;
}

JsonKey::JsonKey() : text_(empty_text()) {}

JsonKey::JsonKey(std::string_view text) {
    const Text* shared = shared_text(text);
    text_ = shared != nullptr ? shared : make_text(text, false);
}

JsonKey::JsonKey(const JsonKey& other)
    : text_(other.text_->shared ? other.text_ : make_text(other.view(), false)) {}

JsonKey& JsonKey::operator=(const JsonKey& other) {
    if (this != &other) *this = JsonKey(other);
    return *this;
}

JsonKey& JsonKey::operator=(JsonKey&& other) noexcept {
    if (this != &other) {
        release();
        text_ = std::exchange(other.text_, empty_text());
    }
    return *this;
}

void JsonKey::release() {
    if (!text_->shared) ::operator delete(const_cast<Text*>(text_));
    text_ = nullptr;
}

std::ostream& operator<<(std::ostream& out, const JsonKey& key) {
    return out << key.view();
}

}  // namespace vorlo
