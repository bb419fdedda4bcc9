#include "scanners/itunes/plist_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json_writer.h"
#include "itunes/itunes_test_support.h"

namespace vorlo::itunes {
namespace {

using test::binary_twin;
using test::plist_xml;

PlistDocument open_ok(std::string bytes) {
    auto doc = PlistDocument::open(std::move(bytes));
    if (!doc) throw std::runtime_error("not opened: " + doc.error().message);
    return std::move(doc).value();
}

std::string json_of(const PlistDocument& doc) {
    return test::json(doc.root()->to_json());
}

const std::string kMixed = plist_xml(R"(<dict>
  <key>z last-first</key><integer>128</integer>
  <key>neg</key><integer>-1</integer>
  <key>real</key><real>128.5</real>
  <key>whole real</key><real>128</real>
  <key>text</key><string>Beyoncé &amp; Motörhead &lt;3</string>
  <key>yes</key><true/>
  <key>no</key><false/>
  <key>when</key><date>2017-03-27T11:36:59Z</date>
  <key>bytes</key><data>AAEC
    /w==</data>
  <key>list</key><array><integer>1</integer><string>two</string><dict/></array>
  <key>a</key><string></string>
</dict>)");

TEST(PlistReader, ValuesKeepTheirKindsAndDocumentOrderInBothForms) {
    const std::string expected =
        R"({"z last-first": 128, "neg": -1, "real": 128.5, "whole real": 128.0, )"
        R"("text": "Beyoncé & Motörhead <3", "yes": true, "no": false, )"
        R"("when": "2017-03-27T11:36:59Z", "bytes": "AAEC/w==", "list": [1, "two", {}], "a": ""})";
    const PlistDocument xml = open_ok(kMixed);
    EXPECT_FALSE(xml.is_binary());
    EXPECT_EQ(json_of(xml), expected);

    const PlistDocument bin = open_ok(binary_twin(kMixed));
    EXPECT_TRUE(bin.is_binary());
    EXPECT_EQ(json_of(bin), expected);

    for (const PlistDocument* doc : {&xml, &bin}) {
        const PlistNode root = *doc->root();
        EXPECT_EQ(root.size(), 11u);
        EXPECT_EQ(root.find("z last-first")->kind(), PlistKind::Integer);
        EXPECT_EQ(root.find("whole real")->kind(), PlistKind::Real);
        EXPECT_FALSE(root.find("missing").has_value());
        EXPECT_TRUE(root.find("a")->is_falsy());
        EXPECT_TRUE(root.find("no")->is_falsy());
        EXPECT_FALSE(root.find("when")->is_falsy());
        EXPECT_FALSE(root.find("neg")->is_falsy());
    }
}

TEST(PlistReader, XmlTextDetails) {
    const PlistDocument doc = open_ok(plist_xml(R"(<dict>
      <key>space</key><string> </string>
      <key>cdata</key><string><![CDATA[a<b]]></string>
      <key>split</key><string>ab<!-- note -->cd</string>
      <key>bad utf8</key><string>x)"
                                                "\xFF"
                                                R"(y</string>
      <key>padded</key><integer> 42 </integer>
      <key>hex</key><integer>0x1F</integer>
      <key>huge</key><integer>123456789012345678901234567890</integer>
      <key>twice</key><integer>1</integer>
      <key>twice</key><integer>2</integer>
    </dict>)"));
    const PlistNode root = *doc.root();
    EXPECT_EQ(root.find("space")->text(), " ");
    EXPECT_EQ(root.find("cdata")->text(), "a<b");
    EXPECT_EQ(root.find("split")->text(), "abcd");
    EXPECT_EQ(root.find("bad utf8")->text(), "x\xEF\xBF\xBDy");
    EXPECT_EQ(root.find("padded")->integer(), JsonValue(42));
    EXPECT_EQ(root.find("hex")->integer(), JsonValue(31));
    EXPECT_EQ(root.find("huge")->integer(),
              JsonValue(BigInteger{"123456789012345678901234567890"}));
    // A key given twice: lookups see the last value, the JSON form keeps the first place.
    EXPECT_EQ(root.find("twice")->integer(), JsonValue(2));
    EXPECT_EQ(test::json(root.to_json()),
              test::json(JsonValue::object({{"space", " "},
                                            {"cdata", "a<b"},
                                            {"split", "abcd"},
                                            {"bad utf8", "x\xEF\xBF\xBDy"},
                                            {"padded", 42},
                                            {"hex", 31},
                                            {"huge", BigInteger{"123456789012345678901234567890"}},
                                            {"twice", 2}})));
}

TEST(PlistReader, DocumentsWithoutAPlistWrapperOrWithoutAValue) {
    EXPECT_EQ(json_of(open_ok("<dict><key>k</key><true/></dict>")), R"({"k": true})");
    EXPECT_FALSE(open_ok(plist_xml("")).root().has_value());
    EXPECT_FALSE(open_ok("<plist version=\"1.0\"/>").root().has_value());
}

TEST(PlistReader, RefusedDocumentsGiveTheReadersDescription) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* description_part;
    };
    const Case cases[] = {
        {"empty file", "", "No document element"},
        {"plain text", "This is not XML at all.", "No document element"},
        {"mismatched tags", plist_xml("<dict><key>a</key><string>x</dict>"), "mismatch"},
        {"truncated", plist_xml("<dict><key>Tracks</key><dict>").substr(0, 180), "offset"},
        {"unknown element", plist_xml("<dict><key>a</key><foo/></dict>"), "unknown element <foo>"},
        {"key without value", plist_xml("<dict><key>a</key></dict>"), "missing value"},
        {"two keys", plist_xml("<dict><key>a</key><key>b</key><true/></dict>"), "missing value"},
        {"value without key", plist_xml("<dict><true/></dict>"), "without a key"},
        {"bad integer", plist_xml("<array><integer>12a</integer></array>"), "invalid integer"},
        {"empty integer", plist_xml("<array><integer/></array>"), "invalid integer"},
        {"bad real", plist_xml("<array><real>1.2.3</real></array>"), "invalid real"},
        {"element in string", plist_xml("<string>a<b/></string>"), "element inside <string>"},
        {"two values", plist_xml("<true/><false/>"), "more than one value"},
        {"truncated binary", binary_twin(kMixed).substr(0, 40), "binary property list"},
        {"bare binary magic", "bplist00", "binary property list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto doc = PlistDocument::open(c.bytes);
        ASSERT_FALSE(doc.ok());
        EXPECT_NE(doc.error().message.find(c.description_part), std::string::npos)
            << doc.error().message;
    }
}

TEST(PlistReader, NegativeAndLargeIntegersSurviveTheBinaryForm) {
    const std::string xml = plist_xml(
        "<array><integer>-1</integer><integer>4294963696</integer>"
        "<integer>9223372036854775807</integer><integer>0</integer></array>");
    const std::string expected = "[-1, 4294963696, 9223372036854775807, 0]";
    EXPECT_EQ(json_of(open_ok(xml)), expected);
    EXPECT_EQ(json_of(open_ok(binary_twin(xml))), expected);
}

}  // namespace
}  // namespace vorlo::itunes
