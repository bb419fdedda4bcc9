// The macOS app's Info.plist and icon as the build makes them (on every system, into the build
// folder, the very files the bundle carries): what macOS reads to name the app, show its version
// and its icon, refuse a system too old for it, and ask the user for each folder it reads.
#include <plist/plist.h>

#include <QImage>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/icns.h"
#include "collector/version.h"

namespace fs = std::filesystem;

namespace {

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// The generated Info.plist, read by libplist as macOS's own reader would take it.
class InfoPlist {
public:
    InfoPlist() : text_(file_bytes(VORLO_INFO_PLIST)) {
        plist_t root = nullptr;
        plist_from_xml(text_.data(), static_cast<std::uint32_t>(text_.size()), &root);
        root_.reset(root);
    }
    bool parsed() const { return root_ && plist_get_node_type(root_.get()) == PLIST_DICT; }
    const std::string& text() const { return text_; }

    std::optional<std::string> string(const char* key) const {
        plist_t node = plist_dict_get_item(root_.get(), key);
        if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
        std::uint64_t length = 0;
        const char* value = plist_get_string_ptr(node, &length);
        return std::string(value, static_cast<std::size_t>(length));
    }
    std::optional<bool> boolean(const char* key) const {
        plist_t node = plist_dict_get_item(root_.get(), key);
        if (node == nullptr || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }

private:
    std::string text_;
    Plist root_;
};

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct IcnsElement {
    std::string type;
    std::string data;
};

// The elements of an .icns file, or nothing when its framing is wrong: the "icns" magic, a total
// length equal to the file's, and elements whose lengths tile the rest exactly.
std::optional<std::vector<IcnsElement>> icns_elements(const std::string& file) {
    if (file.size() < 8 || file.compare(0, 4, "icns") != 0 || be32(file, 4) != file.size())
        return std::nullopt;
    std::vector<IcnsElement> elements;
    std::size_t at = 8;
    while (at < file.size()) {
        if (file.size() - at < 8) return std::nullopt;
        const std::uint32_t length = be32(file, at + 4);
        if (length < 8 || length > file.size() - at) return std::nullopt;
        elements.push_back({file.substr(at, 4), file.substr(at + 8, length - 8)});
        at += length;
    }
    return elements;
}

// The pictures macOS looks for in an app icon, by the side Apple gives each PNG type.
const std::map<std::string, int> kIconSides = {
    {"ic11", 32},  {"ic12", 64},  {"ic07", 128}, {"ic13", 256},
    {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024},
};

}  // namespace

TEST(AppBundle, InfoPlistNamesTheAppItsVersionAndTheOldestMacOS) {
    const InfoPlist plist;
    ASSERT_TRUE(plist.parsed()) << VORLO_INFO_PLIST;
    // Every placeholder was filled in: none of configure_file's, none CMake's bundle step would
    // fill with its own (empty) values.
    EXPECT_EQ(plist.text().find("${"), std::string::npos);
    EXPECT_FALSE(std::regex_search(plist.text(), std::regex("@[A-Z_]+@")));

    EXPECT_EQ(plist.string("CFBundleIdentifier"), "app.vorlo.collector");
    EXPECT_EQ(plist.string("CFBundleName"), "Vorlo Collector");
    EXPECT_EQ(plist.string("CFBundlePackageType"), "APPL");
    const std::optional<std::string> executable = plist.string("CFBundleExecutable");
    ASSERT_TRUE(executable.has_value());
    EXPECT_FALSE(executable->empty());
    EXPECT_EQ(plist.string("CFBundleShortVersionString"), std::string(vorlo::VERSION));
    EXPECT_EQ(plist.string("CFBundleVersion"), std::string(vorlo::VERSION));
    EXPECT_EQ(plist.string("LSMinimumSystemVersion"), std::string(VORLO_DEPLOYMENT_TARGET));
    EXPECT_TRUE(std::regex_match(std::string(VORLO_DEPLOYMENT_TARGET), std::regex("[0-9]+\\.[0-9]+")))
        << VORLO_DEPLOYMENT_TARGET;
    EXPECT_EQ(plist.string("LSApplicationCategoryType"), "public.app-category.music");
    EXPECT_EQ(plist.boolean("NSHighResolutionCapable"), true);
}

TEST(AppBundle, EachUsageDescriptionTellsInFrenchWhatIsReadThereAndThatNothingChanges) {
    const InfoPlist plist;
    ASSERT_TRUE(plist.parsed()) << VORLO_INFO_PLIST;
    struct Case {
        const char* key;
        const char* place;  // the folder or drive the text must name
    };
    const Case cases[] = {
        {"NSAppleMusicUsageDescription", "Musique"},
        {"NSDocumentsFolderUsageDescription", "Documents"},
        {"NSDesktopFolderUsageDescription", "Bureau"},
        {"NSDownloadsFolderUsageDescription", "Téléchargements"},
        {"NSRemovableVolumesUsageDescription", "disques"},
    };
    // A few of the commonest French words, and English ones a text in English could not avoid.
    const std::regex french(
        "\\b(le|la|les|de|des|du|dans|sur|ne|jamais|aucun|tes|ta|pour|il|et|que)\\b");
    const std::regex english("\\b(the|your|reads|never|no|files|and|to|of)\\b",
                             std::regex::icase);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::optional<std::string> text = plist.string(c.key);
        ASSERT_TRUE(text.has_value());
        EXPECT_NE(text->find("Vorlo Collector lit"), std::string::npos) << *text;
        EXPECT_NE(text->find(c.place), std::string::npos) << *text;
        EXPECT_NE(text->find("modifie jamais"), std::string::npos) << *text;
        EXPECT_NE(text->find("aucun fichier audio"), std::string::npos) << *text;
        const auto words = std::distance(std::sregex_iterator(text->begin(), text->end(), french),
                                         std::sregex_iterator());
        EXPECT_GE(words, 6) << *text;
        EXPECT_FALSE(std::regex_search(*text, english)) << *text;
    }
}

TEST(AppBundle, IconIsAnIcnsWithEveryPictureOfTheLogo) {
    const InfoPlist plist;
    ASSERT_TRUE(plist.parsed()) << VORLO_INFO_PLIST;
    const fs::path icns_path = VORLO_ICNS;
    EXPECT_EQ(plist.string("CFBundleIconFile"), icns_path.filename().string());
    ASSERT_TRUE(fs::is_regular_file(icns_path)) << icns_path;

    const std::optional<std::vector<IcnsElement>> elements = icns_elements(file_bytes(icns_path));
    ASSERT_TRUE(elements.has_value()) << "not an icns file";
    std::map<std::string, int> seen;
    for (const IcnsElement& element : *elements) {
        SCOPED_TRACE(element.type);
        ++seen[element.type];
        const auto side = kIconSides.find(element.type);
        ASSERT_NE(side, kIconSides.end()) << "a type macOS does not take as a PNG picture";
        ASSERT_EQ(element.data.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        const QImage picture = QImage::fromData(
            reinterpret_cast<const uchar*>(element.data.data()), static_cast<int>(element.data.size()),
            "PNG");
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.width(), side->second);
        EXPECT_EQ(picture.height(), side->second);
        // The logo's tile keeps macOS's margin: a clear corner around an opaque middle.
        EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(picture.pixel(side->second / 2, side->second / 2)), 255);
    }
    for (const auto& [type, side] : kIconSides) EXPECT_EQ(seen[type], 1) << type;
}

TEST(AppBundle, IcnsIsMadeOnlyFromASquareLogoLargeEnoughForItsBiggestPicture) {
    QImage violet(1024, 1024, QImage::Format_ARGB32);
    violet.fill(QColor(0xc0, 0xa0, 0xff));
    const QByteArray icns = vorlo::app::make_icns(violet);
    const std::optional<std::vector<IcnsElement>> elements =
        icns_elements(std::string(icns.constData(), static_cast<std::size_t>(icns.size())));
    ASSERT_TRUE(elements.has_value());
    ASSERT_EQ(elements->size(), kIconSides.size());
    for (const IcnsElement& element : *elements) {
        const QImage picture = QImage::fromData(
            reinterpret_cast<const uchar*>(element.data.data()), static_cast<int>(element.data.size()),
            "PNG");
        // Resampling a flat colour leaves it as it was, to the corners.
        EXPECT_EQ(picture.pixel(0, 0), qRgb(0xc0, 0xa0, 0xff)) << element.type;
    }

    EXPECT_TRUE(vorlo::app::make_icns(QImage()).isEmpty());
    EXPECT_TRUE(vorlo::app::make_icns(violet.scaled(512, 512)).isEmpty());
    EXPECT_TRUE(vorlo::app::make_icns(violet.copy(0, 0, 1024, 1000)).isEmpty());
}
