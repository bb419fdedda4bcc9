#include "core/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorlo {

std::filesystem::path home_dir() {
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

std::string errno_text(int err, const std::filesystem::path& path) {
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path.string() +
           "'";
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error) {
    auto fail = [&](int err) -> std::optional<std::string> {
        if (error != nullptr) *error = errno_text(err, path);
        return std::nullopt;
    };
    // Non-blocking so that a named pipe at a library's place cannot hang the run; regular files
    // ignore the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {  // pipes, sockets, devices: nothing to read as a library file
        ::close(fd);
        return fail(EINVAL);
    }
    std::string data;
    if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace vorlo
