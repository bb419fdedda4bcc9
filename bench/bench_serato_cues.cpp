// Cue counting over 2,000 MP3 files, each with a 500 KB cover before its "Serato Markers2" frame:
// the frame walk that skips what it does not need, against reading each whole tag (bytes, then
// the same walk in memory) and against TagLib reading the tag.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "../tools/gen_serato_files.h"
#include "core/paths.h"
#include "scanners/serato/cues.h"
#include "scanners/serato/id3.h"

#ifdef VORLO_HAVE_TAGLIB
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#endif

namespace {

constexpr std::size_t kFiles = 2000;
constexpr int kCues = 5;

struct Files {
    std::filesystem::path root;
    std::vector<std::string> paths;
    Files() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlo-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        for (std::size_t i = 0; i < kFiles; ++i) {
            paths.push_back(vorlo::serato_gen::track_path(root, i));
            vorlo::serato_gen::write_file(paths.back(),
                                          vorlo::serato_gen::tagged_mp3(i, 500 * 1024, kCues));
        }
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Files& files() {
    static Files f;
    return f;
}

void check(benchmark::State& state, std::int64_t total) {
    if (total != static_cast<std::int64_t>(kFiles) * kCues) state.SkipWithError("wrong cue count");
}

void BM_CountCuesFrameWalk(benchmark::State& state) {
    const auto& paths = files().paths;
    for (auto _ : state) {
        std::int64_t total = 0;
        for (const std::string& p : paths)
            total += vorlo::serato::count_cues(p);
        check(state, total);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFiles));
}
BENCHMARK(BM_CountCuesFrameWalk)->Unit(benchmark::kMillisecond);

// Reads the whole tag (header, then its declared size) and walks it in memory.
std::int64_t count_reading_whole_tag(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::string tag(10, '\0');
    std::int64_t count = 0;
    if (::pread(fd, tag.data(), 10, 0) == 10) {
        const std::size_t size = (static_cast<std::size_t>(tag[6] & 0x7F) << 21) |
                                 (static_cast<std::size_t>(tag[7] & 0x7F) << 14) |
                                 (static_cast<std::size_t>(tag[8] & 0x7F) << 7) |
                                 static_cast<std::size_t>(tag[9] & 0x7F);
        tag.resize(10 + size);
        if (::pread(fd, tag.data() + 10, size, 10) == static_cast<ssize_t>(size)) {
            if (const auto object = vorlo::serato::find_geob_object_in(tag, "Serato Markers2")) {
                count = vorlo::serato::count_markers2(*object);
            }
        }
    }
    ::close(fd);
    return count;
}

void BM_CountCuesWholeTag(benchmark::State& state) {
    const auto& paths = files().paths;
    for (auto _ : state) {
        std::int64_t total = 0;
        for (const std::string& p : paths)
            total += count_reading_whole_tag(p);
        check(state, total);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFiles));
}
BENCHMARK(BM_CountCuesWholeTag)->Unit(benchmark::kMillisecond);

// The floor of any reader that looks inside each file: opening it, checking it is a regular file
// and closing it, with no read at all.
void BM_OpenCheckCloseOnly(benchmark::State& state) {
    const auto& paths = files().paths;
    for (auto _ : state) {
        std::int64_t opened = 0;
        for (const std::string& p : paths) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (fd < 0) continue;
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ++opened;
            ::close(fd);
        }
        if (opened != static_cast<std::int64_t>(kFiles)) state.SkipWithError("open failed");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFiles));
}
BENCHMARK(BM_OpenCheckCloseOnly)->Unit(benchmark::kMillisecond);

// The same floor as the program must now open a file a library names: stat first, so that
// nothing but a regular file is ever opened, then open and fstat (open_regular_file).
void BM_StatOpenCheckCloseOnly(benchmark::State& state) {
    const auto& paths = files().paths;
    for (auto _ : state) {
        std::int64_t opened = 0;
        for (const std::string& p : paths)
            opened += vorlo::open_regular_file(p).has_value() ? 1 : 0;
        if (opened != static_cast<std::int64_t>(kFiles)) state.SkipWithError("open failed");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFiles));
}
BENCHMARK(BM_StatOpenCheckCloseOnly)->Unit(benchmark::kMillisecond);

#ifdef VORLO_HAVE_TAGLIB
void BM_CountCuesTagLib(benchmark::State& state) {
    const auto& paths = files().paths;
    for (auto _ : state) {
        std::int64_t total = 0;
        for (const std::string& p : paths) {
            TagLib::MPEG::File file(p.c_str(), false);
            TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
            if (tag == nullptr) continue;
            for (TagLib::ID3v2::Frame* frame : tag->frameList("GEOB")) {
                auto* geob = dynamic_cast<TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
                if (geob != nullptr &&
                    geob->description().to8Bit(true).find("Serato Markers2") != std::string::npos) {
                    const TagLib::ByteVector o = geob->object();
                    total += vorlo::serato::count_markers2(std::string_view(o.data(), o.size()));
                    break;
                }
            }
        }
        check(state, total);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFiles));
}
BENCHMARK(BM_CountCuesTagLib)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
