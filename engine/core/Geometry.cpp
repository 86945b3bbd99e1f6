#include "engine/core/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/ClipNames.h"

namespace geometry {

double cropAspect(const SourceFrame& source, const CropRect& crop) {
    // The whole frame shows at the user's ratio, so one source pixel is
    // (width / ratio) / height display units tall for each unit of width.
    return crop.width / (crop.height * (source.width / source.displayAspect) / source.height);
}

OutputSize computeOutputSize(const SourceFrame& source, int32_t aviWidth, const CropRect& crop) {
    const double aspect = cropAspect(source, crop);
    OutputSize size;
    if (aviWidth != 0) {
        size.width = aviWidth;
    } else {
        // Round to a multiple of 16, up only from a remainder of 12.
        const int32_t lower = crop.width / 16 * 16;
        const int32_t remainder = crop.width - lower;
        size.width = remainder * 0.0625 >= 0.75 ? lower + 16 : lower;
    }
    // The tallest multiple of 16 that keeps the output at least as wide as the crop. The
    // bound only keeps a degenerate ratio (zero or negative from the settings) from
    // running the candidate past the int32 range.
    const int32_t lastCandidate = std::numeric_limits<int32_t>::max() - 16;
    int32_t height = 0;
    for (int32_t candidate = 16; static_cast<double>(size.width) / candidate >= aspect;
         candidate += 16) {
        height = candidate;
        if (candidate > lastCandidate) break;
    }
    size.height = height;
    return size;
}

namespace {

// One direction of the fitting: the crop's start and extent in it, and on which side of
// the goal the crop's ratio must lie for a step in it to help.
struct Trim {
    int32_t CropRect::*start;
    int32_t CropRect::*extent;
    bool tooWide;
};

}  // namespace

CropRect fitCrop(const SourceFrame& source, const CropRect& crop, const OutputSize& size) {
    const double goal = static_cast<double>(size.width) / size.height;
    CropRect fitted = crop;
    double current = cropAspect(source, fitted);
    // Two pixels per side at a time, and only while a step makes the ratio error
    // strictly smaller: first the sides of a crop too wide, then the top and bottom of
    // one too tall.
    for (const Trim trim : {Trim{&CropRect::left, &CropRect::width, true},
                            Trim{&CropRect::top, &CropRect::height, false}}) {
        while (trim.tooWide ? current > goal : goal > current) {
            CropRect tried = fitted;
            tried.*trim.start += 2;
            tried.*trim.extent -= 4;
            const double triedAspect = cropAspect(source, tried);
            if (std::fabs(triedAspect - goal) >= std::fabs(current - goal)) break;
            fitted = tried;
            current = triedAspect;
        }
    }
    return fitted;
}

OutputSize computeNearestOutputSize(const SourceFrame& source, int32_t aviWidth,
                                    const CropRect& crop) {
    OutputSize size = computeOutputSize(source, aviWidth, crop);
    const double exact = size.width / cropAspect(source, crop);
    if (!(exact > 0) || !std::isfinite(exact) || exact > std::numeric_limits<int32_t>::max() / 2)
        return size;
    size.height = std::max<int32_t>(16, static_cast<int32_t>(std::lround(exact / 16)) * 16);
    return size;
}

CropRect fitCropWithin(const SourceFrame& source, const CropRect& crop, const OutputSize& size,
                       double tolerance) {
    const double goal = static_cast<double>(size.width) / size.height;
    const auto error = [&](const CropRect& c) {
        const double aspect = cropAspect(source, c);
        return std::fabs((aspect - goal) / aspect * 100);
    };
    CropRect fitted = crop;
    // A crop wider than the output loses columns, a taller one lines, each step only while
    // the ratio is outside the tolerance and the step brings it closer.
    const bool tooWide = cropAspect(source, crop) > goal;
    while (error(fitted) > tolerance) {
        CropRect tried = fitted;
        if (tooWide) {
            tried.left += 2;
            tried.width -= 4;
        } else {
            tried.top += 2;
            tried.height -= 4;
        }
        if (tried.width <= 0 || tried.height <= 0 || error(tried) >= error(fitted)) break;
        fitted = tried;
    }
    return fitted;
}

double trimmedShare(const CropRect& crop, const CropRect& fitted) {
    const double area = static_cast<double>(crop.width) * crop.height;
    if (!(area > 0)) return 0;
    return (1 - static_cast<double>(fitted.width) * fitted.height / area) * 100;
}

float aspectError(const SourceFrame& source, const CropRect& crop, const OutputSize& size) {
    // The crop's ratio is narrowed to single precision first; the report's sixth decimal
    // depends on it.
    const float aspect = static_cast<float>(cropAspect(source, crop));
    const double output = static_cast<double>(size.width) / size.height;
    return static_cast<float>((aspect - output) / aspect * 100);
}

long double targetKilobytes(int32_t width, int32_t height, double quality, int32_t lastFrame) {
    // The frame count is formed in 32 bits, as the clip record holds it; the product is
    // taken in extended precision so that whole kilobytes come out exact.
    const int32_t frames = clipnames::frameCount(lastFrame);
    const long double frameFactor = static_cast<long double>(frames) * 0.125L * 0.0009765625L;
    long double kilobytes = static_cast<long double>(width) * quality;
    kilobytes = kilobytes * height;
    return kilobytes * frameFactor;
}

uint32_t targetFileSize(int32_t width, int32_t height, double quality, int32_t lastFrame) {
    const long double kilobytes = targetKilobytes(width, height, quality, lastFrame);
    // Truncation to 64 bits, then the low 32 bits. A value outside the 64-bit range (or
    // not a number) becomes the x87 "integer indefinite" 0x8000000000000000, as the
    // hardware conversion gives, so its low bits are 0 and the caller reports the size
    // as not computable instead of running into undefined behaviour.
    const long double limit = 9223372036854775808.0L;  // 2^63
    int64_t truncated = std::numeric_limits<int64_t>::min();
    if (kilobytes > -limit && kilobytes < limit) truncated = static_cast<int64_t>(kilobytes);
    return static_cast<uint32_t>(static_cast<uint64_t>(truncated));
}

}  // namespace geometry
