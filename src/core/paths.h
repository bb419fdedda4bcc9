#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/input_limits.h"

namespace vorlo {

// The user's home folder: $HOME when set and not empty, otherwise the password database's entry.
std::filesystem::path home_dir();

// How a failed file operation is described to the user: the error number, its reason and the
// path, e.g. "[Errno 2] No such file or directory: '/Users/dj/Music/Library.xml'" (a path that
// is not UTF-8 is shown with U+FFFD).
std::string errno_text(int err, const std::filesystem::path& path);

// Why a file could not be opened or read. `reason` says why without naming the file ("Permission
// denied", "pas un fichier ordinaire (tube nommé)"), so that a message to the user can name the
// file in its own words; text() names it: "[Errno 2] No such file or directory:
// '/Users/dj/Music/Library.xml'" (a path that is not UTF-8 is shown with U+FFFD).
struct FileError {
    enum class Kind {
        Missing,     // nothing there: no such file, a missing folder on the way, a link loop
        NotAFile,    // a folder, named pipe, socket or device
        Unreadable,  // the system could not open or read it
        Refused,     // turned down for its size, its holes or first bytes (open_library_file), or
                     // as its size changed while it was read
    };
    std::string reason;
    std::filesystem::path path;
    Kind kind = Kind::Unreadable;
    int error_number = 0;  // the system's, when it refused; text() then starts "[Errno N] "
    std::string text() const;
};

// The reason given for something that is not a regular file, from its stat mode: "pas un
// fichier ordinaire (tube nommé)".
std::string not_a_regular_file(mode_t mode);

// A file opened by open_regular_file; closed when destroyed.
class OpenFile {
  public:
    OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    int fd() const { return fd_; }
    // The size fstat gave when the file was opened.
    std::uint64_t size() const { return size_; }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Opens a library file, or a file a library names, for reading, and never opens anything that is
// not a regular file: stat (links followed) must show a regular file before the file is opened,
// since a named pipe would block the reader for ever and opening a device can act (a new
// pseudo-terminal, a tape rewind, a watchdog armed). The file is then opened read-only,
// non-blocking and without becoming a controlling terminal, and fstat must show the same regular
// file (nothing was swapped in between). Every reader of a library file opens it through here.
std::optional<OpenFile> open_regular_file(const std::filesystem::path& path,
                                          FileError* error = nullptr);

// What the system shows of a library place, for a reader or a presence test that must tell a
// place it may not look at from one that is not there. Absent: no such path, a missing folder on
// the way, a link loop, or any other failure that is not a refusal. Refused: the system turns
// access down (platform::access_refused): the place or a folder on its way may not be looked at,
// the folder there may not be listed, or the regular file there may not be opened for reading.
// Present otherwise. Nothing is opened but the folder to list it or a regular file (through
// open_regular_file), each closed at once.
enum class PlaceState { Absent, Present, Refused };
PlaceState place_state(const std::filesystem::path& place);

// Reads a whole file into memory (opened with open_regular_file, closed before returning). On
// failure gives nullopt and, when asked, a description naming the reason and the file.
std::optional<std::string> read_whole_file(const std::filesystem::path& path,
                                           std::string* error = nullptr);

// A reader's look at the first bytes of a file before it is read whole: `head` holds the first
// kHeadBytes bytes (all of them when the file is shorter), `size` the file's size. Gives the
// reason the file is refused ("ne commence pas par « < »"), or nothing when the file may be read.
using HeadCheck =
    std::function<std::optional<std::string>(std::string_view head, std::uint64_t size)>;
inline constexpr std::size_t kHeadBytes = 4096;

// A library file open for reading, that passed every check made before a library file is read
// (open_library_file); its reader reads it whole into memory of its own.
class LibraryFile {
  public:
    // The file's size when it was opened: what read_into writes.
    std::uint64_t size() const { return file_.size(); }
    // Reads the whole file into `out`, which holds size() bytes (once). A file whose size changed
    // since it was opened is refused; on failure `error`, when asked, says why and names the file.
    bool read_into(char* out, FileError* error = nullptr);

  private:
    friend std::optional<LibraryFile> open_library_file(const std::filesystem::path&,
                                                        const InputLimit&, const HeadCheck&,
                                                        FileError*);
    friend std::optional<std::string> read_library_file(const std::filesystem::path&,
                                                        const InputLimit&, const HeadCheck&,
                                                        FileError*);
    LibraryFile(OpenFile file, std::string head, std::filesystem::path path)
        : file_(std::move(file)), head_(std::move(head)), path_(std::move(path)) {}
    OpenFile file_;
    std::string head_;  // the first bytes, read for the check; the file stands right after them
    std::filesystem::path path_;
};

// Opens a library file to be read whole, after refusing, with a reason and before reading it
// whole: anything that is not a regular file (as open_regular_file); a file larger than the
// reader's limit; a file with holes in it (sparse: blocks never written, which no program writing
// its library leaves, and which would read as endless zeros); and a file that `check` refuses
// from its first bytes.
std::optional<LibraryFile> open_library_file(const std::filesystem::path& path,
                                             const InputLimit& limit, const HeadCheck& check = {},
                                             FileError* error = nullptr);

// Reads a library file whole into a string, after the same refusals as open_library_file.
std::optional<std::string> read_library_file(const std::filesystem::path& path,
                                             const InputLimit& limit, const HeadCheck& check = {},
                                             FileError* error = nullptr);

}  // namespace vorlo
