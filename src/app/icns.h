#pragma once
// The macOS app icon: an .icns file, Apple's container of the icon's pictures at each size.
//
// The file is "icns", its whole length (4 bytes, big-endian), then one element per picture: a
// four-letter type naming the size, the element's length with its own 8 header bytes
// (big-endian), and the picture as a PNG file. The types used here are the PNG ones of
// macOS 10.7 and later: the 1x and 2x pictures of the 16, 32, 128, 256 and 512 point icons.

#include <QByteArray>
#include <QImage>
#include <array>
#include <string_view>

namespace vorlo::app {

struct IcnsPicture {
    std::string_view type;  // four ASCII letters
    int pixels;             // the picture's side
};

inline constexpr std::array<IcnsPicture, 8> kIcnsPictures{{
    {"ic11", 32},    // 16 points, 2x
    {"ic12", 64},    // 32 points, 2x
    {"ic07", 128},   // 128 points
    {"ic13", 256},   // 128 points, 2x
    {"ic08", 256},   // 256 points
    {"ic14", 512},   // 256 points, 2x
    {"ic09", 512},   // 512 points
    {"ic10", 1024},  // 512 points, 2x
}};

// The .icns file of `master` (square, at least 1024 pixels), resampled with Lanczos-3 to each
// size of kIcnsPictures. Empty when the master does not fit or a picture cannot be encoded.
QByteArray make_icns(const QImage& master);

}  // namespace vorlo::app
