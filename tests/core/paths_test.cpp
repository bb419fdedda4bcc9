#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "../../tools/gen_hostile_files.h"
#include "test_support.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(ReadWholeFile, ReadsFilesAndRefusesWhatIsNotAFile) {
    test::TempDir dir;
    write(dir.path() / "a.bin", std::string("x\0y", 3));
    EXPECT_EQ(read_whole_file(dir.path() / "a.bin"), std::string("x\0y", 3));

    std::string error;
    EXPECT_FALSE(read_whole_file(dir.path() / "missing", &error).has_value());
    EXPECT_EQ(error, errno_text(ENOENT, dir.path() / "missing"));
    EXPECT_FALSE(read_whole_file(dir.path(), &error).has_value());  // a folder
    // A named pipe nobody writes to must not block the reader.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(read_whole_file(dir.path() / "pipe", &error).has_value());
}

// Whatever lies at a library's place, nothing but a regular file is opened: a named pipe would
// block a reader, and opening a device can act. Each refusal says what was found there.
TEST(LibraryFiles, NothingButARegularFileIsOpened) {
    test::TempDir dir;
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        FileError::Kind kind;
        const char* reason;
    } cases[] = {
        {"nothing there", [](const fs::path&) {}, FileError::Kind::Missing, "No such file"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, FileError::Kind::NotAFile,
         "Is a directory"},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         FileError::Kind::NotAFile, "pas un fichier ordinaire (tube nommé)"},
        {"a socket", [](const fs::path& p) { hostile_gen::make_socket(p); },
         FileError::Kind::NotAFile, "pas un fichier ordinaire (socket)"},
        {"a link to an endless device",
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, FileError::Kind::NotAFile,
         "pas un fichier ordinaire (périphérique)"},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
         FileError::Kind::Missing, "Too many levels of symbolic links"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir.path() / ("case" + std::to_string(n++));
        c.make(p);
        // Run apart, so that an open that blocks fails the test instead of hanging it.
        auto opening = std::async(std::launch::async, [&] {
            FileError error;
            const bool opened = open_regular_file(p, &error).has_value();
            return std::make_pair(opened, error);
        });
        if (opening.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "the open blocks";
            ::close(::open(p.c_str(), O_WRONLY | O_NONBLOCK));
        }
        const auto [opened, error] = opening.get();
        EXPECT_FALSE(opened);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.reason;
        EXPECT_EQ(error.path, p);
        EXPECT_NE(error.text().find(p.filename().string()), std::string::npos) << error.text();
    }
    write(dir.path() / "file", "bytes");
    const std::optional<OpenFile> file = open_regular_file(dir.path() / "file");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size(), 5u);
}

// A file that would cost gigabytes to read, or that is not of the reader's kind, is refused from
// its size, its holes and its first bytes, with a reason naming the limit or what was seen.
TEST(LibraryFiles, GiantSparseAndForeignFilesAreRefusedBeforeBeingRead) {
    test::TempDir dir;
    constexpr std::uint64_t kLimit = 1 << 20;
    const InputLimit limit{"fichier d'essai", kLimit};
    const HeadCheck starts_with_x = [](std::string_view head,
                                       std::uint64_t) -> std::optional<std::string> {
        if (head.starts_with("x")) return std::nullopt;
        return "pas de x au début";
    };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;  // nullptr: read whole
    } cases[] = {
        {"2 GiB, sparse",
         [](const fs::path& p) { hostile_gen::write_sparse(p, "x", (2ull << 30) + 1); },
         "fichier trop volumineux (2049 Mo) : la limite pour « fichier d'essai » est de 1 Mo"},
        {"one byte over the limit, written",
         [](const fs::path& p) { write(p, "x" + std::string(kLimit, 'y')); },
         "fichier trop volumineux"},
        {"at the limit, written", [](const fs::path& p) { write(p, std::string(kLimit, 'x')); },
         nullptr},
        {"within the limit, with a hole",
         [](const fs::path& p) { hostile_gen::write_sparse(p, "x", kLimit); },
         "fichier creux : rien n'y est écrit à partir de l'octet "},
        {"of another kind", [](const fs::path& p) { write(p, "yyy"); },
         "illisible comme « fichier d'essai » : pas de x au début"},
        {"empty", [](const fs::path& p) { write(p, ""); },
         "illisible comme « fichier d'essai » : pas de x au début"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir.path() / ("case" + std::to_string(n++));
        c.make(p);
        FileError error;
        const std::optional<std::string> bytes = read_library_file(p, limit, starts_with_x, &error);
        if (c.reason == nullptr) {
            ASSERT_TRUE(bytes.has_value()) << error.text();
            EXPECT_EQ(bytes->size(), fs::file_size(p));
            continue;
        }
        EXPECT_FALSE(bytes.has_value());
        EXPECT_EQ(error.kind, FileError::Kind::Refused);
        EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.reason;
    }
}

// The first-bytes check sees the start of the file and its size, and the bytes it saw are part of
// what is read.
TEST(LibraryFiles, TheFirstBytesCheckSeesTheStartAndTheSize) {
    test::TempDir dir;
    const InputLimit limit{"fichier d'essai", 1 << 20};
    std::string big(10000, 'a');
    big[kHeadBytes] = 'b';
    for (const std::string& content : {std::string("short"), big}) {
        write(dir.path() / "f", content);
        std::string seen;
        std::uint64_t size = 0;
        const auto bytes =
            read_library_file(dir.path() / "f", limit, [&](std::string_view head, std::uint64_t s) {
                seen = head;
                size = s;
                return std::optional<std::string>();
            });
        EXPECT_EQ(bytes, content);
        EXPECT_EQ(seen, content.substr(0, kHeadBytes));
        EXPECT_EQ(size, content.size());
    }
}

// A checked file read into memory of its reader's: the bytes the check saw, then the rest; a file
// whose size changed since it was opened is refused rather than read in part or past its end.
TEST(LibraryFiles, ReadIntoGivesTheWholeFileAndRefusesOneThatChangedSize) {
    test::TempDir dir;
    const InputLimit limit{"fichier d'essai", 1 << 20};
    const fs::path p = dir.path() / "f";
    const HeadCheck any = [](std::string_view, std::uint64_t) {
        return std::optional<std::string>();
    };
    std::string big(3 * kHeadBytes + 5, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23);
    const struct {
        const char* name;
        std::string content;
        HeadCheck check;
        std::function<void()> change;  // after the file is opened
        bool whole;
    } cases[] = {
        {"shorter than the first bytes, checked", "short", any, {}, true},
        {"longer, checked", big, any, {}, true},
        {"longer, unchecked", big, {}, {}, true},
        {"empty", "", {}, {}, true},
        {"grew", big, any, [&] { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; },
         false},
        {"cut after the first bytes", big, any, [&] { fs::resize_file(p, kHeadBytes + 10); },
         false},
        {"cut, unchecked", big, {}, [&] { fs::resize_file(p, 10); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(p, c.content);
        FileError error;
        std::optional<LibraryFile> file = open_library_file(p, limit, c.check, &error);
        ASSERT_TRUE(file.has_value()) << error.text();
        ASSERT_EQ(file->size(), c.content.size());
        if (c.change) c.change();
        std::string out(c.content.size(), '\0');
        const bool read = file->read_into(out.data(), &error);
        if (c.whole) {
            ASSERT_TRUE(read) << error.text();
            EXPECT_EQ(out, c.content);
            continue;
        }
        EXPECT_FALSE(read);
        EXPECT_EQ(error.kind, FileError::Kind::Refused);
        EXPECT_EQ(error.text(), "sa taille a changé pendant sa lecture: '" + p.string() + "'");
    }
}

TEST(ErrnoText, NumberReasonAndQuotedPath) {
    EXPECT_EQ(errno_text(ENOENT, "/Users/dj/Music/Library 1.xml"),
              "[Errno 2] No such file or directory: '/Users/dj/Music/Library 1.xml'");
    EXPECT_EQ(errno_text(EACCES, "a"), "[Errno 13] Permission denied: 'a'");
}

}  // namespace
}  // namespace vorlo
