#pragma once
// What the tests need from the system and that Linux and macOS give differently, in one place:
// sockets kept from spawned programs, sends that raise no signal, modification times, and what
// only Linux lets a test see (the tests that need it skip elsewhere and say so).

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/platform.h"

namespace vorlo::test {

// Linux: the system on which the tests can trace a program's file calls (strace, mount
// namespaces) and read its threads (/proc).
inline constexpr bool kOnLinux =
#if defined(__linux__)
    true;
#else
    false;
#endif

// Whether pages handed back through platform::release_pages read as zeros at once: Linux drops
// them there and then; macOS takes them only when it runs short of memory.
inline constexpr bool kReleasedPagesReadAsZeros = kOnLinux;

// Closes `fd` in programs spawned later; false (and `fd` closed) when the system refuses.
inline bool close_on_exec(int fd) {
    if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) return true;
    if (fd >= 0) ::close(fd);
    return false;
}

// A socket that spawned programs don't inherit; -1 on failure.
inline int cloexec_socket(int domain, int type) {
    const int fd = ::socket(domain, type, 0);
    return close_on_exec(fd) ? fd : -1;
}

// A connection taken from `listener` that spawned programs don't inherit; -1 on failure.
inline int cloexec_accept(int listener) {
    const int fd = ::accept(listener, nullptr, nullptr);
    return close_on_exec(fd) ? fd : -1;
}

// send() that fails with EPIPE, instead of raising SIGPIPE, when the peer has gone.
inline ssize_t send_quietly(int fd, const void* data, std::size_t size) {
#if defined(MSG_NOSIGNAL)
    return ::send(fd, data, size, MSG_NOSIGNAL);
#else
    const int on = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    return ::send(fd, data, size, 0);
#endif
}

// When `path` itself (a link is not followed) was last changed, in nanoseconds since 1970.
inline std::optional<std::int64_t> modified_ns(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return platform::modified_ns(st);
}

}  // namespace vorlo::test
