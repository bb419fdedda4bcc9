#include "app/logo.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <cstring>

#include "app/lanczos.h"

namespace vorlo::app {

QStringList assets_dir_candidates(const QString& app_dir) {
    const QDir dir(app_dir);
    return {
        QDir::cleanPath(dir.filePath(QStringLiteral("../Resources/assets"))),
        QDir::cleanPath(dir.filePath(QStringLiteral("assets"))),
        QDir::cleanPath(dir.filePath(QStringLiteral("../share/vorlo-collector/assets"))),
    };
}

QString find_assets_dir(const QString& app_dir) {
    const QStringList candidates = assets_dir_candidates(app_dir);
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isDir()) return candidate;
    }
    return candidates.at(1);
}

std::optional<QImage> load_logo(const QString& path, int size) {
    if (size <= 0) return std::nullopt;
    QImageReader reader(path);
    const QImage decoded = reader.read();
    if (decoded.isNull()) return std::nullopt;
    return resample_square(decoded, size);
}

std::optional<QImage> resample_square(const QImage& image, int size) {
    if (size <= 0 || image.isNull()) return std::nullopt;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull() || rgba.width() <= 0 || rgba.height() <= 0) return std::nullopt;

    RgbaImage source;
    source.width = rgba.width();
    source.height = rgba.height();
    const auto row_bytes = static_cast<std::size_t>(source.width) * 4;
    source.pixels.resize(row_bytes * static_cast<std::size_t>(source.height));
    for (int y = 0; y < source.height; ++y)
        std::memcpy(&source.pixels[row_bytes * static_cast<std::size_t>(y)], rgba.constScanLine(y),
                    row_bytes);

    const RgbaImage small = resample_lanczos3(source, size, size);
    if (small.pixels.empty()) return std::nullopt;
    QImage out(size, size, QImage::Format_RGBA8888);
    if (out.isNull()) return std::nullopt;
    const std::size_t out_row = static_cast<std::size_t>(size) * 4;
    for (int y = 0; y < size; ++y)
        std::memcpy(out.scanLine(y), &small.pixels[out_row * static_cast<std::size_t>(y)], out_row);
    return out;
}

}  // namespace vorlo::app
