/*
 * Turns the finished figures of a ClipAnalysis into display text, as lists of lines or as one
 * short string. Nothing is measured here: the analysis must already have been through
 * applyChoices, which fills in the size, the fitted crop and the trimmed share that are printed.
 * The field-handling and height-rounding parts are tested separately, so either can appear without
 * the other. The small formatters at the top are shared, which keeps a figure worded alike
 * wherever it is shown.
 */
#include "engine/analysis/ClipReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

namespace {

// Takes a percentage, not a fraction: 2.345 gives "2.3 %".
std::string shareText(double percent) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", percent);
    return text;
}

// Gives for example "combed in 3 of 15 samples and 4 of 20 frames of runs".
std::string combingText(const SourceType& source) {
    const auto combed = [](const std::vector<FrameCombing>& frames) {
        return formatInt(static_cast<int32_t>(std::count_if(
            frames.begin(), frames.end(), [](const FrameCombing& f) { return f.combed; })));
    };
    std::string text = "combed in " + combed(source.samples) + " of " +
                       formatInt(static_cast<int32_t>(source.samples.size())) + " samples";
    // Runs are sampled only when the picture flags leave the type open, so without them the text
    // stops at the samples.
    if (!source.runs.empty()) {
        text += " and " + combed(source.runs) + " of " +
                formatInt(static_cast<int32_t>(source.runs.size())) + " frames of runs";
    }
    return text;
}

}  // namespace

std::vector<std::string> extraFigures(const ClipAnalysis& clip) {
    std::vector<std::string> lines;
    // Under "as-coded" the clip may have been sampled without judging its source, and the counts
    // and combing would then be unfilled.
    if (clip.fieldHandling != FieldHandling::AsCoded) {
        const SourceType& source = clip.source;
        const PictureFlagCounts& counts = source.counts;
        lines.push_back("Source type:\t" + clip.sourceText);
        // Without read flags the class, film share and frame counts mean nothing, but the combing
        // and the verdict below are still listed.
        if (!counts.read) {
            lines.push_back("Picture flags:\tnot read");
        } else {
            // Rounded to a whole percent, so a share of 99.6 shows as 100.
            char film[16];
            std::snprintf(film, sizeof film, "%.0f", counts.filmShare);
            lines.push_back("Picture flags:\t" +
                            std::string(sourcetype::className(source.flagged)) + ", film " + film +
                            " %, " + sourcetype::orderName(source.order) + ", " +
                            formatInt(static_cast<int32_t>(counts.pictures)) + " pictures");
            lines.push_back("Frames:\t" + formatInt(static_cast<int32_t>(counts.framesHonoured)) +
                            " honoured, " + formatInt(static_cast<int32_t>(counts.framesForced)) +
                            " film forced, " +
                            formatInt(static_cast<int32_t>(counts.framesIgnored)) +
                            " as coded (Field_Operation " + formatInt(counts.fieldOperation) + ")");
        }
        lines.push_back("Combing:\t" + combingText(source));
        lines.push_back("Verdict:\t" + source.verdict);
    }
    if (clip.heightRounding != HeightRounding::Down) {
        lines.push_back("Picture trimmed:\t" + shareText(clip.trimmedShare));
    }
    return lines;
}

std::string extraFiguresText(const ClipAnalysis& clip) {
    std::string text;
    if (clip.fieldHandling != FieldHandling::AsCoded) {
        text += ", " + clip.sourceText;
        // Without samples the text would read "combed in 0 of 0 samples".
        if (!clip.source.samples.empty()) text += ", " + combingText(clip.source);
    }
    if (clip.heightRounding != HeightRounding::Down) {
        text += ", picture trimmed " + shareText(clip.trimmedShare);
    }
    return text;
}

std::string lineFigures(const ClipAnalysis& clip) {
    std::string text = clip.sourceText;
    // The test is on the unrounded share: exactly 1.0 is left out, while 1.04 is reported and
    // prints as "1.0 %".
    if (clip.heightRounding != HeightRounding::Down && clip.trimmedShare > 1.0) {
        text +=
            (text.empty() ? "" : ", ") + shareText(clip.trimmedShare) + " of the picture trimmed";
    }
    return text;
}

std::vector<std::string> clipReport(const ClipAnalysis& clip, double quality) {
    // The clip analysed, which need not be the clip the engine opened last.
    const uint32_t kilobytes = geometry::targetFileSize(clip.size.width, clip.size.height, quality,
                                                        clipnames::lastFrameNumber(clip.frames));
    // Two steps of 1024 from KB to GB: 1572864 KB gives 1.5.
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
