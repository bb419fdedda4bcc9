#include "platform/platform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__APPLE__)
#include <pthread.h>
#include <sys/sysctl.h>
#elif defined(__linux__)
#include <pthread.h>
#endif

namespace vorlo::platform {

std::int64_t modified_ns(const struct stat& st) {
#if defined(__APPLE__)
    const struct timespec& t = st.st_mtimespec;
#else
    const struct timespec& t = st.st_mtim;
#endif
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string_view volumes_folder() {
    return "/Volumes";
}

bool access_refused(int error_number) {
    return error_number == EACCES || error_number == EPERM;
}

bool access_refused(const std::error_code& error) {
    return error.category() == std::generic_category() || error.category() == std::system_category()
               ? access_refused(error.value())
               : false;
}

std::string os_version() {
#if defined(__APPLE__)
    char buffer[64] = {};
    std::size_t size = sizeof buffer;
    if (sysctlbyname("kern.osproductversion", buffer, &size, nullptr, 0) == 0 && size > 0) {
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }
    return {};
#else
    return {};
#endif
}

void name_this_thread(const char* name) {
#if defined(__APPLE__)
    pthread_setname_np(name);
#elif defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

bool release_pages(void* from, std::size_t size) {
    // Only the pages wholly inside the range: a system that widens a range to whole pages (the
    // BSDs' madvise does) would otherwise take bytes around it.
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(from);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t end = (begin + size) / page * page;
    if (end <= first) return false;
#if defined(__linux__)
    const int advice = MADV_DONTNEED;  // handed back at once
#else
    const int advice = MADV_FREE;  // taken back when the system needs it
#endif
    return ::madvise(reinterpret_cast<void*>(first), end - first, advice) == 0;
}

void advise_huge_pages(void* from, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    (void)::madvise(from, size, MADV_HUGEPAGE);
#else
    (void)from;
    (void)size;
#endif
}

}  // namespace vorlo::platform
