// One file, one id: every form in which a program stores a file's path gives the id of the file's
// absolute path in NFC.
#include "core/track_id.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/track_index.h"

namespace vorlo {
namespace {

TEST(HashPath, SixteenHexDigitsOfSha256) {
    // SHA-256("") = e3b0c44298fc1c149afbf4c8996fb924..., SHA-256("abc") = ba7816bf8f01cfea...
    EXPECT_EQ(hash_path(""), "e3b0c44298fc1c14");
    EXPECT_EQ(hash_path("abc"), "ba7816bf8f01cfea");
    // Letter case and the leading "/" still tell files apart.
    EXPECT_NE(hash_path("/Music/a.mp3"), hash_path("Music/a.mp3"));
    EXPECT_NE(hash_path("/Music/A.mp3"), hash_path("/Music/a.mp3"));
}

TEST(HashPath, ComposedAndDecomposedNamesAreOneFile) {
    const struct {
        const char* composed;
        const char* decomposed;
    } cases[] = {
        {"/Users/dj/Music/caf\xC3\xA9.mp3", "/Users/dj/Music/cafe\xCC\x81.mp3"},
        {"/Volumes/M\xC3\x9CSIK/\xC3\x9Cnder.mp3", "/Volumes/MU\xCC\x88SIK/U\xCC\x88nder.mp3"},
        {"/x/Fran\xC3\xA7ois - No\xC3\xABl.aiff", "/x/Franc\xCC\xA7ois - Noe\xCC\x88l.aiff"},
        // Hangul: syllables and their jamo.
        {"/x/\xEA\xB0\x80.mp3", "/x/\xE1\x84\x80\xE1\x85\xA1.mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hash_path(c.decomposed), hash_path(c.composed)) << c.composed;
        EXPECT_EQ(to_nfc(c.decomposed), c.composed);
        EXPECT_EQ(to_nfd(c.composed), c.decomposed);
        EXPECT_EQ(to_nfd(c.decomposed), c.decomposed);
        EXPECT_EQ(hash_path(c.composed), hash_path(to_nfc(c.composed)));
    }
    // Text that is not UTF-8 is hashed as it is, and stays apart from its lossy decoding.
    EXPECT_EQ(to_nfc("/x/caf\xE9"), "/x/caf\xE9");
    EXPECT_EQ(to_nfd("/x/caf\xE9"), "/x/caf\xE9");
    EXPECT_NE(hash_path("/x/caf\xE9"), hash_path(decode_utf8_lossy("/x/caf\xE9")));
}

// Each program's form of one file, to the path the id is made of.
TEST(HashPath, EveryStoredFormToTheFilesPath) {
    const struct {
        const char* stored;
        std::string path;
    } cases[] = {
        {"file://localhost/Users/a%20b.mp3", "/Users/a b.mp3"},
        {"file:///Users/a%20b.mp3", "/Users/a b.mp3"},
        {"FILE://LOCALHOST/Users/a%20b.mp3", "/Users/a b.mp3"},
        // Percent-escapes of UTF-8 bytes, decomposed as Music stores them.
        {"file:///Users/dj/Franc%CC%A7ois.m4a", "/Users/dj/Franc\xCC\xA7ois.m4a"},
        {"file:///Users/dj/Fran%C3%A7ois.m4a", "/Users/dj/Fran\xC3\xA7ois.m4a"},
        {"file:///Volumes/MUSIC/100%25%20Hits.mp3", "/Volumes/MUSIC/100% Hits.mp3"},
        // Another host is kept as such; a text that is not a file URL is left alone.
        {"file://nas/share/a.mp3", "//nas/share/a.mp3"},
        // A file on a Windows drive, from its letter, as its programs store it.
        {"file://localhost/C:/Music/a%20b.mp3", "C:/Music/a b.mp3"},
        {"file:///D:/x.mp3", "D:/x.mp3"},
        {"/Users/a%20b.mp3", "/Users/a%20b.mp3"},
        {"C:\\Users\\dj\\Music\\a.mp3", "C:\\Users\\dj\\Music\\a.mp3"},
        {"netsearch://dz123456", "netsearch://dz123456"},
        {"spotify:track:4uLU6hMCjMI75M1A2tKUQC", "spotify:track:4uLU6hMCjMI75M1A2tKUQC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_of_file_url(c.stored), c.path) << c.stored;
    }
    // Both URL forms of one file and its plain path: one id.
    EXPECT_EQ(hash_path(path_of_file_url("file://localhost/Users/dj/Franc%CC%A7ois.m4a")),
              hash_path("/Users/dj/Fran\xC3\xA7ois.m4a"));
}

TEST(HashPath, RelativePathsJoinTheirRoot) {
    const struct {
        const char* root;
        const char* relative;
        const char* path;
    } cases[] = {
        {"", "Users/dj/Music/a.mp3", "/Users/dj/Music/a.mp3"},  // Serato's home library
        {"/", "Users/dj/Music/a.mp3", "/Users/dj/Music/a.mp3"},
        {"/Volumes/MUSIC", "DnB/x.mp3", "/Volumes/MUSIC/DnB/x.mp3"},
        {"/Volumes/MUSIC/", "/DnB/x.mp3", "/Volumes/MUSIC/DnB/x.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_under(c.root, c.relative), c.path);
}

TEST(TrackIdBits, TextIsTheBitsInHex) {
    const TrackId id = track_id_of("/Users/dj/Music/a.mp3");
    EXPECT_EQ(id.text(), hash_path("/Users/dj/Music/a.mp3"));
    EXPECT_EQ((TrackId{0x0123456789abcdefULL}.text()), "0123456789abcdef");
    EXPECT_EQ((TrackId{0}.text()), "0000000000000000");
    EXPECT_EQ(track_id_of("Cafe\xcc\x81.mp3"), track_id_of("Caf\xc3\xa9.mp3"));
}

TEST(TrackIndexTable, EachIdOnceWithItsFirstIndex) {
    TrackIndex index;
    EXPECT_EQ(index.find(TrackId{7}), nullptr);  // empty, nothing allocated yet
    // Ids that share their low bits land in one run of slots; the table must still tell them
    // apart, keep the first index of each and grow past its first size.
    std::vector<TrackId> ids;
    for (std::uint64_t i = 0; i < 1000; ++i)
        ids.push_back(TrackId{(i << 32) | 5});
    ids.push_back(TrackId{0});  // all bits zero is an id like any other
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto [at, added] = index.try_emplace(ids[i], i);
        EXPECT_TRUE(added);
        EXPECT_EQ(at, i);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto [at, added] = index.try_emplace(ids[i], 5000 + i);
        EXPECT_FALSE(added);
        EXPECT_EQ(at, i);
        ASSERT_NE(index.find(ids[i]), nullptr);
        EXPECT_EQ(*index.find(ids[i]), i);
    }
    EXPECT_EQ(index.size(), ids.size());
    EXPECT_FALSE(index.contains(TrackId{6}));
    EXPECT_FALSE(index.contains(TrackId{(1001ULL << 32) | 5}));
}

}  // namespace
}  // namespace vorlo
