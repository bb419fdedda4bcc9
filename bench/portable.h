#pragma once
// What the benchmarks need from the system and that Linux and macOS give differently, in one
// place: peak memory figures, the heap's hold on freed memory, and sends that raise no signal.
// What only Linux can do (reset the peak resident size, read the resident size now) reports
// that it can't elsewhere, and the benchmarks say so.

#include <stdlib.h>  // __GLIBC__, where it is
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Linux: /proc/self/status tells the resident size now and its peak, and the peak can be reset.
[[maybe_unused]] constexpr bool kOnLinux =
#if defined(__linux__)
    true;
#else
    false;
#endif

// A peak resident size of getrusage in bytes: ru_maxrss counts kilobytes on Linux, bytes on macOS.
[[maybe_unused]] double max_rss_bytes(const rusage& usage) {
    const auto value = static_cast<double>(usage.ru_maxrss);
#if defined(__APPLE__)
    return value;
#else
    return value * 1024.0;
#endif
}

// The highest resident size this process has had, in bytes.
[[maybe_unused]] double own_max_rss_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return max_rss_bytes(usage);
}

// A field of /proc/self/status in kB ("VmRSS:", the resident size now; "VmHWM:", its peak since
// the start or the last reset_peak); -1 where the system has no such file (only Linux has).
[[maybe_unused]] long status_kb(const char* field) {
    if (!kOnLinux) return -1;
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    long value = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, field, n) == 0) value = std::atol(line + n);
    }
    std::fclose(file);
    return value;
}

// The mark a peak is measured from, in kB: the resident size now where the system tells it
// (Linux), else the process's highest so far, so that peak_resident_kb() minus the mark is how far
// the peak rose.
[[maybe_unused]] long resident_mark_kb() {
    const long now = status_kb("VmRSS:");
    return now >= 0 ? now : static_cast<long>(own_max_rss_bytes() / 1024.0);
}

// The peak resident size in kB: since the start or the last reset_peak where the system tells it
// (Linux), else the process's highest.
[[maybe_unused]] long peak_resident_kb() {
    const long peak = status_kb("VmHWM:");
    return peak >= 0 ? peak : static_cast<long>(own_max_rss_bytes() / 1024.0);
}

// Hands the heap's free memory back to the system (glibc's malloc_trim); nothing elsewhere.
[[maybe_unused]] void trim_heap() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// Keeps freed memory in the process (glibc's mmap and trim thresholds raised), so that figures
// compare the work done rather than how often the system hands out fresh pages (costly in a VM);
// the other systems' allocators are left as they are.
[[maybe_unused]] void keep_freed_memory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

// Trims the heap, then resets the peak resident size to the current one; false where the system
// can't (why_no_peak_reset tells).
[[maybe_unused]] bool reset_peak() {
    if (!kOnLinux) return false;
    trim_heap();
    std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (file == nullptr) return false;
    const bool ok = std::fputs("5", file) >= 0;
    return std::fclose(file) == 0 && ok;
}

// What a benchmark that needs reset_peak says when it fails.
[[maybe_unused]] const char* why_no_peak_reset() {
    return kOnLinux
               ? "cannot reset the peak resident size (/proc/self/clear_refs)"
               : "resetting the peak resident size (/proc/self/clear_refs) works only on Linux";
}

// send() that fails with EPIPE, instead of raising SIGPIPE, when the peer has gone.
[[maybe_unused]] ssize_t send_quietly(int fd, const void* data, std::size_t size) {
#if defined(MSG_NOSIGNAL)
    return ::send(fd, data, size, MSG_NOSIGNAL);
#else
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    return ::send(fd, data, size, 0);
#endif
}

}  // namespace
