#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace vorlo {
namespace {

namespace fs = std::filesystem;

TEST(ReadWholeFile, ReadsFilesAndRefusesWhatIsNotAFile) {
    const fs::path dir = fs::temp_directory_path() / ("vorlo-read-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    { std::ofstream(dir / "a.bin", std::ios::binary) << std::string("x\0y", 3); }
    EXPECT_EQ(read_whole_file(dir / "a.bin"), std::string("x\0y", 3));

    std::string error;
    EXPECT_FALSE(read_whole_file(dir / "missing", &error).has_value());
    EXPECT_EQ(error, errno_text(ENOENT, dir / "missing"));
    EXPECT_FALSE(read_whole_file(dir, &error).has_value());  // a folder
    // A named pipe nobody writes to must not block the reader.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(read_whole_file(dir / "pipe", &error).has_value());
    fs::remove_all(dir);
}

TEST(ErrnoText, NumberReasonAndQuotedPath) {
    EXPECT_EQ(errno_text(ENOENT, "/Users/dj/Music/Library 1.xml"),
              "[Errno 2] No such file or directory: '/Users/dj/Music/Library 1.xml'");
    EXPECT_EQ(errno_text(EACCES, "a"), "[Errno 13] Permission denied: 'a'");
}

}  // namespace
}  // namespace vorlo
