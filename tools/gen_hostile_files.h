#pragma once
// Builders for hostile and giant library files, shared by the tests and the benchmark of giant
// inputs: sparse files made with ftruncate (gigabytes that take no disk space), Unix sockets, and
// the History Export CSV of millions of short lines. Header only.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlo::hostile_gen {

// Writes `head` at the start of `path` and stretches the file to `size` bytes with ftruncate: the
// rest is a hole that reads as zeros and takes no disk space.
inline void write_sparse(const std::filesystem::path& path, std::string_view head,
                         std::uint64_t size) {
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    const bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                    ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// Leaves a Unix socket at `path`. It is bound at a short name in the temporary folder (socket
// paths are limited to about 100 bytes) and moved into place; the socket itself is closed, which
// leaves its file.
inline void make_socket(const std::filesystem::path& path) {
    const std::filesystem::path short_name =
        std::filesystem::temp_directory_path() / ("vs" + std::to_string(::getpid()));
    std::filesystem::remove(short_name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, short_name.c_str(), sizeof(address.sun_path) - 1);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::runtime_error("cannot bind a socket at " + short_name.string());
    std::filesystem::rename(short_name, path);
}

// A History Export CSV: a heading, then `lines` lines of three one-letter fields ("a,b,c"), six
// bytes each: the smallest lines that each give a session entry with a title and an artist.
inline std::string short_line_csv(std::size_t lines) {
    static constexpr std::string_view kHeading = "name,title,artist\n";
    static constexpr std::string_view kLine = "a,b,c\n";
    std::string out;
    out.reserve(kHeading.size() + lines * kLine.size());
    out += kHeading;
    for (std::size_t i = 0; i < lines; ++i)
        out += kLine;
    return out;
}

}  // namespace vorlo::hostile_gen
