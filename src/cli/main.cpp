// vorlo-scan: the headless command. For now it only knows --help; the collection run arrives with
// its own module.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool help =
        argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    std::fputs("usage: vorlo-scan [--help]\n", help ? stdout : stderr);
    if (!help)
        std::fputs("vorlo-scan: the collection run is not built into this version yet\n", stderr);
    return help ? 0 : 1;
}
