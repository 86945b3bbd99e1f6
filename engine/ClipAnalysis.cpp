#include "engine/ClipAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "engine/ClipNames.h"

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
    // Such values reach the output height loop and the target size unchecked and come
    // out as absurd figures (a height of two thousand million lines, an infinite file).
    if (!positiveFinite(settings.inputAspectRatio)) {
        throw std::runtime_error("The input aspect ratio " +
                                 formatFloat(static_cast<float>(settings.inputAspectRatio)) +
                                 " is not a positive number: enter a ratio such as 16:9 or 1.85!");
    }
    if (!positiveFinite(settings.aviQuality)) {
        throw std::runtime_error("The quality " +
                                 formatFloat(static_cast<float>(settings.aviQuality)) +
                                 " bits/(pixel*frame) is not a positive number!");
    }
    if (settings.aviWidth < 0) {
        throw std::runtime_error("The output width " + formatInt(settings.aviWidth) +
                                 " is not a positive number of pixels!");
    }
}

ClipFlags readClipFlags(const std::string& path) {
    ClipFlags flags;
    std::ifstream in(path, std::ios::binary);
    if (!in) return flags;
    // The header and the first data lines tell enough: the aspect is one setting, and a
    // clip that is interlaced shows it from its first GOPs on. Reading on would cost
    // time for a long clip and say little more.
    constexpr int dataLinesRead = 8;
    std::string line;
    int empty = 0;
    int dataLines = 0;
    while (dataLines < dataLinesRead && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            if (++empty == 3) break;  // the empty line before the trailer
            continue;
        }
        if (empty == 1 && line.compare(0, 13, "Aspect_Ratio=") == 0) {
            flags.aspectRatio = line.substr(13);
        } else if (empty == 2) {
            ++dataLines;
            // info matrix file position [skip] vob cell flags...: the progressive
            // sequence bit of `info` makes every picture progressive; otherwise the flag
            // bytes say it picture by picture. The flags are the two-digit tokens after
            // the position, which the fields before them never are in practice; the skip
            // count decides the layout, so count from the end up to the last wide token.
            const unsigned info = static_cast<unsigned>(std::strtoul(line.c_str(), nullptr, 16));
            if (info & 0x200) continue;
            std::vector<std::string> tokens;
            std::size_t start = 0;
            while (start < line.size()) {
                std::size_t space = line.find(' ', start);
                if (space == std::string::npos) space = line.size();
                tokens.push_back(line.substr(start, space - start));
                start = space + 1;
            }
            // Version 16 lines have 7 fields before the flags, older ones 6; a flag byte
            // always has its decodable-or-type bits, so a version 16 line's skip field
            // cannot be mistaken for a flag when counting from the 7th token.
            for (std::size_t i = 6; i < tokens.size(); ++i) {
                if (tokens[i].size() != 2 || tokens[i] == "ff") continue;
                const unsigned flag =
                    static_cast<unsigned>(std::strtoul(tokens[i].c_str(), nullptr, 16));
                if ((flag & 0x30) != 0 && (flag & 0x40) == 0) flags.interlaced = true;
            }
        }
    }
    return flags;
}

ClipAnalysis analyseClip(JobEngine& engine, const std::string& path, bool keepPictures) {
    checkSettings(engine.getSettings());
    engine.openClip(path);
    ClipAnalysis result;
    result.width = engine.getClipWidth();
    result.height = engine.getClipHeight();
    result.frames = clipnames::frameCount(engine.getClipLastFrame());
    result.detected = engine.detectBorders(result.samples, keepPictures);
    if (result.detected.width <= 0 || result.detected.height <= 0) {
        // Sampled frames black over half the picture or more from two opposite sides
        // leave nothing to crop to; the ratios of such a crop are not defined.
        throw std::runtime_error(
            "No picture found in " + path +
            ": the black borders of its sampled frames cover the whole frame (crop " +
            formatInt(result.detected.width) + " x " + formatInt(result.detected.height) + ")!");
    }
    result.size = engine.computeOutputSize(result.detected);
    result.fitted = engine.fitCrop(result.detected, result.size);
    result.aspectError = engine.aspectError(result.fitted, result.size);
    result.flags = readClipFlags(path);
    return result;
}

std::string warningLine(const ClipAnalysis& analysis) {
    if (analysis.warnings.empty()) return std::string();
    std::string line = "Warning: " + analysis.warnings.front();
    for (std::size_t i = 1; i < analysis.warnings.size(); ++i) line += "; " + analysis.warnings[i];
    return line;
}
