/*
 * Condenses a project into one line of text: length, rate, picture size, aspect ratio, film share
 * and field order. summaryLine() gathers the parts from the helpers above it, and the frame count
 * comes from a FrameMap built over the project. clockText() is shared with the progress line.
 */
#include "indexer/Summary.h"

#include <cstdio>

#include "d2v/FrameMap.h"

namespace indexer {

namespace {

std::string rateText(int numerator, int denominator) {
    if (denominator <= 0) return "?";
    // 25/1 divides evenly and gives "25"; 30000/1001 goes on to "29.970" and ends as "29.97".
    if (numerator % denominator == 0) return std::to_string(numerator / denominator);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(numerator) / denominator);
    std::string rate = text;
    // 29.970 reads as the rate is usually named.
    while (rate.back() == '0') rate.pop_back();
    return rate;
}

std::string durationText(unsigned long long frames, int numerator, int denominator) {
    if (numerator <= 0 || denominator <= 0) return "?";
    // Multiplying first keeps the fractional rate exact: 1000 frames at 30000/1001 are 1001000 /
    // 30000 = 33 seconds, rounded down.
    return clockText(frames * static_cast<unsigned long long>(denominator) /
                     static_cast<unsigned>(numerator));
}

std::string fieldOrderText(const d2v::Project& project) {
    // The order of these tests matters: front() may be called only once lines and then flags are
    // known not to be empty. Only the first picture's flag decides the field order.
    if (project.settings.mpegType == 1 || project.lines.empty() ||
        project.lines.front().flags.empty() ||
        (project.lines.front().info & d2v::kInfoProgressiveSequence))
        return "progressive";
    return (project.lines.front().flags.front() & d2v::kFlagTopFieldFirst) ? "top field first"
                                                                           : "bottom field first";
}

}  // namespace

std::string clockText(unsigned long long seconds) {
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", seconds / 60, seconds % 60);
    return text;
}

std::string groupThousands(unsigned long long value) {
    std::string digits = std::to_string(value);
    // Works from the right, so positions still to come don't shift: 1234567 becomes 1234,567, then
    // 1,234,567. Stopping at i = 3 avoids a leading comma on "123".
    for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
}

std::string summaryLine(const std::string& path, const d2v::Project& project) {
    unsigned long long frames = 0;
    try {
        // If this throws, frames stays 0 and the line reads "0 frames".
        frames = d2v::FrameMap(project).frameCount();
    } catch (const d2v::FormatError&) {
        // A project without pictures has no frames to count; it is still described.
    }
    const d2v::Settings& s = project.settings;
    char film[16];
    std::snprintf(film, sizeof film, "%.0f", d2v::filmPercentage(project));
    return path + ": " + groupThousands(frames) + " frames (" +
           durationText(frames, s.frameRateNumerator, s.frameRateDenominator) + " at " +
           rateText(s.frameRateNumerator, s.frameRateDenominator) + " fps), " +
           std::to_string(s.pictureWidth) + "x" + std::to_string(s.pictureHeight) + ", " +
           s.aspectRatio + ", " + film + " % film, " + fieldOrderText(project);
}

}  // namespace indexer
