#include <cmath>
#include <limits>

#include "engine/JobEngine.h"

double JobEngine::cropAspect(const CropRect& crop) const {
    // The whole frame shows at the user's ratio, so one source pixel is
    // (width / ratio) / height display units tall for each unit of width.
    return crop.width / (crop.height * (clipWidth / settings.inputAspectRatio) / clipHeight);
}

OutputSize JobEngine::computeOutputSize(const CropRect& crop) const {
    const double aspect = cropAspect(crop);
    OutputSize size;
    if (settings.aviWidth != 0) {
        size.width = settings.aviWidth;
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

CropRect JobEngine::fitCrop(const CropRect& crop, const OutputSize& size) const {
    const double goal = static_cast<double>(size.width) / size.height;
    CropRect fitted = crop;
    double current = cropAspect(fitted);
    // Two pixels per side at a time, and only while a step makes the ratio error
    // strictly smaller.
    while (current > goal) {
        CropRect tried = fitted;
        tried.left += 2;
        tried.width -= 4;
        const double triedAspect = cropAspect(tried);
        if (absoluteValue(triedAspect - goal) >= absoluteValue(current - goal)) break;
        fitted = tried;
        current = triedAspect;
    }
    while (goal > current) {
        CropRect tried = fitted;
        tried.top += 2;
        tried.height -= 4;
        const double triedAspect = cropAspect(tried);
        if (absoluteValue(triedAspect - goal) >= absoluteValue(current - goal)) break;
        fitted = tried;
        current = triedAspect;
    }
    return fitted;
}

float JobEngine::aspectError(const CropRect& crop, const OutputSize& size) const {
    // The crop's ratio is narrowed to single precision first; the report's sixth decimal
    // depends on it.
    const float aspect = static_cast<float>(cropAspect(crop));
    const double output = static_cast<double>(size.width) / size.height;
    return static_cast<float>((aspect - output) / aspect * 100);
}

double JobEngine::absoluteValue(double x) {
    return std::fabs(x);
}
