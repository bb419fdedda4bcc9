#include "scanners/serato/cues.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <map>
#include <optional>
#include <vector>

#include "core/paths.h"
#include "scanners/serato/id3.h"
#include "serato_test_support.h"
#include "test_support.h"

#ifdef VORLO_HAVE_TAGLIB
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#endif

namespace vorlo::serato {
namespace {

namespace gen = serato_gen;
using gen::be32;

// A decoded payload from entries (name, body), then optional extra bytes.
std::string payload(const std::vector<std::pair<std::string, std::string>>& entries,
                    std::string_view tail = "") {
    std::string p("\x01\x01", 2);
    for (const auto& [name, body] : entries) {
        p += name;
        p.push_back('\0');
        p += be32(static_cast<std::uint32_t>(body.size()));
        p += body;
    }
    p += tail;
    return p;
}

TEST(SeratoBase64, LenientRules) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"Q\nU\r\nJ D", "ABC"},                  // skipped bytes
        {"QUJDQ", "ABC"},                        // one extra character: dropped
        {"QUJDRA==RUY=", "ABCD"},                // "==" ends the text
        {"QUJDRA=B", std::string("ABCD\0", 5)},  // a data character cancels a single "="
        {"QUJDREU=RkdI", "ABCDE"},               // "=" after three characters ends it
        {"=QUJD", "ABC"},                        // "=" in an empty group is skipped
        {"Q=UJD", "ABC"},                        // ... and after one character
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lenient_base64_decode(c.text), c.bytes) << c.text;
    }
}

TEST(SeratoMarkers2, CountTable) {
    const std::string body4(4, '\x07');
    const auto four = [&](std::string_view tail) {
        return payload({{"COLOR", body4}, {"CUE", body4}, {"CUE", body4}, {"LOOP", body4}}, tail);
    };
    const struct {
        const char* what;
        std::string payload;
        std::int64_t count;
    } cases[] = {
        {"second and third are CUE", four(""), 2},
        {"terminating 00", four(std::string(1, '\0')), 2},
        {"five NULs", four(std::string(5, '\0')), 2},
        {"three NULs", four(std::string(3, '\0')), 2},
        {"lower-case cue", payload({{"cue", body4}, {"CUE", body4}}), 1},
        {"last CUE runs past the end",
         payload({{"CUE", body4}}) + "CUE" + std::string(1, '\0') + be32(100) + "xy", 2},
        {"two bytes only", "\x01\x01", 0},
        {"nothing", "", 0},
        {"name without NUL", payload({{"CUE", body4}}, "CUE"), 0},
        {"length cut short", payload({{"CUE", body4}}, std::string("CUE\0\0\0", 6)), 0},
    };
    for (const auto& c : cases) {
        const std::string text = gen::base64(c.payload);
        EXPECT_EQ(count_markers2(text), c.count) << c.what;
        // Serato's form: 01 01 first, a line feed every 72 characters, padding left out.
        EXPECT_EQ(count_markers2(gen::markers2_object(c.payload)), c.count) << c.what;
    }
    // Only what comes before a complete "==" is decoded.
    const std::string two_cues = gen::base64(payload({{"CUE", body4}, {"CUE", body4}}));
    const std::string three_cues =
        gen::base64(payload({{"CUE", body4}, {"CUE", body4}, {"CUE", body4}}));
    EXPECT_EQ(count_markers2(gen::base64(payload({{"CUE", body4}}, std::string(2, '\0'))) + "\n" +
                             three_cues),
              1);
    EXPECT_EQ(count_markers2(two_cues), 2);
}

TEST(SeratoMarkers2, RealPayloads) {
    VORLO_SKIP_WITHOUT_FIXTURES("serato/markers2");
    const auto dir = test::shared_fixtures() / "serato" / "markers2";
    const std::map<std::string, std::int64_t> expected = {
        {"aif__analyzed", 0},
        {"aif__hotcues-and-loops", 5},
        {"id3__analyzed", 0},
        {"id3__bpmlock-enabled", 0},
        {"id3__flips", 3},
        {"id3__hotcue-00m00s-red", 1},
        {"id3__hotcue-00m00s0-blue", 1},
        {"id3__hotcue-colors", 8},
        {"id3__hotcue-positions-00m00s0-03m38s4-01m00s0-00m00s1-00m01s0", 5},
        {"id3__hotcues-with-names", 3},
        {"id3__saved-loops", 0},
        {"id3__tracklist-color", 0},
        {"id3__very-long-names", 8},
        {"mp4-decoded__analyzed", 0},
        {"mp4-decoded__bpmlock", 0},
        {"mp4-decoded__hotcues-and-loops", 6},
        {"mp4-decoded__track-color-993333", 0},
    };
    test::TempHome home;
    for (const auto& [name, count] : expected) {
        const auto data = read_whole_file(dir / (name + ".octet-stream"));
        ASSERT_TRUE(data.has_value()) << name;
        EXPECT_EQ(count_markers2(*data), count) << name;
        for (int major : {3, 4}) {
            for (bool cover : {false, true}) {
                std::vector<gen::Id3Frame> frames = {{"TIT2", gen::text_frame_data("t")}};
                if (cover) frames.push_back({"APIC", gen::apic_data(600 * 1024)});
                frames.push_back({"GEOB", gen::geob_data("Serato Markers2", *data)});
                const auto path =
                    home.root() / (name + std::to_string(major) + (cover ? "c" : "") + ".mp3");
                gen::write_file(path, gen::id3_tag(major, frames, 1024) + gen::fake_audio());
                EXPECT_EQ(count_cues(path.string()), count) << name << " v2." << major << cover;
            }
        }
    }
}

std::string zlib_compress(std::string_view data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

#ifdef VORLO_HAVE_TAGLIB
// TagLib's reading of the same file: the object of the first GEOB frame whose description
// contains the text.
std::optional<std::string> taglib_object(const std::filesystem::path& path) {
    TagLib::MPEG::File file(path.c_str(), false);
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    if (tag == nullptr) return std::nullopt;
    for (TagLib::ID3v2::Frame* frame : tag->frameList("GEOB")) {
        auto* geob = dynamic_cast<TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(frame);
        if (geob != nullptr &&
            geob->description().to8Bit(true).find("Serato Markers2") != std::string::npos) {
            const TagLib::ByteVector o = geob->object();
            return std::string(o.data(), o.size());
        }
    }
    return std::nullopt;
}
#endif

// ID3v2 tags that hold (or do not hold) a "Serato Markers2" GEOB frame, each with the object the
// frame walk finds and whether TagLib finds the same.
struct FrameWalkCase {
    const char* what;
    std::string tag;
    std::optional<std::string> object;
    bool taglib_agrees;
};

std::vector<FrameWalkCase> frame_walk_cases() {
    const std::string object = gen::markers2_object(gen::markers2_payload(3));
    const std::string other = gen::markers2_object(gen::markers2_payload(7));
    const std::string markers = gen::geob_data("Serato Markers2", object);
    const std::string cover = gen::apic_data(300 * 1024);
    std::string utf16_geob("\x01", 1);
    utf16_geob += "application/octet-stream";
    utf16_geob += std::string("\0\xff\xfe\0\0", 5);  // MIME end, empty UTF-16 file name
    utf16_geob += "\xff\xfe";
    for (char c : std::string("Serato Markers2")) {
        utf16_geob.push_back(c);
        utf16_geob.push_back('\0');
    }
    utf16_geob += std::string(2, '\0') + object;
    const std::string compressed = zlib_compress(markers);
    const std::string ff00("\xff\x00\xff\xe0\xff", 5);  // needs unsynchronisation
    using F = gen::Id3Frame;
    return {
        {"v2.3 after a cover", gen::id3_tag(3, {{"APIC", cover}, {"GEOB", markers}}, 100), object,
         true},
        {"v2.4 after a cover", gen::id3_tag(4, {{"APIC", cover}, {"GEOB", markers}}, 100), object,
         true},
        {"v2.2", gen::id3_tag(2, {{"PIC", cover}, {"GEO", markers}}), object, true},
        {"v2.3 extended header", gen::id3_tag(3, {{"GEOB", markers}}, 0, 0, true), object, false},
        {"v2.4 extended header", gen::id3_tag(4, {{"GEOB", markers}}, 0, 0, true), object, true},
        {"v2.3 unsynchronised tag",
         gen::id3_tag(3, {{"APIC", cover}, {"GEOB", gen::geob_data("Serato Markers2", ff00)}}, 0,
                      0x80),
         ff00, true},
        {"v2.4 unsynchronised frame",
         gen::id3_tag(
             4, {{"APIC", cover},
                 F{"GEOB", gen::unsynchronise(gen::geob_data("Serato Markers2", ff00)), 0, 0x02}}),
         ff00, true},
        {"v2.4 unsynchronised frame with data length",
         gen::id3_tag(4, {{"APIC", cover},
                          F{"GEOB",
                            gen::syncsafe32(static_cast<std::uint32_t>(
                                gen::geob_data("Serato Markers2", ff00).size())) +
                                gen::unsynchronise(gen::geob_data("Serato Markers2", ff00)),
                            0, 0x03}}),
         ff00, true},
        {"v2.4 every frame unsynchronised",
         gen::id3_tag(4,
                      {{"APIC", gen::unsynchronise(cover)},
                       {"GEOB", gen::unsynchronise(gen::geob_data("Serato Markers2", "\xff\xf0"))}},
                      0, 0x80),
         "\xff\xf0", true},
        {"v2.3 compressed",
         gen::id3_tag(3, {F{"GEOB", be32(static_cast<std::uint32_t>(markers.size())) + compressed,
                            0, 0x80}}),
         object, false},
        {"v2.4 compressed with data length",
         gen::id3_tag(
             4, {F{"GEOB", gen::syncsafe32(static_cast<std::uint32_t>(markers.size())) + compressed,
                   0, 0x09}}),
         object, true},
        {"v2.4 grouped frame", gen::id3_tag(4, {F{"GEOB", "\x05" + markers, 0, 0x40}}), object,
         false},
        {"v2.4 plain sizes",
         gen::id3_tag(4, {F{"APIC", cover, 0, 0, true}, F{"GEOB", markers, 0, 0, true},
                          F{"TIT2", gen::text_frame_data("t"), 0, 0, true}}),
         object, true},
        {"v2.4 plain size, last frame",
         gen::id3_tag(4, {F{"APIC", cover, 0, 0, true}, F{"GEOB", markers, 0, 0, true}}), object,
         false},
        {"UTF-16 description", gen::id3_tag(3, {{"GEOB", utf16_geob}}), object, true},
        {"first matching frame",
         gen::id3_tag(3, {{"GEOB", markers}, {"GEOB", gen::geob_data("Serato Markers2", other)}}),
         object, true},
        {"other Serato frames passed over",
         gen::id3_tag(3, {{"GEOB", gen::geob_data("Serato Markers_", other)},
                          {"TXXX", gen::text_frame_data("Serato Markers2")},
                          {"GEOB", markers}}),
         object, true},
        {"encrypted frame cannot match",
         gen::id3_tag(3, {F{"GEOB", "\x01" + markers, 0, 0x40},
                          {"GEOB", gen::geob_data("Serato Markers2", other)}}),
         other, false},
        {"no markers frame",
         gen::id3_tag(3, {{"APIC", cover}, {"GEOB", gen::geob_data("Serato Overview", object)}}),
         std::nullopt, true},
        {"frame after padding", gen::id3_tag(3, {{"TIT2", gen::text_frame_data("t")}}, 16) + "GEOB",
         std::nullopt, true},
        {"no tag", gen::fake_audio(), std::nullopt, true},
    };
}

TEST(SeratoId3, FrameWalkTable) {
    test::TempHome home;
    int n = 0;
    for (const auto& c : frame_walk_cases()) {
        const std::string file = c.tag + gen::fake_audio();
        EXPECT_EQ(find_geob_object_in(file, "Serato Markers2"), c.object) << c.what;
        const auto path = home.root() / ("case" + std::to_string(n++) + ".mp3");
        gen::write_file(path, file);
        EXPECT_EQ(find_geob_object(path.string(), "Serato Markers2"), c.object) << c.what;
    }
}

// TagLib, a second opinion, reads the same files to the same object where it follows the
// standard the same way.
TEST(SeratoId3, FrameWalkAgreesWithTagLib) {
#ifdef VORLO_HAVE_TAGLIB
    test::TempHome home;
    int n = 0;
    for (const auto& c : frame_walk_cases()) {
        if (!c.taglib_agrees) continue;
        const auto path = home.root() / ("case" + std::to_string(n++) + ".mp3");
        gen::write_file(path, c.tag + gen::fake_audio());
        EXPECT_EQ(taglib_object(path), c.object) << "TagLib: " << c.what;
    }
#else
    GTEST_SKIP() << "built without TagLib (VORLO_WITH_TAGLIB=OFF)";
#endif
}

TEST(SeratoId3, NeverPastTheTag) {
    const std::string markers =
        gen::geob_data("Serato Markers2", gen::markers2_object(gen::markers2_payload(2)));
    // The tag says it holds only the first frame; the GEOB frame after it is audio as far as the
    // tag goes, and a frame that runs past the tag's end is not read.
    std::string tag = gen::id3_tag(3, {{"TIT2", gen::text_frame_data("t")}});
    EXPECT_FALSE(find_geob_object_in(tag + gen::id3_tag(3, {{"GEOB", markers}}).substr(10),
                                     "Serato Markers2"));
    std::string cut = gen::id3_tag(3, {{"GEOB", markers}});
    cut[9] = static_cast<char>(cut[9] - 1);  // tag one byte shorter than its frame
    EXPECT_FALSE(find_geob_object_in(cut + gen::fake_audio(), "Serato Markers2"));
    // A file that ends inside the tag.
    const std::string whole = gen::id3_tag(4, {{"GEOB", markers}});
    EXPECT_FALSE(find_geob_object_in(std::string_view(whole).substr(0, whole.size() - 5),
                                     "Serato Markers2"));
    // Bad header size bytes, unknown version.
    std::string bad = whole;
    bad[6] = '\x80';
    EXPECT_FALSE(find_geob_object_in(bad, "Serato Markers2"));
    bad = whole;
    bad[3] = 5;
    EXPECT_FALSE(find_geob_object_in(bad, "Serato Markers2"));
}

TEST(SeratoCues, LocationsAndFailures) {
    test::TempHome home;
    const std::string tag = gen::id3_tag(
        3, {{"GEOB",
             gen::geob_data("Serato Markers2", gen::markers2_object(gen::markers2_payload(4)))}});
    const auto mp3 = home.root() / "Music" / "a b.mp3";
    gen::write_file(mp3, tag + gen::fake_audio());
    const std::string absolute = mp3.string();
    EXPECT_EQ(count_cues(absolute), 4);
    EXPECT_EQ(count_cues(absolute.substr(1)), 4);  // as Serato stores it, relative to "/"
    EXPECT_EQ(count_cues(absolute + "x"), 0);
    EXPECT_EQ(count_cues(home.root().string()), 0);  // a folder
    const auto fifo = home.root() / "pipe.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(count_cues(fifo.string()), 0);  // neither blocks nor reads
    EXPECT_EQ(count_cues(std::string(absolute) + std::string(1, '\0')), 0);
    EXPECT_EQ(count_cues(""), 0);
    gen::write_file(home.root() / "plain.mp3", gen::fake_audio());
    EXPECT_EQ(count_cues((home.root() / "plain.mp3").string()), 0);
}

// Many files counted at once give, file by file and in order, what counting each alone gives:
// cues of files with 0 to 5 cues, reasons for missing files, folders and pipes.
TEST(SeratoCues, ManyAtOnceAsOneByOne) {
    test::TempHome home;
    std::vector<std::string> places;
    for (int i = 0; i < 60; ++i) {
        const auto path = home.root() / "Music" / ("t" + std::to_string(i) + ".mp3");
        if (i % 7 == 3) {
            places.push_back(path.string());  // absent
        } else if (i == 20) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            places.push_back(path.string());
        } else if (i == 41) {
            places.push_back(home.root().string());  // a folder
        } else {
            const std::string tag = gen::id3_tag(
                3, {{"GEOB", gen::geob_data("Serato Markers2",
                                            gen::markers2_object(gen::markers2_payload(i % 6)))}});
            gen::write_file(path, tag + gen::fake_audio());
            places.push_back(path.string().substr(1));  // as Serato stores it
        }
    }
    const std::vector<std::string_view> locations(places.begin(), places.end());
    const std::vector<CueCount> counts = count_cues_of(locations);
    ASSERT_EQ(counts.size(), places.size());
    int with_cues = 0, unread = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
        std::string why_not;
        EXPECT_EQ(counts[i].cues, count_cues(places[i], &why_not)) << places[i];
        EXPECT_EQ(counts[i].why_not, why_not) << places[i];
        with_cues += counts[i].cues > 0;
        unread += !why_not.empty();
    }
    EXPECT_GT(with_cues, 30);
    EXPECT_GE(unread, 9);
    EXPECT_TRUE(count_cues_of({}).empty());
}

}  // namespace
}  // namespace vorlo::serato
