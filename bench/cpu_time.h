#pragma once
// What the benchmarks' summary lines are made of: the CPU time of the process (the machine is
// shared, so CPU time rather than wall time) and the median of the figures of a run's repetitions.

#include <time.h>

#include <algorithm>
#include <vector>

namespace {

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

[[maybe_unused]] double cpu_seconds() {
    return cpu_ms() / 1e3;
}

// The middle figure (of two middle ones, the greater); 0 for none.
[[maybe_unused]] double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace
