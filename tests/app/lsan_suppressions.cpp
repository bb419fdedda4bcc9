// LeakSanitizer: fontconfig, which Qt uses to find fonts, keeps its caches until the process ends
// and never frees them; that is the library's design, not a leak of this program.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
