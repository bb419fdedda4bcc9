#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../../tools/json_reader.h"

namespace vorlo {
namespace {

std::string text_of(const JsonValue& v) {
    auto r = to_json_text(v);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : std::string();
}

std::string float_text(double x) {
    std::string s;
    append_json_float(x, s);
    return s;
}

TEST(JsonFloat, ShortestDigitsFixedAndExponentForms) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {128.0, "128.0"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {9.9e-05, "9.9e-05"},
        {1e-05, "1e-05"},
        {1702540000.1234567, "1702540000.1234567"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e+16, "1.2345678901234568e+16"},
        {1.7976931348623157e+308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {1e100, "1e+100"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {-1e-07, "-1e-07"},
        {123.456, "123.456"},
        {250.17, "250.17"},
        {std::nan(""), "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_text(c.value), c.text) << "value " << c.text;
    }
}

TEST(JsonFloat, RandomDoublesReadBackAndNeverLookLikeIntegers) {
    std::mt19937_64 rng(20261215);
    for (int i = 0; i < 200000; ++i) {
        double x;
        const std::uint64_t bits = rng();
        std::memcpy(&x, &bits, sizeof x);
        if (!std::isfinite(x)) continue;
        const std::string s = float_text(x);
        char* end = nullptr;
        const double back = std::strtod(s.c_str(), &end);
        ASSERT_EQ(end, s.c_str() + s.size()) << s;
        ASSERT_EQ(std::memcmp(&back, &x, sizeof x), 0) << s;
        ASSERT_NE(s.find_first_of(".e"), std::string::npos) << s;
    }
    // Also values of everyday size, where the fixed form is used.
    std::uniform_real_distribution<double> everyday(-1e6, 1e6);
    for (int i = 0; i < 100000; ++i) {
        const double x = everyday(rng);
        const std::string s = float_text(x);
        ASSERT_EQ(std::strtod(s.c_str(), nullptr), x) << s;
        ASSERT_EQ(s.find('e'), std::string::npos) << s;
        ASSERT_NE(s.find('.'), std::string::npos) << s;
    }
}

TEST(JsonText, IntegersAndFloatsStayDistinct) {
    EXPECT_EQ(text_of(JsonValue(128)), "128");
    EXPECT_EQ(text_of(JsonValue(128.0)), "128.0");
    EXPECT_EQ(text_of(JsonValue(-7)), "-7");
    EXPECT_EQ(text_of(JsonValue(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(text_of(JsonValue(BigInteger{"123456789012345678901234567890"})),
              "123456789012345678901234567890");
    EXPECT_EQ(text_of(JsonValue(std::numeric_limits<std::uint64_t>::max())),
              "18446744073709551615");
}

TEST(JsonText, StringEscapes) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1b\x1f", 3), "\"\\u0001\\u001b\\u001f\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""},
        {"a/b", "\"a/b\""},
        {"\x7f", "\"\x7f\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", "\"\xe2\x80\xa8\xe2\x80\xa9\""},  // U+2028 U+2029 raw
        {"Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9\x65", "\"Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9\x65\""},
        {"\xf0\x9f\x8e\xa7", "\"\xf0\x9f\x8e\xa7\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(JsonValue(c.in)), c.out);
    // é is the two bytes C3 A9 in the text, not an escape.
    const std::string e = text_of(JsonValue("\xc3\xa9"));
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(e[1]), 0xC3);
    EXPECT_EQ(static_cast<unsigned char>(e[2]), 0xA9);
}

TEST(JsonText, InvalidUtf8IsRefused) {
    for (const std::string& bad :
         {std::string("a\xff"), std::string("\xc3"), std::string("\xed\xa0\x80"),
          std::string("x\xc0\xafy"), std::string("\xf4\x90\x80\x80")}) {
        auto r = to_json_text(JsonValue::object({{"title", JsonValue(bad)}}));
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_NE(r.error().message.find("UTF-8"), std::string::npos);
    }
    // An invalid key is refused too.
    JsonValue o = JsonValue::object();
    o.set("\xff", 1);
    EXPECT_FALSE(to_json_text(o).ok());
}

TEST(JsonText, ObjectsArraysAndSeparators) {
    JsonValue bundle = JsonValue::object();
    bundle.set("version", "0.1.0");
    bundle.set("os", "");
    bundle.set("dj_name", nullptr);
    bundle.set("anonymous", true);
    bundle.set("warnings", JsonValue::array());
    bundle.set("data", JsonValue::object());
    JsonValue sources = JsonValue::array();
    sources.push_back("djay");
    sources.push_back("serato");
    bundle.set("sources", std::move(sources));
    bundle.set("duration", std::nan(""));
    EXPECT_EQ(text_of(bundle),
              "{\"version\": \"0.1.0\", \"os\": \"\", \"dj_name\": null, \"anonymous\": true, "
              "\"warnings\": [], \"data\": {}, \"sources\": [\"djay\", \"serato\"], "
              "\"duration\": NaN}");
}

TEST(JsonText, InsertionOrderAndReplacementInPlace) {
    JsonValue o = JsonValue::object();
    o.set("serato", 1);
    o.set("djay", 2);
    o.set("itunes", 3);
    o.set("serato", JsonValue(1.5));  // replaces, keeps its place
    EXPECT_EQ(text_of(o), "{\"serato\": 1.5, \"djay\": 2, \"itunes\": 3}");
    EXPECT_EQ(o.size(), 3u);
}

// The tests read sent bundles back with the demo server's reader: whatever the writer writes, it
// reads back as the same value (kinds, order, escapes, the bare float words).
TEST(JsonText, TheReaderGivesBackWhatWasWritten) {
    JsonValue v = JsonValue::object();
    v.set("text", "Crème \"brûlée\"\t\u0001\x7f\u2028/\\");
    v.set("int", -128);
    v.set("float", 128.0);
    v.set("big", BigInteger{"123456789012345678901234567890"});
    v.set("tiny", 5e-324);
    v.set("huge", 1e16);
    v.set("nan", std::numeric_limits<double>::quiet_NaN());
    v.set("inf", std::numeric_limits<double>::infinity());
    v.set("minus_inf", -std::numeric_limits<double>::infinity());
    v.set("minus_zero", -0.0);
    v.set("list", JsonValue(JsonValue::Array{nullptr, true, false, JsonValue::object(),
                                             JsonValue::array()}));
    const std::string text = text_of(v);
    EXPECT_EQ(JsonReader(text).document(), v) << text;
    EXPECT_EQ(text_of(JsonReader(text).document()), text);
}

// Written in pieces, the text is the same bytes, each piece is handed over at an element's end
// once it holds the piece size, and the value is used up as it goes.
TEST(JsonWriter, TextInPiecesIsTheWholeTextAndUsesTheValueUp) {
    JsonValue::Array records;
    for (int i = 0; i < 3000; ++i)
        records.push_back(
            JsonValue::object({{"id", std::to_string(i)},
                               {"title", "Piste \"" + std::to_string(i) + "\""},
                               {"bpm", 120.0 + i / 8.0},
                               {"tags", JsonValue(JsonValue::Array{"a", nullptr, i})}}));
    JsonValue value = JsonValue::object(
        {{"available", true}, {"tracks", JsonValue(std::move(records))}, {"count", 3000}});
    const std::string whole = to_json_text(value).value();
    for (const std::size_t piece_size :
         {std::size_t{1}, std::size_t{100}, std::size_t{4096}, whole.size() * 2}) {
        SCOPED_TRACE(piece_size);
        JsonValue used = value;
        std::vector<std::string> pieces;
        std::string out = "[";  // what the caller had already written stays in front
        const auto written =
            append_json_in_pieces(std::move(used), out, piece_size, [&](std::string& o) {
                pieces.push_back(std::move(o));
                o.clear();
            });
        ASSERT_TRUE(written);
        std::string joined;
        for (const std::string& p : pieces) {
            EXPECT_GE(p.size(), piece_size);
            const char last = p.back();  // an element or a member ends a piece
            EXPECT_TRUE(last == '}' || last == ']' || last == '"' || std::isdigit(last) ||
                        last == 'e' || last == 'l')
                << p.substr(p.size() > 20 ? p.size() - 20 : 0);
            joined += p;
        }
        joined += out;
        EXPECT_TRUE(joined == "[" + whole);
        EXPECT_EQ(pieces.empty(), piece_size > whole.size());
        // Used up: no records left behind.
        EXPECT_EQ(used.size(), 0u);  // NOLINT(bugprone-use-after-move): emptied, not moved from
    }
    // A text that is not UTF-8 fails as append_json does.
    JsonValue bad = JsonValue::object({{"ok", "yes"}, {"title", std::string("caf\xE9")}});
    std::string out;
    const auto failed =
        append_json_in_pieces(std::move(bad), out, 1, [](std::string& o) { o.clear(); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message,
              to_json_text(JsonValue::object({{"t", std::string("caf\xE9")}})).error().message);
}

}  // namespace
}  // namespace vorlo
