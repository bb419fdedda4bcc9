#pragma once
// What the program needs from the operating system and that macOS and Linux give differently:
// file times, the folder of other drives, a refused access, the system's version, thread names
// and what the memory manager is told. This folder is the one place that asks which system it is
// built for; everything else calls these.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace vorlo::platform {

// When the file `st` describes was last changed, in nanoseconds since 1970-01-01 UTC.
std::int64_t modified_ns(const struct stat& st);

// The folder under which the system mounts other drives (USB sticks, disks): /Volumes on macOS.
std::string_view volumes_folder();

// Whether a failure is the system refusing access (EACCES, or EPERM, which macOS gives when its
// privacy guard keeps a folder such as Documents, Music or a removable drive from the program).
bool access_refused(int error_number);
bool access_refused(const std::error_code& error);

// The system's version as it gives it ("14.5" on macOS; bytes, not checked as UTF-8); empty
// where there is none to tell.
std::string os_version();

// Names the calling thread, as debuggers and process lists show it.
void name_this_thread(const char* name);

// Hands back the whole pages inside [from, from + size) whose contents nothing reads again (the
// bytes of a page the range covers in part are kept). Returns whether there were such pages and
// the system took them.
bool release_pages(void* from, std::size_t size);

// Asks for the range to be backed by huge pages where the system has them; a no-op elsewhere.
void advise_huge_pages(void* from, std::size_t size);

}  // namespace vorlo::platform
