#pragma once
// The tracks a reader has met, by identifier: each identifier once, with the index of its record
// in the reader's own list. A location seen twice is one track because its identifier is.
//
// A table of 64-bit identifiers kept in one array (open addressing, linear probing, at most half
// full): a library of 100,000 tracks is looked up 100,000 times or more while it is read, and a
// node per entry, as a standard map makes, costs an allocation and a cache miss each. The
// identifiers are digest bits, as evenly spread as a hash, so their low bits pick the slot.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/track_id.h"

namespace vorlo {

class TrackIndex {
  public:
    // Room for `count` identifiers without growing.
    void reserve(std::size_t count) {
        std::size_t capacity = kMinCapacity;
        while (capacity < count * 2)
            capacity *= 2;
        if (capacity > slots_.size()) rehash(capacity);
    }

    // The index recorded for `id`, and false; or, the first time `id` is met, `index` recorded
    // for it, and true.
    std::pair<std::size_t, bool> try_emplace(TrackId id, std::size_t index) {
        if ((size_ + 1) * 2 > slots_.size())
            rehash(slots_.empty() ? kMinCapacity : slots_.size() * 2);
        Slot& slot = slots_[position_of(id.bits)];
        if (slot.index != kEmpty) return {slot.index, false};
        slot = {id.bits, index};
        ++size_;
        return {index, true};
    }

    // The index recorded for `id`; nullptr when it was never met.
    const std::size_t* find(TrackId id) const {
        if (slots_.empty()) return nullptr;
        const Slot& slot = slots_[position_of(id.bits)];
        return slot.index == kEmpty ? nullptr : &slot.index;
    }

    bool contains(TrackId id) const { return find(id) != nullptr; }
    std::size_t size() const { return size_; }

  private:
    static constexpr std::size_t kEmpty = ~std::size_t{0};
    static constexpr std::size_t kMinCapacity = 64;

    struct Slot {
        std::uint64_t bits = 0;
        std::size_t index = kEmpty;
    };

    // Where `bits` is, or the empty slot where it would go (there is always one).
    std::size_t position_of(std::uint64_t bits) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(bits) & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.index == kEmpty || slot.bits == bits) return i;
        }
    }

    void rehash(std::size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        for (const Slot& s : old) {
            if (s.index != kEmpty) slots_[position_of(s.bits)] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace vorlo
