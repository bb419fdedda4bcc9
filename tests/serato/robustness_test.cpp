// Damaged inputs: every reader must stop quietly, never read outside its input (the sanitizer
// build checks that) and never throw.

#include <gtest/gtest.h>

#include <random>

#include "scanners/serato/crates.h"
#include "scanners/serato/cues.h"
#include "scanners/serato/history.h"
#include "scanners/serato/id3.h"
#include "scanners/serato/track.h"
#include "serato_test_support.h"

namespace vorlo::serato {
namespace {

namespace gen = serato_gen;

// Copies of `valid` with a few bytes changed, cut short, or both.
std::vector<std::string> damaged(const std::string& valid, unsigned seed, int count) {
    // The standard fixes the output of mt19937 for a given seed, so a failing copy comes out the
    // same on each run.
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string s = valid;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips && !s.empty(); ++f) {
            // About one write in four is 0xFF, which pushes length fields to extreme values far
            // more often than plain random bytes would.
            s[rng() % s.size()] = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng());
        }
        // The new size is between 0 and size - 1, so a cut copy may be empty. The empty check
        // keeps the modulo from dividing by zero.
        if (rng() % 3 == 0 && !s.empty()) s.resize(rng() % s.size());
        out.push_back(std::move(s));
    }
    return out;
}

TEST(SeratoRobustness, DamagedInputsNeverFail) {
    const std::string markers =
        gen::geob_data("Serato Markers2", gen::markers2_object(gen::markers2_payload(3)));
    // Covers three-letter frame ids (version 2), four-letter ids (3 and 4) and unsynchronised
    // data.
    const std::string tags[] = {
        gen::id3_tag(2, {{"TT2", gen::text_frame_data("t")}, {"GEO", markers}}),
        gen::id3_tag(3, {{"APIC", gen::apic_data(300)}, {"GEOB", markers}}, 20, 0x80),
        gen::id3_tag(4, {{"TIT2", gen::text_frame_data("t")}, {"GEOB", markers}}, 0, 0, true),
        gen::id3_tag(4, {gen::Id3Frame{"GEOB", gen::unsynchronise(markers), 0, 0x03}}),
    };
    unsigned seed = 1;
    for (const std::string& tag : tags) {
        for (const std::string& bytes : damaged(tag + gen::fake_audio(1), seed++, 400)) {
            // Damage may hide the object, which is fine; a negative count is not.
            if (const auto object = find_geob_object_in(bytes, "Serato Markers2")) {
                EXPECT_GE(count_markers2(*object), 0);
            }
        }
    }
    for (const std::string& text :
         damaged(gen::markers2_object(gen::markers2_payload(5)), 7, 400)) {
        EXPECT_GE(count_markers2(text), 0);
    }
    // parse_otrk takes the chunk's body, so the 8-byte header (tag and length) is removed.
    const std::string track = gen::database_track("Music/a.mp3", 3).substr(8);
    for (const std::string& body : damaged(track, 11, 400)) {
        if (const auto t = parse_otrk(body)) {
            EXPECT_FALSE(t->location.empty());
        }
    }
    for (const std::string& crate : damaged(gen::crate_file({"a.mp3", "b.mp3"}), 13, 400)) {
        // Each crate entry needs at least an 8-byte chunk header, which bounds the number of
        // entries by the input size.
        EXPECT_LE(parse_crate_bytes(crate).size(), crate.size() / 8);
    }
    const std::string session =
        gen::session_entry(1, "/a.mp3", 5) + gen::session_entry(2, "/b.mp3", 6);
    for (const std::string& bytes : damaged(session, 17, 400)) {
        if (const auto record = test::session_file_record("s.session", bytes, true)) {
            // A session without usable entries gives no record, so a record that exists holds at
            // least one track.
            EXPECT_GE(record->find("track_count")->as_integer(), 1);
        }
    }
}

}  // namespace
}  // namespace vorlo::serato
