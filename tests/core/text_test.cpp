#include "core/text.h"

#include <gtest/gtest.h>

#include "core/track_id.h"
#include "test_support.h"

namespace vorlo {
namespace {

const std::string kFFFD = "\xef\xbf\xbd";

TEST(Utf16Text, SeratoRules) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {std::string("\x00\x41\x00\x42\x00\x00\x00\x00", 8), "AB"},
        {std::string("\x00\x00\x00\x41", 4), std::string("\0A", 2)},  // leading NUL stays
        {std::string("\x00\x41\x00", 3), "A" + kFFFD},                // odd last byte
        {std::string("\xd8\x00\x00\x41", 4), kFFFD + "A"},            // lone high surrogate
        {std::string("\xdc\x00\x00\x41", 4), kFFFD + "A"},            // lone low surrogate
        {std::string("\xd8\x3d\xde\x00", 4), "\xf0\x9f\x98\x80"},     // U+1F600
        {std::string("\xfe\xff\x00\x41", 4),
         "\xef\xbb\xbf"
         "A"},                                                  // no BOM handling
        {std::string("\x00\x41\x00\x20", 4), "A "},             // trailing space stays
        {std::string("\x00\x41\xd8\x00\x00", 5), "A" + kFFFD},  // high + single byte
        {std::string("\x00\x41\xd8\x00", 4), "A" + kFFFD},      // high at the end
        {std::string("\x00\xe9", 2), "\xc3\xa9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf16be_text(c.bytes), c.text) << test::hex(c.bytes);
    }
}

TEST(Utf8Lossy, OneReplacementPerMaximalSubpart) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"abc", "abc"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xff", kFFFD},
        {"\xc3", kFFFD},
        {"\xe2\x82", kFFFD},  // truncated 3-byte sequence: one
        {"\xe2\x82"
         "A",
         kFFFD + "A"},
        {"\xf0\x9f\x98", kFFFD},                  // truncated 4-byte: one
        {"\xc0\xaf", kFFFD + kFFFD},              // overlong lead: two
        {"\xed\xa0\x80", kFFFD + kFFFD + kFFFD},  // surrogate: three
        {"\xf4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        {"\x80\x80", kFFFD + kFFFD},
        {"a\xe0\x80z", "a" + kFFFD + kFFFD + "z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << test::hex(c.bytes);
        EXPECT_FALSE(find_invalid_utf8(decode_utf8_lossy(c.bytes)).has_value());
    }
}

TEST(Trim, WhiteSpaceWithAndWithoutSeparators) {
    EXPECT_EQ(trim_white_space("  DJ Test \t\n"), "DJ Test");
    EXPECT_EQ(trim_white_space("\xc2\xa0\xe3\x80\x80name\xe2\x80\xa8"), "name");  // NBSP, U+3000
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(trim_white_space(""), "");
    EXPECT_EQ(trim_white_space("\x1c"
                               "5\x1f"),
              "\x1c"
              "5\x1f");
    EXPECT_EQ(trim_white_space_and_separators("\x1c 5\x1f"), "5");
    EXPECT_EQ(trim_white_space("\xe2\x80\x8b"
                               "x"),
              "\xe2\x80\x8b"
              "x");  // U+200B is not space
    EXPECT_EQ(trim_white_space("caf\xc3\xa9 "), "caf\xc3\xa9");
}

TEST(PercentDecode, Cases) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"/Users/dj/Music/A%20B.mp3", "/Users/dj/Music/A B.mp3"},
        {"caf%C3%A9", "caf\xc3\xa9"},
        {"caf%c3%a9", "caf\xc3\xa9"},
        {"%zz", "%zz"},
        {"%", "%"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%FF%FE", kFFFD + kFFFD},
        {"a+b", "a+b"},
        {"\xc3\xa9%20x", "\xc3\xa9 x"},       // non-ASCII passes through
        {"%C3\xc3\xa9", kFFFD + "\xc3\xa9"},  // an escape run ends at non-ASCII text
        {"%E2%82%AC", "\xe2\x82\xac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(BaseName, TheThreeRules) {
    const struct {
        const char* path;
        const char* skipping_dots;
        const char* after_last_slash;
        const char* ignoring_trailing;
    } cases[] = {
        {"/Users/dj/a.mp3", "a.mp3", "a.mp3", "a.mp3"},
        {"a.mp3", "a.mp3", "a.mp3", "a.mp3"},
        {"/Users/dj/", "dj", "", "dj"},
        {"/Users/dj//", "dj", "", "dj"},
        {"/", "", "", ""},
        {"", "", "", ""},
        {"/Users/dj/.", "dj", ".", "."},
        {"/Users/./dj/./", "dj", "", "."},
        {"a//b", "b", "b", "b"},
        {"./", "", "", "."},
        {"C:\\Music\\x.mp3", "C:\\Music\\x.mp3", "C:\\Music\\x.mp3", "C:\\Music\\x.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base_name_skipping_dots(c.path), c.skipping_dots) << c.path;
        EXPECT_EQ(text_after_last_slash(c.path), c.after_last_slash) << c.path;
        EXPECT_EQ(base_name_ignoring_trailing_slashes(c.path), c.ignoring_trailing) << c.path;
    }
}

// Where a path may be in Windows form, the same rules cut at "\\" as well as "/".
TEST(BaseName, TheThreeRulesWithEitherSeparator) {
    const struct {
        const char* path;
        const char* skipping_dots;
        const char* after_last_slash;
        const char* ignoring_trailing;
    } cases[] = {
        {"C:\\Users\\someone\\Music\\a.mp3", "a.mp3", "a.mp3", "a.mp3"},
        {"/Users/dj/a.mp3", "a.mp3", "a.mp3", "a.mp3"},
        {"C:/Music\\x.mp3", "x.mp3", "x.mp3", "x.mp3"},
        {"C:\\Music\\Album\\", "Album", "", "Album"},
        {"C:\\Music\\.\\", "Music", "", "."},
        {"\\\\server\\share\\b.mp3", "b.mp3", "b.mp3", "b.mp3"},
        {"\\/", "", "", ""},
        {"a.mp3", "a.mp3", "a.mp3", "a.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base_name_skipping_dots(c.path, kAnyPathSeparator), c.skipping_dots) << c.path;
        EXPECT_EQ(text_after_last_slash(c.path, kAnyPathSeparator), c.after_last_slash) << c.path;
        EXPECT_EQ(base_name_ignoring_trailing_slashes(c.path, kAnyPathSeparator),
                  c.ignoring_trailing)
            << c.path;
    }
}


}  // namespace
}  // namespace vorlo
