#include "app/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlo::app {
namespace {

constexpr double kSupport = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// For each output position along one axis: the first source index and the normalised weights.
struct Contributions {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<double> weights;  // count[i] weights starting at offset[i]
    std::vector<std::size_t> offset;
};

Contributions contributions(int in_size, int out_size) {
    Contributions c;
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(1.0, scale);
    const double support = kSupport * filter_scale;
    c.first.resize(static_cast<std::size_t>(out_size));
    c.count.resize(static_cast<std::size_t>(out_size));
    c.offset.resize(static_cast<std::size_t>(out_size));
    for (int i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        int lo = static_cast<int>(std::floor(centre - support));
        int hi = static_cast<int>(std::ceil(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, in_size);
        const auto idx = static_cast<std::size_t>(i);
        c.offset[idx] = c.weights.size();
        double total = 0.0;
        for (int j = lo; j < hi; ++j) {
            const double w = lanczos3((j + 0.5 - centre) / filter_scale);
            c.weights.push_back(w);
            total += w;
        }
        if (total != 0.0) {
            for (std::size_t k = c.offset[idx]; k < c.weights.size(); ++k)
                c.weights[k] /= total;
        }
        c.first[idx] = lo;
        c.count[idx] = hi - lo;
    }
    return c;
}

std::uint8_t to_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

double lanczos3(double x) {
    x = std::fabs(x);
    if (x >= kSupport) return 0.0;
    return sinc(x) * sinc(x / kSupport);
}

RgbaImage resample_lanczos3(const RgbaImage& source, int width, int height) {
    if (width <= 0 || height <= 0 || source.width <= 0 || source.height <= 0 ||
        source.pixels.size() !=
            static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height) * 4)
        return {};

    const auto sw = static_cast<std::size_t>(source.width);
    const auto sh = static_cast<std::size_t>(source.height);
    const auto dw = static_cast<std::size_t>(width);
    const auto dh = static_cast<std::size_t>(height);

    // Premultiplied, floating-point copy of the source.
    std::vector<double> src(sw * sh * 4);
    for (std::size_t p = 0; p < sw * sh; ++p) {
        const double a = source.pixels[p * 4 + 3] / 255.0;
        for (std::size_t ch = 0; ch < 3; ++ch)
            src[p * 4 + ch] = source.pixels[p * 4 + ch] * a;
        src[p * 4 + 3] = source.pixels[p * 4 + 3];
    }

    // Horizontal pass: sh rows of dw pixels.
    const Contributions cx = contributions(source.width, width);
    std::vector<double> mid(dw * sh * 4, 0.0);
    for (std::size_t y = 0; y < sh; ++y) {
        for (std::size_t x = 0; x < dw; ++x) {
            double acc[4] = {0, 0, 0, 0};
            const auto first = static_cast<std::size_t>(cx.first[x]);
            for (int k = 0; k < cx.count[x]; ++k) {
                const double w = cx.weights[cx.offset[x] + static_cast<std::size_t>(k)];
                const double* s = &src[(y * sw + first + static_cast<std::size_t>(k)) * 4];
                for (std::size_t ch = 0; ch < 4; ++ch)
                    acc[ch] += w * s[ch];
            }
            for (std::size_t ch = 0; ch < 4; ++ch)
                mid[(y * dw + x) * 4 + ch] = acc[ch];
        }
    }

    // Vertical pass, then back to straight alpha and bytes.
    const Contributions cy = contributions(source.height, height);
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(dw * dh * 4);
    for (std::size_t y = 0; y < dh; ++y) {
        const auto first = static_cast<std::size_t>(cy.first[y]);
        for (std::size_t x = 0; x < dw; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < cy.count[y]; ++k) {
                const double w = cy.weights[cy.offset[y] + static_cast<std::size_t>(k)];
                const double* s = &mid[((first + static_cast<std::size_t>(k)) * dw + x) * 4];
                for (std::size_t ch = 0; ch < 4; ++ch)
                    acc[ch] += w * s[ch];
            }
            std::uint8_t* d = &out.pixels[(y * dw + x) * 4];
            const std::uint8_t alpha = to_byte(acc[3]);
            d[3] = alpha;
            for (std::size_t ch = 0; ch < 3; ++ch)
                d[ch] = alpha == 0 ? 0 : to_byte(acc[ch] * 255.0 / std::max(acc[3], 1e-9));
        }
    }
    return out;
}

}  // namespace vorlo::app
