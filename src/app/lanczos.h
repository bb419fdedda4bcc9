#pragma once
// A separable Lanczos-3 resampler for 8-bit RGBA images (the logos on the cards).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlo::app {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom, R G B A
};

// The Lanczos kernel with a = 3: sinc(x) * sinc(x / 3) for |x| < 3, else 0.
double lanczos3(double x);

// Resamples `source` to exactly width x height (the aspect ratio is not kept). When shrinking, the
// kernel is widened by the scale factor so every source pixel contributes. Colours are filtered
// with premultiplied alpha, so transparent pixels do not bleed their colour into the edges.
// Returns an empty image when either size is not positive or the source is empty/inconsistent.
RgbaImage resample_lanczos3(const RgbaImage& source, int width, int height);

}  // namespace vorlo::app
