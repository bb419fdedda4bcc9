#include "core/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/text.h"
#include "platform/platform.h"

namespace vorlo {

namespace {

FileError errno_error(int err, const std::filesystem::path& path) {
    const bool missing = err == ENOENT || err == ENOTDIR || err == ELOOP;
    return {std::strerror(err), path,
            missing ? FileError::Kind::Missing : FileError::Kind::Unreadable, err};
}

bool fail(FileError* error, FileError e) {
    if (error != nullptr) *error = std::move(e);
    return false;
}

// Memory about to be filled with a whole library file. On Linux the kernel is asked to hand it
// over in huge pages (2 MB), so that filling 100 MB costs 50 page faults instead of 25,000; on
// this project's machines each fault costs several microseconds. Only the 2 MB-aligned interior
// of the range is advised (the range is ours whole); nothing is asked of a small file, and a
// system that says no changes nothing.
void fill_in_huge_pages(char* out, std::size_t size) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    if (size < 4 * kHugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(out);
    const std::uintptr_t from = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t to = (begin + size) & ~(kHugePage - 1);
    if (to > from) platform::advise_huge_pages(reinterpret_cast<void*>(from), to - from);
}

// Reads from `fd` until the end of the file, appending to `out`; false with `err` set on a read
// failure, or with `err` 0 when the file holds more than `max_size` bytes (it grew while read).
bool read_to_end(int fd, std::string& out, int& err,
                 std::uint64_t max_size = std::numeric_limits<std::uint64_t>::max()) {
    char buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (n == 0) return true;
        if (static_cast<std::uint64_t>(n) >
            max_size - std::min<std::uint64_t>(max_size, out.size())) {
            err = 0;
            return false;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Reads up to `size` bytes from `fd` into `out`, stopping early at the end of the file; `got`
// tells how many came. False with `err` set on a read failure.
bool read_fully(int fd, char* out, std::size_t size, std::size_t& got, int& err) {
    // Some systems refuse a single read of 2 GB or more.
    constexpr std::size_t kMaxRead = std::size_t{1} << 30;
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, out + got, std::min(size - got, kMaxRead));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::string mebibytes(std::uint64_t bytes) {
    return std::to_string((bytes + input_limits::kMiB - 1) / input_limits::kMiB) + " Mo";
}

// The kind of file as a refusal names it: « base master.db de rekordbox ».
std::string quoted_kind(const InputLimit& limit) {
    return "« " + std::string(limit.kind) + " »";
}

}  // namespace

std::string not_a_regular_file(mode_t mode) {
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    const char* kind = S_ISFIFO(mode)   ? "tube nommé"
                       : S_ISSOCK(mode) ? "socket"
                       : S_ISCHR(mode)  ? "périphérique"
                       : S_ISBLK(mode)  ? "périphérique"
                                        : "type inconnu";
    return std::string("pas un fichier ordinaire (") + kind + ")";
}

std::filesystem::path home_dir() {
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

std::string errno_text(int err, const std::filesystem::path& path) {
    return errno_error(err, path).text();
}

std::string FileError::text() const {
    const std::string number =
        error_number != 0 ? "[Errno " + std::to_string(error_number) + "] " : std::string();
    return number + reason + ": '" + decode_utf8_lossy(path.string()) + "'";
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<OpenFile> open_regular_file(const std::filesystem::path& path, FileError* error) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        fail(error, errno_error(errno, path));
        return std::nullopt;
    }
    if (!S_ISREG(before.st_mode)) {
        fail(error, {not_a_regular_file(before.st_mode), path, FileError::Kind::NotAFile,
                     S_ISDIR(before.st_mode) ? EISDIR : 0});
        return std::nullopt;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        fail(error, errno_error(errno, path));
        return std::nullopt;
    }
    struct stat opened {};
    const bool stated = ::fstat(fd, &opened) == 0;
    const int fstat_errno = errno;
    OpenFile file(fd, stated ? static_cast<std::uint64_t>(opened.st_size) : 0);
    if (!stated) {
        fail(error, errno_error(fstat_errno, path));
        return std::nullopt;
    }
    if (!S_ISREG(opened.st_mode)) {
        fail(error, {not_a_regular_file(opened.st_mode), path, FileError::Kind::NotAFile,
                     S_ISDIR(opened.st_mode) ? EISDIR : 0});
        return std::nullopt;
    }
    if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
        fail(error, {"le fichier a changé pendant son ouverture", path, FileError::Kind::NotAFile});
        return std::nullopt;
    }
    return file;
}

PlaceState place_state(const std::filesystem::path& place) {
    struct stat st {};
    if (::stat(place.c_str(), &st) != 0) {
        return platform::access_refused(errno) ? PlaceState::Refused : PlaceState::Absent;
    }
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = ::opendir(place.c_str());
        if (dir == nullptr) {
            return platform::access_refused(errno) ? PlaceState::Refused : PlaceState::Present;
        }
        ::closedir(dir);
    } else if (S_ISREG(st.st_mode)) {
        FileError error;
        if (!open_regular_file(place, &error) && platform::access_refused(error.error_number)) {
            return PlaceState::Refused;
        }
    }
    return PlaceState::Present;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error) {
    FileError e;
    std::optional<OpenFile> file = open_regular_file(path, &e);
    std::string data;
    int err = 0;
    if (file) {
        data.reserve(static_cast<std::size_t>(file->size()));
        if (read_to_end(file->fd(), data, err)) return data;
        e = errno_error(err, path);
    }
    if (error != nullptr) *error = e.text();
    return std::nullopt;
}

std::optional<LibraryFile> open_library_file(const std::filesystem::path& path,
                                             const InputLimit& limit, const HeadCheck& check,
                                             FileError* error) {
    std::optional<OpenFile> file = open_regular_file(path, error);
    if (!file) return std::nullopt;
    const std::uint64_t size = file->size();
    if (size > limit.max_bytes) {
        fail(error, {"fichier trop volumineux (" + mebibytes(size) + ") : la limite pour " +
                         quoted_kind(limit) + " est de " + mebibytes(limit.max_bytes),
                     path, FileError::Kind::Refused});
        return std::nullopt;
    }
#ifdef SEEK_HOLE
    // A file system that cannot tell holes answers with the end of the file.
    if (const off_t hole = ::lseek(file->fd(), 0, SEEK_HOLE);
        hole >= 0 && static_cast<std::uint64_t>(hole) < size) {
        fail(error,
             {"fichier creux : rien n'y est écrit à partir de l'octet " + std::to_string(hole),
              path, FileError::Kind::Refused});
        return std::nullopt;
    }
    if (::lseek(file->fd(), 0, SEEK_SET) != 0) {
        fail(error, errno_error(errno, path));
        return std::nullopt;
    }
#endif
    std::string head;
    if (check) {
        // The first bytes alone; the rest is read once they pass.
        head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes)));
        std::size_t got = 0;
        int err = 0;
        if (!read_fully(file->fd(), head.data(), head.size(), got, err)) {
            fail(error, errno_error(err, path));
            return std::nullopt;
        }
        head.resize(got);
        if (std::optional<std::string> refused = check(head, size)) {
            fail(error, {"illisible comme " + quoted_kind(limit) + " : " + *refused, path,
                         FileError::Kind::Refused});
            return std::nullopt;
        }
    }
    return LibraryFile(std::move(*file), std::move(head), path);
}

bool LibraryFile::read_into(char* out, FileError* error) {
    const auto size = static_cast<std::size_t>(file_.size());
    fill_in_huge_pages(out, size);
    const std::size_t from_head = head_.size();  // never more than size()
    if (from_head != 0) std::memcpy(out, head_.data(), from_head);
    std::size_t got = 0;
    int err = 0;
    if (!read_fully(file_.fd(), out + from_head, size - from_head, got, err))
        return fail(error, errno_error(err, path_));
    // One byte more tells a file that grew.
    char extra = 0;
    std::size_t past_end = 0;
    if (!read_fully(file_.fd(), &extra, 1, past_end, err))
        return fail(error, errno_error(err, path_));
    if (from_head + got != size || past_end != 0) {
        return fail(error,
                    {"sa taille a changé pendant sa lecture", path_, FileError::Kind::Refused});
    }
    return true;
}

std::optional<std::string> read_library_file(const std::filesystem::path& path,
                                             const InputLimit& limit, const HeadCheck& check,
                                             FileError* error) {
    std::optional<LibraryFile> file = open_library_file(path, limit, check, error);
    if (!file) return std::nullopt;
    std::string data = std::move(file->head_);
    data.reserve(static_cast<std::size_t>(file->size()));
    fill_in_huge_pages(data.data(), data.capacity());
    int err = 0;
    if (!read_to_end(file->file_.fd(), data, err, limit.max_bytes)) {
        if (err != 0) {
            fail(error, errno_error(err, path));
        } else {
            fail(error, {"fichier trop volumineux : il a grandi au-delà de la limite de " +
                             mebibytes(limit.max_bytes) + " pendant sa lecture",
                         path, FileError::Kind::Refused});
        }
        return std::nullopt;
    }
    return data;
}

}  // namespace vorlo
