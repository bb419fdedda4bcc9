// The Lanczos-3 resampler and the logo loading road.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <cmath>

#include "app/lanczos.h"
#include "app/logo.h"
#include "app/qt_test_support.h"

namespace vorlo::app {
namespace {

using apptest::TempHome;

RgbaImage filled(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    RgbaImage image{w, h, {}};
    for (int i = 0; i < w * h; ++i)
        image.pixels.insert(image.pixels.end(), {r, g, b, a});
    return image;
}

const std::uint8_t* at(const RgbaImage& image, int x, int y) {
    return &image.pixels[static_cast<std::size_t>((y * image.width + x) * 4)];
}

TEST(Lanczos, KernelValues) {
    EXPECT_DOUBLE_EQ(lanczos3(0.0), 1.0);
    for (double x : {1.0, 2.0, -1.0, -2.0, 3.0, 3.5, -7.0})
        EXPECT_NEAR(lanczos3(x), 0.0, 1e-12) << x;
    // sinc(0.5) * sinc(1/6) = (2/pi) * (sin(pi/6) / (pi/6))
    EXPECT_NEAR(lanczos3(0.5), (2 / M_PI) * (0.5 / (M_PI / 6)), 1e-12);
    EXPECT_DOUBLE_EQ(lanczos3(1.3), lanczos3(-1.3));
    EXPECT_LT(lanczos3(1.5), 0.0);  // the negative lobe that makes it sharper than a box
}

TEST(Lanczos, AnySizeGivesExactlyTheTargetAndKeepsAFlatColour) {
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {2, 2}, {37, 211}, {80, 80}, {300, 40}, {512, 512}};
    for (const auto& s : sizes) {
        const RgbaImage out = resample_lanczos3(filled(s.w, s.h, 200, 30, 90, 255), 80, 80);
        ASSERT_EQ(out.width, 80);
        ASSERT_EQ(out.height, 80);
        ASSERT_EQ(out.pixels.size(), 80u * 80u * 4u);
        for (int y = 0; y < 80; y += 7)
            for (int x = 0; x < 80; x += 7) {
                const auto* p = at(out, x, y);
                EXPECT_EQ(p[0], 200);
                EXPECT_EQ(p[1], 30);
                EXPECT_EQ(p[2], 90);
                EXPECT_EQ(p[3], 255);
            }
    }
}

TEST(Lanczos, EdgeStaysSharpAndSymmetric) {
    // Left half black, right half white, 160 wide: shrinking by two keeps the step in the middle.
    RgbaImage step = filled(160, 4, 0, 0, 0, 255);
    for (int y = 0; y < 4; ++y)
        for (int x = 80; x < 160; ++x)
            for (int c = 0; c < 3; ++c)
                step.pixels[static_cast<std::size_t>((y * 160 + x) * 4 + c)] = 255;
    const RgbaImage out = resample_lanczos3(step, 80, 2);
    EXPECT_EQ(at(out, 0, 0)[0], 0);
    EXPECT_EQ(at(out, 79, 0)[0], 255);
    EXPECT_EQ(at(out, 30, 1)[0], 0);
    EXPECT_EQ(at(out, 50, 1)[0], 255);
    // Around the step: mirror images, and the lobes ring (clamped), unlike a plain average.
    for (int d = 0; d < 4; ++d)
        EXPECT_NEAR(at(out, 39 - d, 0)[0] + at(out, 40 + d, 0)[0], 255, 1) << d;
    EXPECT_GT(at(out, 40, 0)[0], 200);
    EXPECT_LT(at(out, 39, 0)[0], 55);
}

TEST(Lanczos, TransparentPixelsDoNotBleedTheirColour) {
    // Opaque red on the left, fully transparent green on the right.
    RgbaImage image = filled(100, 100, 255, 0, 0, 255);
    for (int y = 0; y < 100; ++y)
        for (int x = 50; x < 100; ++x) {
            auto* p = &image.pixels[static_cast<std::size_t>((y * 100 + x) * 4)];
            p[0] = 0;
            p[1] = 255;
            p[2] = 0;
            p[3] = 0;
        }
    const RgbaImage out = resample_lanczos3(image, 80, 80);
    for (int x = 0; x < 80; ++x) {
        const auto* p = at(out, x, 40);
        if (p[3] > 0) {
            EXPECT_EQ(p[1], 0) << x;
            EXPECT_EQ(p[0], 255) << x;
        }
    }
    EXPECT_EQ(at(out, 0, 40)[3], 255);
    EXPECT_EQ(at(out, 79, 40)[3], 0);
}

TEST(Lanczos, RefusesEmptyOrInconsistentInput) {
    EXPECT_TRUE(resample_lanczos3(RgbaImage{}, 80, 80).pixels.empty());
    EXPECT_TRUE(resample_lanczos3(filled(4, 4, 1, 2, 3, 4), 0, 80).pixels.empty());
    RgbaImage broken = filled(4, 4, 1, 2, 3, 4);
    broken.pixels.pop_back();
    EXPECT_TRUE(resample_lanczos3(broken, 80, 80).pixels.empty());
}

TEST(Logo, AnyImageBecomesEightyByEightyRgba) {
    apptest::qt_app();
    TempHome dir;
    const struct {
        const char* name;
        int w, h;
        QImage::Format format;
    } cases[] = {
        {"wide.png", 300, 50, QImage::Format_RGB32},
        {"tall.png", 20, 160, QImage::Format_ARGB32},
        {"grey.png", 7, 9, QImage::Format_Grayscale8},
        {"indexed.png", 64, 64, QImage::Format_Indexed8},
    };
    for (const auto& c : cases) {
        QImage image(c.w, c.h, QImage::Format_ARGB32);
        image.fill(QColor(10, 120, 240, 255));
        if (c.format == QImage::Format_Indexed8 || c.format == QImage::Format_Grayscale8)
            image = image.convertToFormat(c.format);
        const QString path = QDir(QString::fromStdString(dir.path().string())).filePath(c.name);
        ASSERT_TRUE(image.save(path, "PNG")) << c.name;
        const auto logo = load_logo(path);
        ASSERT_TRUE(logo.has_value()) << c.name;
        EXPECT_EQ(logo->size(), QSize(80, 80));
        EXPECT_EQ(logo->format(), QImage::Format_RGBA8888);
        EXPECT_EQ(logo->pixelColor(40, 40).alpha(), 255);
    }
    dir.file("broken.png", "\x89PNG\r\n\x1a\nnot really");
    dir.file("text.png", "hello");
    for (const char* name : {"broken.png", "text.png", "missing.png"})
        EXPECT_FALSE(load_logo(QString::fromStdString((dir.path() / name).string())).has_value())
            << name;
}

TEST(Logo, ShippedLogosLoad) {
    apptest::qt_app();
    for (const char* name : {"djay.png", "serato.png", "rekordbox.png", "itunes.png", "traktor.png",
                             "virtualdj.png", "engine.png"}) {
        const auto logo =
            load_logo(QStringLiteral(VORLO_SOURCE_DIR "/assets/") + QLatin1String(name));
        ASSERT_TRUE(logo.has_value()) << name;
        EXPECT_EQ(logo->size(), QSize(80, 80));
    }
}

TEST(Logo, AssetsFolderLookup) {
    TempHome root;
    const QString bin = QString::fromStdString((root.path() / "bin").string());
    root.folder("bin");
    // Nothing there: the executable's own folder.
    EXPECT_EQ(find_assets_dir(bin), bin + QStringLiteral("/assets"));
    root.folder("share/vorlo-collector/assets");
    EXPECT_EQ(find_assets_dir(bin),
              QString::fromStdString((root.path() / "share/vorlo-collector/assets").string()));
    root.folder("bin/assets");
    EXPECT_EQ(find_assets_dir(bin), bin + QStringLiteral("/assets"));
    // A macOS bundle: Contents/MacOS/<program> with Contents/Resources/assets.
    root.folder("App.app/Contents/MacOS");
    root.folder("App.app/Contents/Resources/assets");
    EXPECT_EQ(
        find_assets_dir(QString::fromStdString((root.path() / "App.app/Contents/MacOS").string())),
        QString::fromStdString((root.path() / "App.app/Contents/Resources/assets").string()));
}

}  // namespace
}  // namespace vorlo::app
