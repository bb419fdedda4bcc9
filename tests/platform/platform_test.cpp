// The platform seam on the system the tests run on: file times to the nanosecond, refused access
// told from other failures, thread names, and pages handed back only where wholly inside a range.
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <system_error>
#include <thread>

#include "portable.h"
#include "test_support.h"

namespace vorlo::platform {
namespace {

namespace fs = std::filesystem;

// The modification time set on a file comes back whole: nanoseconds, before 1970, after 2038.
TEST(Platform, ModifiedNsIsTheTimeSetOnTheFile) {
    test::TempDir dir;
    const fs::path file = dir.path() / "track.mp3";
    std::ofstream(file) << "ID3";
    struct Case {
        std::int64_t seconds;
        long nanoseconds;
    };
    for (const Case c : {Case{1'700'000'000, 123'456'789}, Case{0, 1}, Case{-1, 500'000'000},
                         Case{4'102'444'800, 999'999'999}}) {
        SCOPED_TRACE(c.seconds);
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(c.seconds), c.nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << std::strerror(errno);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(modified_ns(st), c.seconds * 1'000'000'000 + c.nanoseconds);
    }
}

// A category whose values are not errno numbers.
class OtherCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "other"; }
    std::string message(int) const override { return "other"; }
};

// EACCES and EPERM are refusals, in a number or in an error_code of the system's categories;
// other failures, and the same numbers in another category, are not.
TEST(Platform, AccessRefusedIsEaccesOrEperm) {
    struct Case {
        int error;
        bool refused;
    };
    for (const Case c :
         {Case{EACCES, true}, Case{EPERM, true}, Case{ENOENT, false}, Case{EROFS, false},
          Case{ENOTDIR, false}, Case{EIO, false}, Case{0, false}}) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(access_refused(c.error), c.refused);
        EXPECT_EQ(access_refused(std::error_code(c.error, std::generic_category())), c.refused);
        EXPECT_EQ(access_refused(std::error_code(c.error, std::system_category())), c.refused);
    }
    EXPECT_TRUE(access_refused(std::make_error_code(std::errc::permission_denied)));
    EXPECT_TRUE(access_refused(std::make_error_code(std::errc::operation_not_permitted)));
    static const OtherCategory other;
    EXPECT_FALSE(access_refused(std::error_code(EACCES, other)));
    EXPECT_FALSE(access_refused(std::error_code(EPERM, other)));
}

// What std::filesystem reports for a folder it may not read, and for one that is not there.
TEST(Platform, AccessRefusedTellsTheFileSystemsRefusal) {
    test::TempDir dir;
    std::error_code missing;
    const fs::directory_iterator none(dir.path() / "absent", missing);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(access_refused(missing)) << missing.message();

    if (::geteuid() == 0) GTEST_SKIP() << "the superuser is refused nothing";
    const fs::path closed = dir.path() / "closed";
    fs::create_directory(closed);
    fs::permissions(closed, fs::perms::none);
    std::error_code refused;
    const fs::directory_iterator shut(closed, refused);
    fs::permissions(closed, fs::perms::owner_all);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(access_refused(refused)) << refused.message();
}

// The system's version is empty or numbers between dots ("14.5", "15.0.1").
TEST(Platform, OsVersionIsEmptyOrNumbersBetweenDots) {
    const std::string version = os_version();
    if (!version.empty()) {
        EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+(\\.[0-9]+)*"))) << version;
    }
}

TEST(Platform, NameThisThreadNamesTheCallingThreadOnly) {
    char before[64] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), before, sizeof before), 0);
    std::string named;
    std::thread([&named] {
        name_this_thread("vorlo-seam");
        char name[64] = {};
        if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) named = name;
    }).join();
    EXPECT_EQ(named, "vorlo-seam");
    char after[64] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), after, sizeof after), 0);
    EXPECT_STREQ(after, before);
}

// Of a range that begins and ends inside pages, only the pages wholly inside are handed back; a
// range inside a single page hands back nothing.
TEST(Platform, ReleasePagesTakesOnlyWholePagesInsideTheRange) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = 4 * page;
    void* mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(mapped);
    std::memset(bytes, 0xAB, size);

    EXPECT_FALSE(release_pages(bytes + 1, page - 2));
    EXPECT_FALSE(release_pages(bytes + 1, page));  // ends inside the next page
    // Pages 1 and 2 lie wholly inside; pages 0 and 3 only in part.
    EXPECT_TRUE(release_pages(bytes + page - 1, 2 * page + 2));
    std::size_t kept = 0, zeros = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const bool outside = i < page || i >= 3 * page;
        if (outside && bytes[i] == 0xAB) ++kept;
        if (!outside && bytes[i] == 0) ++zeros;
    }
    EXPECT_EQ(kept, 2 * page);
    if (test::kReleasedPagesReadAsZeros) {
        EXPECT_EQ(zeros, 2 * page);
    }
    ::munmap(mapped, size);
}

}  // namespace
}  // namespace vorlo::platform
