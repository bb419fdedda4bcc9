#include "collector/memory_policy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorlo {

void set_run_memory_policy() {
#if defined(__GLIBC__)
    constexpr int threshold = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, threshold);
    mallopt(M_TRIM_THRESHOLD, threshold);
#endif
}

}  // namespace vorlo
