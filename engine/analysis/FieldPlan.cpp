#include "engine/analysis/FieldPlan.h"

#include <cmath>
#include <cstdio>

#include "engine/core/Format.h"

namespace fieldplan {

namespace {

int32_t even(int32_t value) {
    return value / 2 * 2;
}

std::string percentText(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", share);
    return text;
}

// Video kept at its full height: no vertical resize, so the crop's height is cut to a
// multiple of 16 (evenly from top and bottom, by even lines so that the fields keep their
// order) and is the output's height; the width follows from the aspect, to the nearest
// multiple of 16, and a crop wider than that loses columns at its sides as the fit would
// take them.
void keepFullHeight(ClipAnalysis& clip, const geometry::SourceFrame& frame, const CropRect& input) {
    CropRect crop = input;
    const int32_t height = input.height / 16 * 16;
    if (height <= 0) return;
    crop.top += even((input.height - height) / 2);
    crop.height = height;
    const double aspect = geometry::cropAspect(frame, crop);
    int32_t width = static_cast<int32_t>(std::lround(aspect * height / 16.0)) * 16;
    if (width < 16) width = 16;
    const double goal = static_cast<double>(width) / height;
    double current = aspect;
    while (current > goal) {
        CropRect tried = crop;
        tried.left += 2;
        tried.width -= 4;
        const double triedAspect = geometry::cropAspect(frame, tried);
        if (std::fabs(triedAspect - goal) >= std::fabs(current - goal)) break;
        crop = tried;
        current = triedAspect;
    }
    clip.size = OutputSize{width, height};
    clip.fitted = crop;
    clip.aspectError = geometry::aspectError(frame, crop, clip.size);
}

}  // namespace

bool resizeWarningHolds(FieldHandling handling, SourceClass kind) {
    return handling == FieldHandling::AsCoded || kind == SourceClass::Hybrid ||
           kind == SourceClass::Unknown;
}

void apply(ClipAnalysis& clip, FieldHandling handling, const geometry::SourceFrame& frame,
           const CropRect& input) {
    clip.fieldHandling = handling;
    clip.fieldLines.clear();
    clip.sourceText.clear();
    clip.scriptCrop = clip.fitted;
    if (handling == FieldHandling::AsCoded) return;

    const SourceType& source = clip.source;
    const PictureFlagCounts& counts = source.counts;
    SourceClass kind = source.kind;
    FieldOrder order = source.order;
    bool chosen = true;
    switch (handling) {
        case FieldHandling::Film:
            kind = SourceClass::Film;
            break;
        case FieldHandling::VideoTff:
            kind = SourceClass::Video;
            order = FieldOrder::Top;
            break;
        case FieldHandling::VideoBff:
            kind = SourceClass::Video;
            order = FieldOrder::Bottom;
            break;
        case FieldHandling::Progressive:
            kind = SourceClass::Progressive;
            break;
        default:
            chosen = false;
            break;
    }
    const std::string mark = chosen ? " (chosen)" : "";
    std::string& text = clip.sourceText;
    switch (kind) {
        case SourceClass::Unknown:
            text = "source unknown (" + source.verdict + ")";
            break;
        case SourceClass::Film: {
            // A project that forces film serves the coded pictures at the film rate; one
            // that honours the pulldown serves 5 frames for 4 pictures, two of them woven.
            const bool forced = counts.fieldOperation == 1;
            const std::string share = percentText(counts.filmShare);
            text = (chosen ? "film (chosen)" : "film " + share + " %") + " (" +
                   (forced ? "forced" : "not forced") + ": " + formatInt(clip.frames) +
                   " frames at " +
                   sourcetype::rateText(counts.rateNumerator, counts.rateDenominator) + ")";
            if (!forced) {
                clip.warnings.push_back(
                    "the clip is film (" +
                    (chosen ? std::string("chosen")
                            : share + " % of its pictures in 3:2 pulldown") +
                    "): index it again with --field-operation film for " +
                    formatInt(static_cast<int32_t>(counts.framesForced)) + " frames at " +
                    sourcetype::rateText(counts.rateNumerator * 4, counts.rateDenominator * 5));
            }
            break;
        }
        case SourceClass::Hybrid:
            text = "hybrid, film " + percentText(counts.filmShare) + " %";
            break;
        case SourceClass::Progressive:
            text = "progressive" + mark;
            if (!chosen && source.flagged != SourceClass::Progressive)
                text += ": " + source.verdict;
            break;
        case SourceClass::Telecine:
            text = "telecine: " + source.verdict;
            clip.warnings.push_back("the clip is telecined film (" + source.verdict +
                                    "): an inverse-telecine filter would give back its film "
                                    "frames, and the script has none");
            break;
        case SourceClass::Video: {
            const bool top = order == FieldOrder::Mixed
                                 ? counts.interlacedTop >= counts.interlacedBottom
                                 : order != FieldOrder::Bottom;
            const std::string assume = top ? "AssumeTFF()" : "AssumeBFF()";
            std::string orderText = top ? "top field first" : "bottom field first";
            if (order == FieldOrder::Mixed) orderText = "mixed field order, mostly " + orderText;
            if (clip.size.height > 0 && clip.size.height <= frame.height / 2) {
                // One field is as tall as the output: keeping it drops nothing the resize
                // would keep, and no line of it mixes two moments.
                clip.fieldLines = {assume, "SeparateFields()", "SelectEven()"};
                clip.scriptCrop = CropRect{clip.fitted.left, even(clip.fitted.top / 2),
                                           clip.fitted.width, even(clip.fitted.height / 2)};
                text = "video" + mark + ", " + orderText + ", one field kept";
            } else {
                keepFullHeight(clip, frame, input);
                clip.fieldLines = {assume};
                clip.scriptCrop = clip.fitted;
                text = "video" + mark + ", " + orderText + ", full height kept";
                clip.warnings.push_back("the clip is interlaced and keeps its full height of " +
                                        formatInt(clip.size.height) +
                                        " lines: the template's codec must encode interlaced");
            }
            break;
        }
    }
}

}  // namespace fieldplan
