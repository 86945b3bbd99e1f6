#include "engine/settings/SettingsChecks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "engine/core/Format.h"

namespace settingschecks {

namespace {

bool positiveFinite(double value) {
    return std::isfinite(value) && value > 0;
}

// A value as the user may have typed it, in full: "%f" would hide what is wrong with it.
std::string shortText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Six decimals keep three significant digits down to 0.0001; below that, or beyond the
// single-precision range, the stored value is another setting than the one chosen.
constexpr double savedTolerance = 0.005;

}  // namespace

std::string savedFormProblem(double value) {
    if (!positiveFinite(value)) return {};
    const std::string written = formatFloat(static_cast<float>(value));
    const double back = std::atof(written.c_str());
    if (positiveFinite(back) && std::fabs(back - value) <= savedTolerance * value) return {};
    return "would be written back as " + written;
}

void checkInputAspectRatio(double ratio) {
    // Such values reach the output height loop and the target size unchecked and come
    // out as absurd figures (a height of two thousand million lines, an infinite file).
    if (!positiveFinite(ratio)) {
        throw std::runtime_error("The input aspect ratio " +
                                 formatFloat(static_cast<float>(ratio)) +
                                 " is not a positive number: enter a ratio such as 16:9 or 1.85!");
    }
    const std::string problem = savedFormProblem(ratio);
    if (!problem.empty()) {
        throw std::runtime_error("The input aspect ratio " + shortText(ratio) +
                                 " cannot be saved in config.ini (it " + problem +
                                 "): enter a ratio such as 16:9 or 1.85!");
    }
}

void checkQuality(double quality) {
    if (!positiveFinite(quality)) {
        throw std::runtime_error("The quality " + formatFloat(static_cast<float>(quality)) +
                                 " bits/(pixel*frame) is not a positive number!");
    }
    const std::string problem = savedFormProblem(quality);
    if (!problem.empty()) {
        throw std::runtime_error("The quality " + shortText(quality) +
                                 " bits/(pixel*frame) cannot be saved in config.ini (it " +
                                 problem + ")!");
    }
}

void checkOutputSize(const OutputSize& size, double quality, int32_t lastFrame,
                     const std::optional<CropRect>& chosenCrop) {
    const auto fits = [](int32_t side) {
        return side >= smallestDimension && side <= largestDimension;
    };
    if (!fits(size.width) || !fits(size.height)) {
        const std::string crop =
            chosenCrop ? "the clip's chosen crop " + formatInt(chosenCrop->left) + "," +
                             formatInt(chosenCrop->top) + "," + formatInt(chosenCrop->width) + "," +
                             formatInt(chosenCrop->height) + ", "
                       : std::string();
        throw std::runtime_error("The output size " + formatInt(size.width) + "x" +
                                 formatInt(size.height) + " is not a video size (each side " +
                                 formatInt(smallestDimension) + " to " +
                                 formatInt(largestDimension) + " pixels): check " + crop +
                                 "Avi-Width and Input-Aspect-Ratio!");
    }
    const long double kilobytes =
        geometry::targetKilobytes(size.width, size.height, quality, lastFrame);
    if (!(kilobytes <= 4294967295.0L)) {
        char text[48];
        std::snprintf(text, sizeof text, "%.0Lf", kilobytes);
        throw std::runtime_error(std::string("The target size of ") + text +
                                 " KB does not fit the codec data (at most 4294967295 KB): "
                                 "lower Avi-Quality!");
    }
    // The words the job writer uses for the same size; said here, before the script.
    if (kilobytes < 1.0L) throw std::runtime_error("Couldn't calculate AVI-filesize!");
}

}  // namespace settingschecks

namespace {

// A finite number that fills the whole of `text` (blanks around it allowed), or NaN.
double wholeNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin) return std::nan("");
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0' ? value : std::nan("");
}

bool positiveFinite(double value) {
    return std::isfinite(value) && value > 0;
}

}  // namespace

double parseAspectRatio(const std::string& text) {
    const auto colon = text.find(':');
    double value = 0;
    if (colon == std::string::npos) {
        value = wholeNumber(text);
    } else {
        const double w = wholeNumber(text.substr(0, colon));
        const double h = wholeNumber(text.substr(colon + 1));
        if (positiveFinite(w) && positiveFinite(h)) value = w / h;
    }
    return positiveFinite(value) ? value : 0;
}

void checkSettings(const JobSettings& settings) {
    // Under "auto" each clip brings its own aspect, checked where it is taken.
    if (!settings.aspectFromClip) settingschecks::checkInputAspectRatio(settings.inputAspectRatio);
    settingschecks::checkQuality(settings.aviQuality);
    if (settings.aviWidth < 0) {
        throw std::runtime_error("The output width " + formatInt(settings.aviWidth) +
                                 " is not a positive number of pixels!");
    }
    if (settings.aviWidth > settingschecks::largestDimension) {
        throw std::runtime_error("The output width " + formatInt(settings.aviWidth) +
                                 " is wider than a video can be (at most " +
                                 formatInt(settingschecks::largestDimension) + " pixels)!");
    }
}
