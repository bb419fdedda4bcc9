#pragma once
// The benchmarks' own heap count: operator new and delete of the one benchmark executable that
// includes this header replaced by versions that keep the bytes in use (g_current) and the most
// ever in use (g_peak), for the peak memory of a read. Include it in one file per executable.
// Counting costs two atomic operations an allocation: a benchmark that times a read as well turns
// it off (g_counting) for the timed runs and measures the peak in a run of its own.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<bool> g_counting{true};
// Before each block: its size, and whether it was counted (a block made while counting was off
// is not taken off the count when freed).
constexpr std::size_t kHeader = 16;  // keeps the alignment of malloc

void* counted_alloc(std::size_t n) {
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (!p) throw std::bad_alloc();
    auto* header = reinterpret_cast<std::size_t*>(p);
    header[0] = n;
    header[1] = g_counting.load(std::memory_order_relaxed) ? 1 : 0;
    if (header[1] == 0) return p + kHeader;
    const std::size_t now = g_current.fetch_add(n) + n;
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p + kHeader;
}

void counted_free(void* q) noexcept {
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    const auto* header = reinterpret_cast<const std::size_t*>(p);
    if (header[1] != 0) g_current.fetch_sub(header[0]);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    return counted_alloc(n);
}
void* operator new[](std::size_t n) {
    return counted_alloc(n);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}
