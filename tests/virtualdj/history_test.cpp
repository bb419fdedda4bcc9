#include "scanners/virtualdj/history.h"

#include <gtest/gtest.h>

#include "scanners/virtualdj/lists.h"

namespace vorlo::virtualdj {
namespace {

TEST(VirtualDjHistory, PlaysOfAFile) {
    const std::string bytes =
        "#EXTVDJ:<time>23:58</time><lastplaytime>1700000000</lastplaytime><filesize>5</filesize>"
        "<artist>Simon & Garfunkel</artist><title> Mrs Robinson &amp; co</title>\r\n"
        "/Users/dj/Music/a.mp3\r\n"
        "#EXTVDJ:<time>00:02</time><lastplaytime>1700000240</lastplaytime>\r\n"
        "/Users/dj/Music/untagged.mp3\r\n"
        "\r\n"
        "netsearch://dz42\n"
        "#EXTVDJ:<lastplaytime>1700000999</lastplaytime><title>dropped</title>\n";
    const std::vector<HistoryPlay> plays = read_history(bytes);
    ASSERT_EQ(plays.size(), 3u);
    EXPECT_EQ(plays[0].path, "/Users/dj/Music/a.mp3");
    EXPECT_EQ(plays[0].artist, "Simon & Garfunkel");
    EXPECT_EQ(plays[0].title, " Mrs Robinson &amp; co");
    EXPECT_EQ(plays[0].played_at, 1700000000);
    EXPECT_EQ(plays[1].path, "/Users/dj/Music/untagged.mp3");
    EXPECT_FALSE(plays[1].title.has_value());
    EXPECT_FALSE(plays[1].artist.has_value());
    EXPECT_EQ(plays[1].played_at, 1700000240);
    // A path with no tag line before it.
    EXPECT_EQ(plays[2].path, "netsearch://dz42");
    EXPECT_FALSE(plays[2].played_at.has_value());
}

TEST(VirtualDjHistory, TagEdges) {
    const struct {
        const char* line;
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"<title>x</title>", "title", "x"},       {"<title></title>", "title", ""},
        {"<title>no end", "title", std::nullopt}, {"<artist>a</artist>", "title", std::nullopt},
        {"<title>a<b</title>", "title", "a<b"},   {"</title><title>late</title>", "title", "late"},
    };
    for (const auto& c : cases) {
        const auto v = history_tag(c.line, c.name);
        EXPECT_EQ(v ? std::optional<std::string>(*v) : std::nullopt, c.value) << c.line;
    }
    // An empty or broken tag counts as absent; a time that is not a number too.
    const auto plays = read_history(
        "#EXTVDJ:<title></title><artist>x</artist><lastplaytime>soon</lastplaytime>\n/a.mp3");
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_FALSE(plays[0].title.has_value());
    EXPECT_EQ(plays[0].artist, "x");
    EXPECT_FALSE(plays[0].played_at.has_value());
}

TEST(VirtualDjLists, M3uWithByteOrderMark) {
    const std::string bytes =
        "\xEF\xBB\xBF#EXTM3U\r\n#EXTVDJ:<songlength>60</songlength>\r\n/m/a.mp3\r\n\r\n/m/b.mp3";
    EXPECT_EQ(read_m3u_paths(bytes), (std::vector<std::string>{"/m/a.mp3", "/m/b.mp3"}));
}

TEST(VirtualDjLists, VirtualFolders) {
    const struct {
        const char* what;
        std::string bytes;
        std::optional<std::vector<std::string>> paths;
        bool filter;
    } cases[] = {
        {"idx order",
         "<?xml version=\"1.0\"?>\r\n<VirtualFolder noDuplicates=\"no\">\r\n\t<song path=\"/b\" "
         "idx=\"1\" />\r\n\t<song path=\"/a\" idx=\"0\" />\r\n</VirtualFolder>\r\n",
         std::vector<std::string>{"/a", "/b"}, false},
        {"file order when an idx is missing",
         "<VirtualFolder><song path=\"/b\" idx=\"1\"/><song path=\"/a\"/></VirtualFolder>",
         std::vector<std::string>{"/b", "/a"}, false},
        {"a song without path is passed over",
         "<VirtualFolder><song title=\"x\"/><song path=\"/a &amp; b\"/></VirtualFolder>",
         std::vector<std::string>{"/a & b"}, false},
        {"cut after a member", "<VirtualFolder><song path=\"/a\"/><song pa",
         std::vector<std::string>{"/a"}, false},
        {"empty", "<VirtualFolder noDuplicates=\"no\"/>", std::vector<std::string>{}, false},
        {"filter folder", "<FilterFolder filter=\"genre is house\" scope=\"database\"/>",
         std::vector<std::string>{}, true},
        {"not a list", "<VirtualDJ_Database Version=\"2026\"/>", std::nullopt, false},
        {"no element", "   ", std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::string why;
        const auto list = read_vdjfolder(c.bytes, &why);
        ASSERT_EQ(list.has_value(), c.paths.has_value()) << c.what;
        if (!list) {
            EXPECT_FALSE(why.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(list->paths, *c.paths) << c.what;
        EXPECT_EQ(list->filter, c.filter) << c.what;
    }
}

}  // namespace
}  // namespace vorlo::virtualdj
