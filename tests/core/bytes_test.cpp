#include "core/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace vorlo {
namespace {

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

TEST(Bytes, FixedLoads) {
    const unsigned char b[] = {0x01, 0x82, 0x03, 0xF4, 0x05, 0x06, 0x07, 0xF8};
    EXPECT_EQ(load_be16(b), 0x0182u);
    EXPECT_EQ(load_be24(b), 0x018203u);
    EXPECT_EQ(load_be32(b), 0x018203F4u);
    EXPECT_EQ(load_be64(b), 0x018203F4050607F8u);
    EXPECT_EQ(load_le32(b), 0xF4038201u);
    EXPECT_EQ(load_be(b, 0), 0u);
    EXPECT_EQ(load_be(b, 5), 0x018203F405u);
    EXPECT_EQ(load_le(b, 3), 0x038201u);
    EXPECT_EQ(load_le(b, 8), 0xF8070605F4038201u);
}

// Checked reads at an offset: whatever the offset and width, a read is either wholly inside the
// data or nothing. Offsets near SIZE_MAX would wrap around to the start if the bound were
// computed as offset + width.
TEST(Bytes, CheckedReadsTable) {
    const std::string data("\x01\x02\x03\x04\x05", 5);
    const struct {
        std::size_t offset;
        std::size_t width;
        std::optional<std::uint64_t> be;
        std::optional<std::uint64_t> le;
    } cases[] = {
        {0, 1, 0x01, 0x01},
        {0, 5, 0x0102030405, 0x0504030201},
        {1, 4, 0x02030405, 0x05040302},      // ends at the end
        {4, 1, 0x05, 0x05},                  // the last byte
        {5, 1, std::nullopt, std::nullopt},  // at the end
        {2, 4, std::nullopt, std::nullopt},  // one byte past the end
        {6, 1, std::nullopt, std::nullopt},
        {0, 0, std::nullopt, std::nullopt},  // widths are 1 to 8
        {0, 9, std::nullopt, std::nullopt},
        {kMax, 1, std::nullopt, std::nullopt},
        {kMax - 1, 4, std::nullopt, std::nullopt},  // offset + width wraps to 2
        {kMax - 3, 8, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_be(data, c.offset, c.width), c.be) << c.offset << " " << c.width;
        EXPECT_EQ(read_le(data, c.offset, c.width), c.le) << c.offset << " " << c.width;
        const auto be32 = read_be32(data, c.offset);
        const auto le32 = read_le32(data, c.offset);
        const bool fits = c.offset <= data.size() && data.size() - c.offset >= 4;
        EXPECT_EQ(be32.has_value(), fits) << c.offset;
        EXPECT_EQ(le32.has_value(), fits) << c.offset;
        if (fits && c.width == 4) {
            EXPECT_EQ(be32, c.be);
            EXPECT_EQ(le32, c.le);
        }
    }
    EXPECT_EQ(read_be(std::string(8, '\xFF'), 0, 8), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(read_be32("", 0), std::nullopt);
}

std::string shown(std::optional<std::uint64_t> v) {
    return v ? std::to_string(*v) : "none";
}
std::string shown(std::optional<std::string_view> v) {
    return v ? "[" + std::string(*v) + "]" : "none";
}
std::string shown(bool v) {
    return v ? "yes" : "no";
}

// Each case starts a cursor at `start` over `data`, does one step, and looks at what the step gave
// and where the cursor stands afterwards: a step that cannot be done leaves it where it was.
TEST(Bytes, CursorTable) {
    using Step = std::function<std::string(ByteCursor&)>;
    const struct {
        const char* what;
        std::string data;
        std::size_t start;
        Step step;
        std::string result;
        std::size_t offset_after;
    } cases[] = {
        {"u8", "ab", 1, [](ByteCursor& c) { return shown(c.u8()); }, "98", 2},
        {"u8 at the end", "ab", 2, [](ByteCursor& c) { return shown(c.u8()); }, "none", 2},
        {"peek does not move", "ab", 0, [](ByteCursor& c) { return shown(c.peek()); }, "97", 0},
        {"be32 to the end", "\x01\x02\x03\x04", 0, [](ByteCursor& c) { return shown(c.be32()); },
         "16909060", 4},
        {"le32 to the end", "\x01\x02\x03\x04", 0, [](ByteCursor& c) { return shown(c.le32()); },
         "67305985", 4},
        {"be32 one short", "\x01\x02\x03\x04", 1, [](ByteCursor& c) { return shown(c.be32()); },
         "none", 1},
        {"be of 2", "\x01\x02\x03", 1, [](ByteCursor& c) { return shown(c.be(2)); }, "515", 3},
        {"le of 9", std::string(9, 'a'), 0, [](ByteCursor& c) { return shown(c.le(9)); }, "none",
         0},
        {"take all", "abc", 0, [](ByteCursor& c) { return shown(c.take(3)); }, "[abc]", 3},
        {"take nothing at the end", "abc", 3, [](ByteCursor& c) { return shown(c.take(0)); }, "[]",
         3},
        {"take past the end", "abc", 1, [](ByteCursor& c) { return shown(c.take(3)); }, "none", 1},
        {"take SIZE_MAX", "abc", 1, [](ByteCursor& c) { return shown(c.take(kMax)); }, "none", 1},
        {"take_up_to cut short", "abc", 1,
         [](ByteCursor& c) { return std::string(c.take_up_to(kMax)); }, "bc", 3},
        {"take_up_to within", "abc", 0, [](ByteCursor& c) { return std::string(c.take_up_to(2)); },
         "ab", 2},
        {"take_until", std::string("ab\0cd", 5), 0,
         [](ByteCursor& c) { return shown(c.take_until('\0')); }, "[ab]", 3},
        {"take_until without delimiter", std::string("ab\0cd", 5), 3,
         [](ByteCursor& c) { return shown(c.take_until('\0')); }, "none", 3},
        {"skip to the end", "abc", 1, [](ByteCursor& c) { return shown(c.skip(2)); }, "yes", 3},
        {"skip past the end", "abc", 1, [](ByteCursor& c) { return shown(c.skip(3)); }, "no", 1},
        {"skip SIZE_MAX", "abc", 1, [](ByteCursor& c) { return shown(c.skip(kMax)); }, "no", 1},
        {"seek to the end", "abc", 0, [](ByteCursor& c) { return shown(c.seek(3)); }, "yes", 3},
        {"seek past the end", "abc", 1, [](ByteCursor& c) { return shown(c.seek(4)); }, "no", 1},
        {"seek SIZE_MAX", "abc", 1, [](ByteCursor& c) { return shown(c.seek(kMax)); }, "no", 1},
        {"align up", "12345678", 1, [](ByteCursor& c) { return shown(c.align(4)); }, "yes", 4},
        {"align to the end", "12345678", 5, [](ByteCursor& c) { return shown(c.align(8)); }, "yes",
         8},
        {"align already aligned", "12345678", 4, [](ByteCursor& c) { return shown(c.align(4)); },
         "yes", 4},
        {"align past the end", "123456", 5, [](ByteCursor& c) { return shown(c.align(4)); }, "no",
         5},
    };
    for (const auto& c : cases) {
        ByteCursor cursor(c.data);
        ASSERT_TRUE(cursor.seek(c.start)) << c.what;
        EXPECT_EQ(c.step(cursor), c.result) << c.what;
        EXPECT_EQ(cursor.offset(), c.offset_after) << c.what;
        EXPECT_EQ(cursor.remaining(), c.data.size() - c.offset_after) << c.what;
    }
}

}  // namespace
}  // namespace vorlo
