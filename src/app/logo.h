#pragma once
// The software logos shown on the cards.

#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>

namespace vorlo::app {

inline constexpr int kLogoSize = 80;
// The logo's side on the smaller cards of a window with more than one row of them.
inline constexpr int kCompactLogoSize = 56;

// The folders where the `assets` folder may lie for a program whose executable is in `app_dir`,
// in the order they are tried: the macOS bundle's Resources, the executable's own folder, and
// the install prefix's share folder.
QStringList assets_dir_candidates(const QString& app_dir);

// The first candidate folder that exists; the executable's own `assets` folder when none does.
QString find_assets_dir(const QString& app_dir);

// Decodes the image at `path`, converts it to 8-bit RGBA and resamples it with Lanczos-3 to
// exactly `size` x `size` (aspect ratio not kept). Nothing when the file is missing or not an
// image, or when `size` is not positive.
std::optional<QImage> load_logo(const QString& path, int size = kLogoSize);

// `image` converted to 8-bit RGBA and resampled with Lanczos-3 to exactly `size` x `size`.
// Nothing when the image is null or `size` is not positive.
std::optional<QImage> resample_square(const QImage& image, int size);

}  // namespace vorlo::app
