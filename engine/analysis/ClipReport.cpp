#include "engine/analysis/ClipReport.h"

#include <cmath>

#include "engine/core/ClipNames.h"
#include "engine/core/Format.h"
#include "engine/core/Geometry.h"

namespace {

// "%f" of a single-precision value, with the same words for the values without digits
// on every platform.
std::string formatRatioError(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return formatFloat(value);
}

}  // namespace

std::vector<std::string> clipReport(const ClipAnalysis& clip, double quality) {
    // The clip analysed, which need not be the clip the engine opened last.
    const uint32_t kilobytes = geometry::targetFileSize(clip.size.width, clip.size.height, quality,
                                                        clipnames::lastFrameNumber(clip.frames));
    const double gigabytes = kilobytes * (1.0 / 1024) * (1.0 / 1024);
    return {
        "Input resolution:\t" + formatInt(clip.width) + " x " + formatInt(clip.height) +
            " (original)",
        "Input resolution:\t" + formatInt(clip.fitted.width) + " x " +
            formatInt(clip.fitted.height) + " (cropped)",
        "Output resolution:\t" + formatInt(clip.size.width) + " x " + formatInt(clip.size.height) +
            " (cropped and resized)",
        "Aspect ratio error:\t" + formatRatioError(clip.aspectError) + "%",
        "Number of frames:\t" + formatInt(clip.frames),
        "Bits/(pixel*frame):\t" + formatFloat(static_cast<float>(quality)),
        "Output filesize:\t" + formatFloat(static_cast<float>(gigabytes)) + " GB",
        "(" + formatInt(static_cast<int32_t>(kilobytes)) + " KB)",
    };
}
