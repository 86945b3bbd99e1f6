#include "engine/analysis/ClipFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "engine/analysis/BorderScan.h"
#include "engine/analysis/ClipFlags.h"
#include "engine/analysis/FieldPlan.h"
#include "engine/core/ClipNames.h"
#include "engine/core/Format.h"
#include "engine/settings/SettingsChecks.h"

namespace {

// The median of `values` (the upper one of the middle two); `values` must not be empty.
int32_t median(std::vector<int32_t> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// A ratio as users write it: the three named ones by name, others with up to 3 decimals.
std::string ratioText(double ratio) {
    if (std::fabs(ratio - 16.0 / 9.0) < 1e-3) return "16:9";
    if (std::fabs(ratio - 4.0 / 3.0) < 1e-3) return "4:3";
    if (std::fabs(ratio - 1.0) < 1e-3) return "1:1";
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", ratio);
    return text;
}

// The display aspect of the clip's Aspect_Ratio flag, or 0 when it gives none. MPEG-2
// "1:1" means square pixels, so the picture's own ratio; MPEG-1 writes pixel aspects as
// bare numbers, which say nothing about the display and are left alone.
double flaggedDisplayAspect(const std::string& flag, int32_t width, int32_t height) {
    const std::string ratio = flag.substr(0, flag.find(','));
    if (ratio.find(':') == std::string::npos) return 0;
    if (ratio == "1:1") return static_cast<double>(width) / height;
    return parseAspectRatio(ratio);
}

// Margins that differ by more than this many lines (and by half of the smaller one) are
// worth a look: clean bars differ by a line or two, while a logo kept in one bar or a
// dark scene cropped away differ by tens of lines. A thirty-second of the frame is 18
// lines of a PAL frame and 22 columns of a 720-wide one.
int32_t marginTolerance(int32_t extent) {
    return std::max<int32_t>(12, extent / 32);
}

bool differStrongly(int32_t a, int32_t b, int32_t extent) {
    const int32_t smaller = std::min(a, b), larger = std::max(a, b);
    return larger - smaller > marginTolerance(extent) && larger * 2 > smaller * 3;
}

// `aspectWarning`: whether a clip flag that disagrees with the aspect used is worth a word
// (not when the aspect is the flag's). `ownAspect`: the aspect is the clip's own choice,
// which a misclick may have made as well as config.ini's, so the warning names it.
void addWarnings(ClipAnalysis& clip, bool aspectWarning, bool resizeWarning, bool ownAspect) {
    auto& warnings = clip.warnings;
    const int32_t halfHeight = clip.height / 2, halfWidth = clip.width / 2;

    // The crop follows the smallest bar of each edge over the samples.
    FrameBars least{halfHeight, halfHeight, halfWidth, halfWidth};
    std::vector<int32_t> tops, bottoms, lefts, rights;
    for (const SampledFrame& sample : clip.samples) {
        least.top = std::min(least.top, sample.bars.top);
        least.bottom = std::min(least.bottom, sample.bars.bottom);
        least.left = std::min(least.left, sample.bars.left);
        least.right = std::min(least.right, sample.bars.right);
        // A black frame (a fade, a cut) has bars to the centre and tells nothing about
        // the bars of the picture.
        if (sample.bars.top >= halfHeight || sample.bars.left >= halfWidth) continue;
        tops.push_back(sample.bars.top);
        bottoms.push_back(sample.bars.bottom);
        lefts.push_back(sample.bars.left);
        rights.push_back(sample.bars.right);
    }

    // A chosen crop does not follow the bars: what they say about the detection is moot.
    if (!clip.cropChosen && differStrongly(least.top, least.bottom, clip.height)) {
        warnings.push_back("the top and bottom bars differ (" + formatInt(least.top) + " and " +
                           formatInt(least.bottom) +
                           " black lines): a logo or subtitles in a bar, "
                           "or a dark scene, may decide the crop");
    }
    if (!clip.cropChosen && differStrongly(least.left, least.right, clip.width)) {
        warnings.push_back("the left and right bars differ (" + formatInt(least.left) + " and " +
                           formatInt(least.right) + " black columns)");
    }

    if (!clip.cropChosen && !tops.empty()) {
        struct Edge {
            const char* name;
            const char* unit;
            const std::vector<int32_t>& bars;
            int32_t least;
            int32_t extent;
        };
        const Edge edges[] = {{"top", "lines", tops, least.top, clip.height},
                              {"bottom", "lines", bottoms, least.bottom, clip.height},
                              {"left", "columns", lefts, least.left, clip.width},
                              {"right", "columns", rights, least.right, clip.width}};
        for (const Edge& edge : edges) {
            // Most samples show the bar's real size; a few smaller ones are pictures
            // reaching into it (a logo, subtitles) that make the crop keep the bar.
            const int32_t typical = median(edge.bars);
            if (differStrongly(edge.least, typical, edge.extent)) {
                warnings.push_back(std::string("the ") + edge.name +
                                   " bar changes between samples (" + formatInt(edge.least) +
                                   " black " + edge.unit + " at the least, " + formatInt(typical) +
                                   " in most samples): the crop keeps the smallest");
            }
        }
    }

    const double kept = static_cast<double>(clip.fitted.width) * clip.fitted.height /
                        (static_cast<double>(clip.width) * clip.height);
    // A widescreen film letterboxed in a 4:3 frame keeps 57 %; less than half is more
    // than bars.
    if (kept < 0.5) {
        warnings.push_back("the crop removes " + formatInt(static_cast<int32_t>(100 - kept * 100)) +
                           " % of the picture");
    }

    const double flagged = flaggedDisplayAspect(clip.flags.aspectRatio, clip.width, clip.height);
    if (aspectWarning && flagged > 0 && std::fabs(flagged / clip.displayAspect - 1) > 0.03) {
        warnings.push_back("the clip is flagged " + ratioText(flagged) +
                           (ownAspect ? " but its own aspect is set to "
                                      : " but the input aspect ratio is set to ") +
                           ratioText(clip.displayAspect));
    }

    if (clip.flags.endMissing) {
        warnings.push_back(
            "the .d2v file does not end with \"ff\" and the FINISHED line: it may be cut short, "
            "with the clip's last pictures missing");
    }

    if (resizeWarning && clip.flags.interlaced && clip.size.height != clip.fitted.height) {
        // Resizing the height mixes the two fields of each frame into combed lines.
        warnings.push_back("the clip is interlaced and is resized vertically (" +
                           formatInt(clip.fitted.height) + " to " + formatInt(clip.size.height) +
                           " lines): deinterlace it first");
    }
}

std::optional<SuggestedCrop> suggestion(const ClipAnalysis& clip) {
    std::vector<ProfiledSample> samples;
    for (const SampledFrame& sample : clip.samples) {
        ProfiledSample profiled;
        profiled.profile = &sample.edges;
        const FrameBars& b = sample.bars;
        profiled.rulesBars[EdgeProfile::top] = b.top;
        profiled.rulesBars[EdgeProfile::bottom] = b.bottom;
        profiled.rulesBars[EdgeProfile::left] = b.left;
        profiled.rulesBars[EdgeProfile::right] = b.right;
        samples.push_back(profiled);
    }
    return suggestCrop(samples, clip.width, clip.height, clip.detected);
}

std::string cropText(const CropRect& c) {
    return formatInt(c.left) + "," + formatInt(c.top) + "," + formatInt(c.width) + "," +
           formatInt(c.height);
}

void addSuggestionWarning(ClipAnalysis& clip) {
    if (!clip.suggestion) return;
    clip.warnings.push_back("suggested crop " + cropText(clip.suggestion->crop) + " (" +
                            clip.suggestion->why + ")");
}

}  // namespace
ClipAnalysis analyseClip(FrameSourceLibrary& source, const JobSettings& settings,
                         const std::string& path, bool keepPictures) {
    checkSettings(settings);
    // A broken choices file stops the clip before it is opened, as broken settings do.
    return analyseClip(source, settings, path, clipchoices::read(path).value_or(ClipChoices{}),
                       keepPictures);
}

ClipAnalysis analyseClip(FrameSourceLibrary& source, const JobSettings& settings,
                         const std::string& path, const ClipChoices& choices, bool keepPictures) {
    checkSettings(settings);
    const JobSettings clipSettings = clipchoices::settingsFor(settings, choices);
    checkSettings(clipSettings);
    // The callers that keep the pictures show them, and may switch the field handling
    // there: they get the source type whatever the setting.
    ClipAnalysis result =
        sampleClip(source, path, keepPictures,
                   keepPictures || clipSettings.fieldHandling != FieldHandling::AsCoded);
    applyChoices(result, settings, choices, path);
    return result;
}

ClipAnalysis sampleClip(FrameSourceLibrary& source, const std::string& path, bool keepPictures,
                        bool judgeSource) {
    const ClipInfo& clip = source.open(path);
    ClipAnalysis result;
    result.width = clip.width;
    result.height = clip.height;
    result.frames = clipnames::frameCount(clip.lastFrame);
    if (judgeSource) {
        result.source.counts = sourcetype::countPictureFlags(path);
        result.detected = detectBorders(source, result.samples, keepPictures, true, &result.source);
        sourcetype::judge(result.source);
    } else {
        result.detected = detectBorders(source, result.samples, keepPictures);
    }
    result.flags = readClipFlags(path);
    result.suggestion = suggestion(result);
    return result;
}

CropRect detectBorders(FrameSourceLibrary& source, std::vector<SampledFrame>& samples,
                       bool keepPictures, bool profileEdges, SourceType* judged) {
    const int32_t width = source.clip().width;
    const int32_t height = source.clip().height;
    // Combing is measured on the samples while they are in memory, and on a few short runs
    // of frames after them only where the flags leave open what the pictures are.
    std::vector<int32_t> runs;
    if (judged && sourcetype::runsNeeded(sourcetype::classOfFlags(judged->counts))) {
        runs = sourcetype::runFrames(FrameSourceLibrary::sampleNumbers(source.clip().lastFrame),
                                     source.clip().lastFrame);
    }
    // The crop follows the smallest bar of each edge over the samples.
    FrameBars least{height / 2, height / 2, width / 2, width / 2};
    const auto onSample = [&](int32_t number, const unsigned char* frame,
                              std::vector<unsigned char>& own) {
        SampledFrame sample;
        sample.number = number;
        sample.bars = scanBars(frame, width, height);
        // Measured here, while the picture is in memory: the batch keeps no pictures.
        if (profileEdges) sample.edges = measureEdges(frame, width, height);
        if (keepPictures && !own.empty()) {
            sample.rgb = std::move(own);
        } else if (keepPictures) {
            sample.rgb.assign(frame, frame + static_cast<std::size_t>(width) * height * 3);
        }
        least.top = std::min(least.top, sample.bars.top);
        least.bottom = std::min(least.bottom, sample.bars.bottom);
        least.left = std::min(least.left, sample.bars.left);
        least.right = std::min(least.right, sample.bars.right);
        if (judged)
            judged->samples.push_back(sourcetype::measureCombing(number, frame, width, height));
        samples.push_back(std::move(sample));
    };
    const auto onRun = [&](int32_t number, const unsigned char* frame,
                           std::vector<unsigned char>&) {
        judged->runs.push_back(sourcetype::measureCombing(number, frame, width, height));
    };
    source.sampleFrames(keepPictures, onSample, runs, onRun);
    return cropOfBars(least, width, height);
}

void applyChoices(ClipAnalysis& clip, const JobSettings& settings, const ClipChoices& choices,
                  const std::string& path) {
    const JobSettings clipSettings = clipchoices::settingsFor(settings, choices);
    double aspect = clipSettings.inputAspectRatio;
    if (clipSettings.aspectFromClip) {
        aspect = flaggedDisplayAspect(clip.flags.aspectRatio, clip.width, clip.height);
        if (!(aspect > 0)) {
            throw std::runtime_error(
                path + " has no display aspect flag to take for Input-Aspect-Ratio \"auto\" (" +
                (clip.flags.aspectRatio.empty() ? std::string("no Aspect_Ratio")
                                                : "Aspect_Ratio=" + clip.flags.aspectRatio) +
                "): choose its aspect!");
        }
    }
    CropRect input = clip.detected;
    if (choices.crop) {
        input = *choices.crop;
        try {
            clipchoices::checkInsideFrame(input, clip.width, clip.height);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(path + ": " + error.what());
        }
    } else if (input.width <= 0 || input.height <= 0) {
        // Sampled frames black over half the picture or more from two opposite sides
        // leave nothing to crop to; the ratios of such a crop are not defined.
        const std::string message =
            "No picture found in " + path +
            ": the black borders of its sampled frames cover the whole frame (crop " +
            formatInt(input.width) + " x " + formatInt(input.height) + ")!" +
            // The way out, where the samples show a picture all the same.
            (clip.suggestion ? " (suggested crop " + cropText(clip.suggestion->crop) +
                                   ": tavelkin-preview --accept " + path + " takes it)"
                             : std::string());
        // What there is, for a preview that shows it: the samples and the suggestion,
        // with no figures.
        auto partial = std::make_shared<ClipAnalysis>(clip);
        partial->choices = choices;
        partial->cropChosen = false;
        partial->displayAspect = aspect;
        partial->size = OutputSize{};
        partial->fitted = CropRect{};
        partial->aspectError = 0;
        partial->warnings.clear();
        addSuggestionWarning(*partial);
        throw NoPictureError(message, std::move(partial));
    }

    const geometry::SourceFrame source{clip.width, clip.height, aspect};
    clip.choices = choices;
    clip.cropChosen = choices.crop.has_value();
    clip.displayAspect = aspect;
    if (clipSettings.heightRounding == HeightRounding::Nearest) {
        // The nearest height loses little of the picture: the crop is trimmed only to keep
        // the aspect error within 1 %, and the resize takes the rest.
        clip.size = geometry::computeNearestOutputSize(source, clipSettings.aviWidth, input);
        clip.fitted = geometry::fitCropWithin(source, input, clip.size, 1.0);
    } else {
        clip.size = geometry::computeOutputSize(source, clipSettings.aviWidth, input);
        clip.fitted = geometry::fitCrop(source, input, clip.size);
    }
    clip.aspectError = geometry::aspectError(source, clip.fitted, clip.size);
    clip.warnings.clear();
    // What the script does with the fields may change the size and the crop; its warnings
    // come after those of the crop.
    clip.heightRounding = clipSettings.heightRounding;
    fieldplan::apply(clip, clipSettings.fieldHandling, source, input);
    clip.trimmedShare = geometry::trimmedShare(input, clip.fitted);
    std::vector<std::string> fieldWarnings = std::move(clip.warnings);
    clip.warnings.clear();
    addWarnings(clip, !clipSettings.aspectFromClip,
                fieldplan::resizeWarningHolds(clip.fieldHandling, clip.source.kind),
                choices.aspect.has_value());
    for (std::string& warning : fieldWarnings) clip.warnings.push_back(std::move(warning));
    // The user has chosen: a second opinion on the detection says nothing more.
    if (!clip.cropChosen) addSuggestionWarning(clip);
}

std::string warningLine(const ClipAnalysis& analysis) {
    if (analysis.warnings.empty()) return std::string();
    std::string line = "Warning: " + analysis.warnings.front();
    for (std::size_t i = 1; i < analysis.warnings.size(); ++i) line += "; " + analysis.warnings[i];
    return line;
}
