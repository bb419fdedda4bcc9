#include "scanners/djay/tsaf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/paths.h"
#include "djay/tsaf_writer.h"
#include "test_support.h"

namespace vorlo::djay {
namespace {

using djay_test::TsafWriter;

std::string header(std::uint32_t objects, std::uint32_t strings) {
    TsafWriter w;
    std::string h = w.finish();
    h[8] = static_cast<char>(objects);
    h[16] = static_cast<char>(strings);
    return h;
}

TEST(TsafDecoder, ReadsEveryType) {
    TsafWriter w;
    w.begin_object("Everything");
    w.boolean(true);
    w.key("t");
    w.boolean(false);
    w.key("f");
    w.one();
    w.key("one");
    w.zero();
    w.key("zero");
    w.i8(-5);
    w.key("i8");
    w.i16(-300);
    w.key("i16");
    w.i32(-70000);
    w.key("i32");
    w.i64(-5000000000LL);
    w.key("i64");
    w.f32(350.667f);
    w.key("f32");
    w.f64(307.879150390625);
    w.key("f64");
    w.text("héllo");
    w.key("text");
    w.data(std::string("\x00\x01\x02", 3));
    w.key("data");
    w.date1970(1000.5);
    w.key("d1970");
    w.date2001(10.25);
    w.key("d2001");
    w.url("file:///a%20b.mp3");
    w.key("url");
    w.begin_array(2);
    w.nil();
    w.text("x");
    w.key("array");
    w.begin_collection(0x0C, 1);  // ordered set
    w.i8(1);
    w.key("oset");
    w.begin_collection(0x09, 2);  // dictionary: value, then key
    w.i8(10);
    w.text("k1");
    w.i8(20);
    w.i8(2);
    w.key("dict");
    w.end_object();
    const std::string blob = w.finish();

    TsafRecord r;
    ASSERT_TRUE(r.decode(blob)) << test::hex(blob);
    EXPECT_EQ(r.bytes_read(), blob.size());
    EXPECT_EQ(r.node(r.root()).bytes, "Everything");
    const auto kind = [&](std::string_view key) { return r.node(r.field(key)).kind; };
    const auto integer = [&](std::string_view key) { return r.node(r.field(key)).integer; };
    const auto number = [&](std::string_view key) { return r.node(r.field(key)).number; };
    EXPECT_EQ(kind("t"), TsafKind::Boolean);
    EXPECT_EQ(integer("t"), 1);
    EXPECT_EQ(integer("f"), 0);
    EXPECT_EQ(kind("one"), TsafKind::Integer);
    EXPECT_EQ(integer("one"), 1);
    EXPECT_EQ(integer("zero"), 0);
    EXPECT_EQ(integer("i8"), -5);
    EXPECT_EQ(integer("i16"), -300);
    EXPECT_EQ(integer("i32"), -70000);
    EXPECT_EQ(integer("i64"), -5000000000LL);
    EXPECT_EQ(kind("f32"), TsafKind::Float);
    EXPECT_EQ(number("f32"), static_cast<double>(350.667f));
    EXPECT_EQ(number("f64"), 307.879150390625);
    EXPECT_EQ(r.node(r.field("text")).bytes, "héllo");
    EXPECT_EQ(kind("data"), TsafKind::Data);
    EXPECT_EQ(r.node(r.field("data")).bytes, std::string("\x00\x01\x02", 3));
    EXPECT_EQ(kind("d1970"), TsafKind::Date);
    EXPECT_EQ(number("d1970"), 1000.5);
    EXPECT_EQ(number("d2001"), 978307210.25);
    EXPECT_EQ(kind("url"), TsafKind::Url);
    EXPECT_EQ(r.node(r.field("url")).bytes, "file:///a%20b.mp3");
    EXPECT_EQ(r.node(r.node(r.field("url")).first).kind, TsafKind::Nil);

    const auto array = r.items(r.field("array"));
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(r.node(array[0]).kind, TsafKind::Nil);
    EXPECT_EQ(r.node(array[1]).bytes, "x");
    EXPECT_EQ(kind("oset"), TsafKind::OrderedSet);
    EXPECT_EQ(r.items(r.field("oset")).size(), 1u);
    const auto dict = r.members(r.field("dict"));
    ASSERT_EQ(dict.size(), 2u);
    EXPECT_EQ(r.node(dict[0].key).bytes, "k1");
    EXPECT_EQ(r.node(dict[0].value).integer, 10);
    EXPECT_EQ(r.node(dict[1].key).integer, 2);
    EXPECT_EQ(r.node(dict[1].value).integer, 20);
    EXPECT_EQ(r.field(r.field("dict"), "k1"), dict[0].value);
    EXPECT_EQ(r.field("missing"), TsafRecord::npos);
    EXPECT_EQ(r.field(r.field("i8"), "x"), TsafRecord::npos);  // not an object
}

// Written by hand, so that the decoder is not only checked against the test writer: numbers are
// aligned from the first byte of the blob (the 20-byte header included).
TEST(TsafDecoder, AlignsNumbersFromTheStartOfTheBlob) {
    std::string blob = header(1, 4);
    blob += std::string(
        "\x2B\x08"
        "C\x00",
        4);                                                      // 20..23: object "C"
    blob += std::string("\x14\x00\x00\x00\x00\x00\x00\x00", 8);  // 24: float64, padding
    blob += std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8);  // 32: 1.0
    blob += std::string(
        "\x08"
        "a\x00",
        3);                                      // 40: key "a"
    blob += std::string("\x13", 1);              // 43: float32 at 44
    blob += std::string("\x00\x00\x20\x41", 4);  // 10.0f
    blob += std::string(
        "\x08"
        "b\x00",
        3);                                  // 48: key "b"
    blob += std::string("\x10\x34\x12", 3);  // 51: int16 at 52
    blob += std::string(
        "\x08"
        "c\x00",
        3);
    blob += std::string("\x00", 1);
    TsafRecord r;
    ASSERT_TRUE(r.decode(blob)) << test::hex(blob);
    EXPECT_EQ(r.node(r.field("a")).number, 1.0);
    EXPECT_EQ(r.node(r.field("b")).number, 10.0);
    EXPECT_EQ(r.node(r.field("c")).integer, 0x1234);
    EXPECT_EQ(r.strings_read(), 4u);
    EXPECT_EQ(r.objects_read(), 1u);
}

TEST(TsafDecoder, FollowsStringAndObjectReferences) {
    TsafWriter w;
    w.begin_object("Root");  // string 0
    // 300 strings, so that the last ones need 16-bit references.
    w.begin_array(300);  // immutable: object index after its children
    for (int i = 0; i < 300; ++i)
        w.new_text("s" + std::to_string(i));  // strings 1..300
    w.key("many");                            // string 301
    w.begin_set(1);
    w.begin_object("Inner");  // object 1 (after its children), set is object 2
    w.text("v");
    w.key("k");
    w.end_object();
    w.key("set");
    w.begin_collection(0x19, 1);  // mutable array: object 3, before its child
    w.begin_object("Inner");      // object 4
    w.text("w");
    w.key("k");
    w.end_object();
    w.key("mutable");
    w.string_ref(300);  // "s299", a 16-bit reference
    w.key("ref16");
    w.object_ref(1);  // the first Inner
    w.key("alias");
    w.object_ref(3);  // the mutable array
    w.key("alias2");
    w.string_ref(5);
    w.key("ref8");
    w.end_object();
    const std::string blob = w.finish();

    TsafRecord r;
    ASSERT_TRUE(r.decode(blob)) << test::hex(blob);
    EXPECT_EQ(r.node(r.field("ref16")).bytes, "s299");
    EXPECT_EQ(r.node(r.field("ref8")).bytes, "s4");
    const std::uint32_t inner = r.items(r.field("set"))[0];
    EXPECT_EQ(r.field("alias"), inner);
    EXPECT_EQ(r.node(r.field(r.field("alias"), "k")).bytes, "v");
    EXPECT_EQ(r.field("alias2"), r.field("mutable"));
    EXPECT_EQ(r.node(r.field(r.items(r.field("alias2"))[0], "k")).bytes, "w");
    EXPECT_EQ(r.objects_read(), 6u);

    // References past the tables do not decode.
    for (const auto& [type, index] : {std::pair{0x02, 7}, {0x05, 200}}) {
        TsafWriter bad;
        bad.begin_object("R");
        bad.byte(static_cast<std::uint8_t>(type));
        bad.byte(static_cast<std::uint8_t>(index));
        bad.key("x");
        bad.end_object();
        const std::string bad_blob = bad.finish();
        EXPECT_FALSE(r.decode(bad_blob)) << type;
        EXPECT_FALSE(r.ok());
    }
}

TEST(TsafDecoder, RefusesMalformedRecords) {
    TsafRecord r;
    const auto object_with = [](std::string_view raw) {
        TsafWriter w;
        w.begin_object("R");
        w.raw(raw);
        w.key("x");
        w.end_object();
        return w.finish();
    };
    std::string wrong_magic = object_with("\x2D");
    wrong_magic[0] = 'X';
    std::string wrong_major = object_with("\x2D");
    wrong_major[4] = 4;
    const std::string cases[] = {
        "",
        "TSAF",
        header(0, 0),  // no root value
        wrong_magic,
        wrong_major,
        object_with("\x01"),                                      // unknown type
        object_with("\x17"),                                      // unknown type
        object_with(std::string("\x0B\x00\xFF\xFF\xFF\xFF", 6)),  // count beyond the blob
        object_with(std::string("\x2B\x2D\x00", 3)),              // class name is no text
    };
    for (const auto& blob : cases) {
        EXPECT_FALSE(r.decode(blob)) << test::hex(blob);
        EXPECT_EQ(r.root(), TsafRecord::npos);
    }
    // An object key must be a text.
    TsafWriter w;
    w.begin_object("R");
    w.one();
    w.i8(1);
    w.end_object();
    const std::string bad_key = w.finish();
    EXPECT_FALSE(r.decode(bad_key));
    const std::string good = object_with("\x2D");
    EXPECT_TRUE(r.decode(good));  // and the record is usable again
}

TEST(TsafDecoder, LimitsNesting) {
    std::string blob = header(0, 0);
    blob.append(100000, '\x2B');  // objects whose class names are objects...
    TsafRecord r;
    EXPECT_FALSE(r.decode(blob));

    TsafWriter w;  // 40 levels of sets decode
    w.begin_object("R");
    for (int i = 0; i < 40; ++i)
        w.begin_set(1);
    w.one();
    w.key("deep");
    w.end_object();
    const std::string deep = w.finish();
    EXPECT_TRUE(r.decode(deep));
}

// Every prefix of a valid record, and records with one byte changed, are decoded without reading
// outside the bytes (the sanitizer build checks the reads): the prefixes never decode.
TEST(TsafDecoder, TruncatedAndDamagedRecordsStayInBounds) {
    std::vector<std::string> blobs;
    {
        djay_test::Location l;
        l.uuid = "0a0ee380dae0f2a51f9f292e7f95cadd";
        l.title_id = {l.uuid, "Title", "Artist", 350.667, false};
        l.urls = {"com.apple.iTunes:1", "file:///x.mp3"};
        l.bookmark = {"Users", "dj", "x.mp3"};
        l.year = "1999";
        blobs.push_back(djay_test::location_blob(l));
        blobs.push_back(djay_test::userdata_blob(l.uuid, 300, std::string(37, 'z')));
        blobs.push_back(djay_test::history_blob("h", l.uuid));
    }
    const auto fixtures = test::shared_fixtures() / "djay";
    if (std::filesystem::exists(fixtures)) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(fixtures))
            if (e.path().extension() == ".bin")
                blobs.push_back(read_whole_file(e.path()).value_or(""));
    }
    TsafRecord r;
    for (const std::string& blob : blobs) {
        ASSERT_TRUE(r.decode(blob)) << test::hex(blob);
        for (std::size_t n = 0; n < blob.size(); ++n) {
            // A copy of exactly n bytes, so that the sanitizer sees any read past it.
            const std::string prefix = blob.substr(0, n);
            EXPECT_FALSE(r.decode(prefix)) << n;
        }
        for (std::size_t at = 20; at < blob.size(); at += 3) {
            for (const unsigned char b : {0x00, 0x04, 0x07, 0x08, 0x0B, 0x15, 0x2B, 0xFF}) {
                std::string damaged = blob;
                damaged[at] = static_cast<char>(b);
                if (r.decode(damaged)) {
                    EXPECT_LE(r.bytes_read(), damaged.size());
                }
            }
        }
    }
}

}  // namespace
}  // namespace vorlo::djay
