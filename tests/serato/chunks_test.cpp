#include "scanners/serato/chunks.h"

#include <gtest/gtest.h>

#include "core/track_id.h"
#include "scanners/serato/crates.h"
#include "scanners/serato/discovery.h"
#include "serato_test_support.h"
#include "test_support.h"

namespace vorlo::serato {
namespace {

using serato_gen::be32;
using serato_gen::chunk;
using serato_gen::text_chunk;

std::string tag_text(ChunkTag t) {
    return std::string{static_cast<char>(t >> 24), static_cast<char>(t >> 16),
                       static_cast<char>(t >> 8), static_cast<char>(t)};
}

std::string ordered_summary(std::string_view bytes) {
    std::string out;
    for (const Chunk& c : read_chunks_ordered(bytes)) {
        out += tag_text(c.tag) + "[" + std::string(c.body) + "]";
    }
    return out;
}

std::string walk_summary(std::string_view bytes, ChunkBound bound) {
    std::string out;
    for_each_chunk(
        bytes,
        [&out](ChunkTag tag, std::string_view body) {
            out += tag_text(tag) + "[" + std::string(body) + "]";
        },
        bound);
    return out;
}

TEST(SeratoChunks, WalkTable) {
    const struct {
        std::string input;
        std::string chunks;
    } cases[] = {
        {"", ""},
        {"otrk", ""},
        {"otrk\0\0\0", ""},  // 7 bytes: no header
        {std::string("otrk\0\0\0\0", 8), "otrk[]"},
        {std::string("ptrk\0\0\0\x0a", 8) + "abcd", "ptrk[abcd]"},  // truncated body, last
        {std::string("ptrk\0\0\0\x0a", 8) + "abcd" + chunk("tsng", "x"),
         std::string("ptrk[abcdtsng\0\0]", 16)},  // advances by the declared length
        {chunk("tsng", "a") + chunk("tart", "b") + chunk("tsng", "c"), "tsng[a]tart[b]tsng[c]"},
        {chunk("tsng", "a") + "12345", "tsng[a]"},  // stray bytes at the end
        {chunk("otrk", "") + chunk("otrk", "x"), "otrk[]otrk[x]"},
        {std::string("otrk\xff\xff\xff\xff", 8) + "xy", "otrk[xy]"},  // length near 2^32
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ordered_summary(c.input), c.chunks) << test::hex(c.input);
    }
}

// The bound decides only whether a header that ends the input (an empty body with nothing after
// it) is read; cut bodies and what follows them are the same under both.
TEST(SeratoChunks, WalkBound) {
    const std::string empty_otrk("otrk\0\0\0\0", 8);
    const struct {
        std::string input;
        std::string header_fits;
        std::string more_than_header;
    } cases[] = {
        {"", "", ""},
        {std::string("otrk\0\0\0", 7), "", ""},
        {empty_otrk, "otrk[]", ""},
        {chunk("tsng", "a") + empty_otrk, "tsng[a]otrk[]", "tsng[a]"},
        {empty_otrk + chunk("tsng", "a"), "otrk[]tsng[a]", "otrk[]tsng[a]"},
        {chunk("tsng", "ab"), "tsng[ab]", "tsng[ab]"},  // the body ends the input exactly
        {std::string("ptrk\0\0\0\x05", 8) + "ab", "ptrk[ab]", "ptrk[ab]"},
        {std::string("ptrk\xff\xff\xff\xff", 8) + "x", "ptrk[x]", "ptrk[x]"},
        {chunk("tsng", "a") + empty_otrk + "1", "tsng[a]otrk[]", "tsng[a]otrk[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(walk_summary(c.input, ChunkBound::HeaderFits), c.header_fits)
            << test::hex(c.input);
        EXPECT_EQ(walk_summary(c.input, ChunkBound::MoreThanHeader), c.more_than_header)
            << test::hex(c.input);
        EXPECT_EQ(ordered_summary(c.input), c.header_fits) << test::hex(c.input);
    }
}

TEST(SeratoChunks, GroupedFormKeepsOrderPerTag) {
    const std::string input =
        chunk("tsng", "first") + chunk("tart", "artist") + chunk("tsng", "second");
    const GroupedChunks g(input);
    EXPECT_EQ(g.all(chunk_tag("tsng")), (std::vector<std::string_view>{"first", "second"}));
    EXPECT_EQ(g.all(chunk_tag("tart")), (std::vector<std::string_view>{"artist"}));
    EXPECT_TRUE(g.all(chunk_tag("talb")).empty());
    EXPECT_EQ(g.first(chunk_tag("tsng")), "first");
    EXPECT_EQ(g.first(chunk_tag("talb")), "");
    EXPECT_FALSE(g.contains(chunk_tag("talb")));
    EXPECT_TRUE(GroupedChunks("1234567").all(chunk_tag("1234")).empty());
}

TEST(SeratoCrates, WalkerStrictBoundAndEveryPtrk) {
    // A home crate's members lie under "/"; an empty location is its own text.
    const auto id = [](std::string_view text) {
        return hash_path(text.empty() ? std::string() : "/" + std::string(text));
    };
    const std::string a = text_chunk("ptrk", "Music/a.mp3");
    const std::string b = text_chunk("ptrk", "Music/b.mp3");
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> ids;
    } cases[] = {
        {"8 bytes only", std::string("otrk\0\0\0\0", 8), {}},
        {"two ptrk in one otrk", chunk("otrk", a + b), {id("Music/a.mp3"), id("Music/b.mp3")}},
        {"empty location counts",
         chunk("otrk", chunk("ptrk", "") + a),
         {id(""), id("Music/a.mp3")}},
        {"empty ptrk last in otrk is not read",
         chunk("otrk", a + chunk("ptrk", "")),
         {id("Music/a.mp3")}},
        {"other tags skipped",
         text_chunk("vrsn", "1.0/Serato ScratchLive Crate") + chunk("ovct", a) +
             chunk("otrk", text_chunk("tsng", "x") + b),
         {id("Music/b.mp3")}},
        {"truncated otrk",
         chunk("otrk", a) + std::string("otrk\0\0\1\0", 8) + b,
         {id("Music/a.mp3"), id("Music/b.mp3")}},
        {"trailing NUL removed",
         chunk("otrk", chunk("ptrk", serato_gen::utf16be("x.mp3") + std::string(2, '\0'))),
         {id("x.mp3")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_crate_bytes(c.bytes), c.ids) << c.what;
    }
}

TEST(SeratoCrates, Names) {
    EXPECT_EQ(crate_name({"House", "Deep.crate"}, ".crate"), "House / Deep");
    EXPECT_EQ(crate_name({"Old.Hits.crate"}, ".crate"), "Old.Hits");
    EXPECT_EQ(crate_name({".crate"}, ".crate"), ".crate");
    EXPECT_EQ(crate_name({"a%%b.scrate"}, ".scrate"), "a%%b");
}

TEST(SeratoDiscovery, ComponentOrderSymlinksAndEndings) {
    test::TempHome home;
    const auto dir = home.root() / "Subcrates";
    for (const char* f : {"a b.crate", "a/b.crate", "B.crate", "a/.crate", "x.crate.bak",
                          "sub/deeper/z.crate", "é.crate", "z.CRATE"}) {
        serato_gen::write_file(dir / f, "");
    }
    std::filesystem::create_directories(home.root() / "elsewhere");
    serato_gen::write_file(home.root() / "elsewhere" / "hidden.crate", "");
    std::filesystem::create_directory_symlink(home.root() / "elsewhere", dir / "link");
    std::vector<std::string> names;
    for (const FoundFile& f : find_by_ending(dir, ".crate"))
        names.push_back(crate_name(f.components, ".crate"));
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a / .crate", "a / b", "a b",
                                               "sub / deeper / z", "é"}));
    EXPECT_TRUE(find_by_ending(home.root() / "missing", ".crate").empty());
}

TEST(SeratoDiscovery, RefusedFolderContributesNothing) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
    test::TempHome home;
    const auto dir = home.root() / "Subcrates";
    serato_gen::write_file(dir / "ok.crate", "");
    serato_gen::write_file(dir / "locked" / "hidden.crate", "");
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
    const auto found = find_by_ending(dir, ".crate");
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].components, std::vector<std::string>{"ok.crate"});
}

TEST(SeratoDiscovery, NameWithoutLastEnding) {
    EXPECT_EQ(name_without_last_ending("12.session"), "12");
    EXPECT_EQ(name_without_last_ending("a.b.csv"), "a.b");
    EXPECT_EQ(name_without_last_ending(".session"), ".session");
    EXPECT_EQ(name_without_last_ending("x."), "x.");
}

}  // namespace
}  // namespace vorlo::serato

namespace vorlo::serato {
namespace {

TEST(SeratoChunks, TextRuleMatchesTheGeneralDecoder) {
    // The ASCII fast path must give exactly what the general decoder gives.
    const std::string pieces[] = {std::string("\0A", 2),
                                  std::string("\0\0", 2),
                                  std::string("\0\x7f", 2),
                                  std::string("\0\xe9", 2),
                                  "\xd8\x3d",
                                  "\xde\x00",
                                  "\xd8\x00",
                                  std::string("\x20\xac", 2),
                                  "\xfe\xff",
                                  "\x01"};
    const std::size_t n = std::size(pieces);
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b < n; ++b) {
            for (std::size_t c = 0; c < n; ++c) {
                const std::string bytes = pieces[a] + pieces[b] + pieces[c];
                EXPECT_EQ(utf16_text(bytes), decode_utf16be_text(bytes)) << test::hex(bytes);
                EXPECT_EQ(utf16_text(bytes.substr(1)), decode_utf16be_text(bytes.substr(1)));
            }
        }
    }
}

}  // namespace
}  // namespace vorlo::serato
