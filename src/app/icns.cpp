#include "app/icns.h"

#include <QBuffer>
#include <cstdint>
#include <optional>

#include "app/logo.h"

namespace vorlo::app {
namespace {

void append_be32(QByteArray& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xFFu));
}

std::optional<QByteArray> png_of(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return bytes;
}

}  // namespace

QByteArray make_icns(const QImage& master) {
    constexpr int kLargest = kIcnsPictures.back().pixels;
    if (master.isNull() || master.width() != master.height() || master.width() < kLargest)
        return {};
    QByteArray body;
    for (const IcnsPicture& picture : kIcnsPictures) {
        const std::optional<QImage> sized = resample_square(master, picture.pixels);
        if (!sized) return {};
        const std::optional<QByteArray> png = png_of(*sized);
        if (!png) return {};
        body.append(picture.type.data(), static_cast<qsizetype>(picture.type.size()));
        append_be32(body, static_cast<std::uint32_t>(png->size() + 8));
        body.append(*png);
    }
    QByteArray file("icns");
    append_be32(file, static_cast<std::uint32_t>(body.size() + 8));
    file.append(body);
    return file;
}

}  // namespace vorlo::app
