#pragma once
// How the C library's allocator hands freed memory back during a run.
//
// A run frees each result's records once their text is written, and the next reader then asks
// for fresh memory of its own (rekordbox's plain image is as large as its database). glibc's
// allocator, left to itself, raises the point above which it returns memory to the system each
// time a large block is freed, until the whole heap is kept for reuse after the first scanners:
// with the collection of a large library that retained heap was 90 MB, beside the next reader's
// fresh image. Fixed thresholds keep blocks below 32 MB in the heap (reused, not mapped and
// faulted in afresh each time) and return to the system what lies free above 32 MB at the heap's
// top. Elsewhere than with glibc nothing changes.

namespace vorlo {

// Call once, at the start of the program, before any other thread starts.
void set_run_memory_policy();

}  // namespace vorlo
