#include "engine/analysis/SourceType.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "d2v/D2vProject.h"
#include "d2v/FrameMap.h"
#include "engine/core/Format.h"
#include "platform/AtomicFile.h"

namespace sourcetype {

namespace {

// Film from at least this share of the pictures on, video up to the lower one; between
// them the clip mixes the two.
constexpr double filmFrom = 95.0;
constexpr double hybridFrom = 5.0;
// The majority order of the interlaced pictures counts as the clip's from this share on.
constexpr double orderFrom = 0.9;

// A pixel is combed when the lines of the other field around it differ from it by this
// much more than twice what the lines of its own field do (levels of the green channel,
// doubled by the sums below). Woven fields of a moving picture differ by tens of levels; noise and
// the edges of a progressive picture, which differ alike from both, stay below it.
constexpr int combThreshold = 48;
// A frame is combed when this share of its pixels is: on the test clips a slow pan combs
// 0.4 to 2.5 % of the frame, a progressive frame at most 0.04 %; the threshold sits
// between them with a factor of five to spare on each side.
constexpr float combedFrom = 0.002f;

// Samples followed by a run, and the frames of each run after its sample.
constexpr int runSamples[] = {3, 7, 11};
constexpr int32_t runLength = 4;

int64_t framesWith(const d2v::LineTable& lines, d2v::FieldOperation operation) {
    try {
        return static_cast<int64_t>(d2v::FrameMap(lines, operation).frameCount());
    } catch (const d2v::FormatError&) {
        return 0;
    }
}

// The share of consecutive pictures in the 3:2 cadence, counted as the indexer's trailer
// counts it.
double filmShareOf(const d2v::LineTable& lines) {
    d2v::FilmShare share;
    for (size_t l = 0; l < lines.size(); ++l) {
        const bool progressiveSequence = lines.lines[l].info & d2v::kInfoProgressiveSequence;
        for (size_t p = lines.firstFlag(l), end = lines.endFlag(l); p < end; ++p)
            share.add(lines.flags[p], progressiveSequence);
    }
    return share.percent();
}

std::string percentText(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", share);
    return text;
}

// Whether the runs show hard telecine: at least one run whose five frames hold exactly
// two combed frames side by side (the two frames that weave fields of two pictures), and
// none with more combed frames than a cadence gives. Runs without motion show nothing.
bool telecinePattern(const SourceType& type) {
    // A frame's combing by its number, from the samples or the runs (a short clip's runs
    // reach the next samples, which are not decoded twice).
    const auto combingOf = [&type](int32_t number) -> const FrameCombing* {
        for (const auto* list : {&type.samples, &type.runs}) {
            for (const FrameCombing& frame : *list) {
                if (frame.number == number) return &frame;
            }
        }
        return nullptr;
    };
    bool shown = false;
    for (const int index : runSamples) {
        if (index >= static_cast<int>(type.samples.size())) continue;
        std::vector<bool> combed;
        for (int32_t k = 0; k <= runLength; ++k) {
            const FrameCombing* frame = combingOf(type.samples[index].number + k);
            if (!frame) break;
            combed.push_back(frame->combed);
        }
        if (combed.size() < static_cast<size_t>(runLength) + 1) continue;
        const auto count = std::count(combed.begin(), combed.end(), true);
        if (count > 2) return false;
        if (count != 2) continue;
        // Side by side within the cadence: the run may start between the two.
        if (combed.front() && combed.back()) shown = true;
        for (size_t i = 0; i + 1 < combed.size(); ++i) {
            if (combed[i] && combed[i + 1]) shown = true;
        }
    }
    return shown;
}

}  // namespace

PictureFlagCounts countPictureFlags(const std::string& path) {
    PictureFlagCounts counts;
    std::string text, error;
    if (platform::readWholeFile(path, text, error) != platform::ReadOutcome::Read) return counts;
    d2v::PackedProject project;
    try {
        project = d2v::readProject(text);
    } catch (const d2v::FormatError&) {
        return counts;
    }
    const d2v::LineTable& lines = project.lines;
    counts.read = true;
    counts.pictures = static_cast<int64_t>(lines.flags.size());
    for (size_t l = 0; l < lines.size(); ++l) {
        const bool progressiveSequence = lines.lines[l].info & d2v::kInfoProgressiveSequence;
        for (size_t p = lines.firstFlag(l), end = lines.endFlag(l); p < end; ++p) {
            const uint8_t flag = lines.flags[p];
            if (flag & d2v::kFlagRepeatFirstField) ++counts.repeatFirstField;
            if (progressiveSequence || (flag & d2v::kFlagProgressive)) continue;
            if (flag & d2v::kFlagTopFieldFirst)
                ++counts.interlacedTop;
            else
                ++counts.interlacedBottom;
        }
    }
    counts.filmShare = filmShareOf(lines);
    counts.fieldOperation = static_cast<int>(project.settings.fieldOperation);
    counts.framesHonoured = framesWith(lines, d2v::FieldOperation::HonourPulldown);
    counts.framesForced = framesWith(lines, d2v::FieldOperation::ForceFilm);
    counts.framesIgnored = framesWith(lines, d2v::FieldOperation::IgnorePulldown);
    counts.rateNumerator = project.settings.frameRateNumerator;
    counts.rateDenominator = project.settings.frameRateDenominator;
    return counts;
}

SourceClass classOfFlags(const PictureFlagCounts& counts) {
    if (!counts.read || counts.pictures == 0) return SourceClass::Unknown;
    if (counts.filmShare >= filmFrom) return SourceClass::Film;
    if (counts.filmShare >= hybridFrom) return SourceClass::Hybrid;
    if (counts.interlacedTop + counts.interlacedBottom > 0) return SourceClass::Video;
    return SourceClass::Progressive;
}

FieldOrder fieldOrderOf(const PictureFlagCounts& counts) {
    const int64_t interlaced = counts.interlacedTop + counts.interlacedBottom;
    if (interlaced == 0) return FieldOrder::None;
    const int64_t majority = std::max(counts.interlacedTop, counts.interlacedBottom);
    if (static_cast<double>(majority) < orderFrom * static_cast<double>(interlaced))
        return FieldOrder::Mixed;
    return counts.interlacedTop >= counts.interlacedBottom ? FieldOrder::Top : FieldOrder::Bottom;
}

bool runsNeeded(SourceClass flagged) {
    return flagged == SourceClass::Video;
}

std::vector<int32_t> runFrames(const std::vector<int32_t>& samples, int32_t lastFrame) {
    std::vector<int32_t> frames;
    for (const int index : runSamples) {
        if (index >= static_cast<int>(samples.size())) continue;
        for (int32_t k = 1; k <= runLength; ++k) {
            const int32_t frame = samples[index] + k;
            // A clip too short for the run ends it; a sample further on is not measured twice.
            if (frame > lastFrame) break;
            if (std::find(samples.begin(), samples.end(), frame) != samples.end()) continue;
            if (std::find(frames.begin(), frames.end(), frame) != frames.end()) continue;
            frames.push_back(frame);
        }
    }
    return frames;
}

FrameCombing measureCombing(int32_t number, const unsigned char* rgb, int32_t width,
                            int32_t height) {
    FrameCombing result;
    result.number = number;
    if (width <= 0 || height < 5) return result;
    // The green channel stands for the luma (it carries most of it), and every other line is
    // measured: woven fields comb every line of a moving area, so half the lines find it as
    // all of them do.
    const size_t stride = static_cast<size_t>(width) * 3;
    int64_t combed = 0, measured = 0;
    for (int32_t y = 2; y + 2 < height; y += 2) {
        const unsigned char* here = rgb + static_cast<size_t>(y) * stride + 1;
        const unsigned char* above = here - stride;
        const unsigned char* below = here + stride;
        const unsigned char* above2 = above - stride;
        const unsigned char* below2 = below + stride;
        for (size_t x = 0; x < stride; x += 3) {
            const int centre = 2 * here[x];
            // The other field's lines next to this one, and this field's lines two away.
            const int across = std::abs(centre - above[x] - below[x]);
            const int within = std::abs(centre - above2[x] - below2[x]);
            combed += across > 2 * within + combThreshold;
        }
        measured += width;
    }
    result.share = static_cast<float>(combed) / static_cast<float>(measured);
    result.combed = result.share >= combedFrom;
    return result;
}

void judge(SourceType& type) {
    const PictureFlagCounts& counts = type.counts;
    type.flagged = classOfFlags(counts);
    type.order = fieldOrderOf(counts);
    type.kind = type.flagged;
    const auto combedSamples =
        std::count_if(type.samples.begin(), type.samples.end(),
                      [](const FrameCombing& frame) { return frame.combed; });
    const auto combedRuns = std::count_if(type.runs.begin(), type.runs.end(),
                                          [](const FrameCombing& frame) { return frame.combed; });
    const std::string sampleCount = formatInt(static_cast<int32_t>(type.samples.size()));
    switch (type.flagged) {
        case SourceClass::Unknown:
            type.verdict = "no flags read";
            break;
        case SourceClass::Film:
            type.verdict = "film flags";
            break;
        case SourceClass::Hybrid:
            type.verdict = "film flags on " + percentText(counts.filmShare) + " % of the pictures";
            break;
        case SourceClass::Progressive:
            type.verdict = "progressive flags";
            break;
        case SourceClass::Video:
        case SourceClass::Telecine:
            if (telecinePattern(type)) {
                type.kind = SourceClass::Telecine;
                type.verdict = "video flags, combed in a 2-of-5 pattern";
            } else if (!type.samples.empty() && combedSamples + combedRuns <= 1) {
                // A single combed frame is a title or a cross-fade laid over the film.
                type.kind = SourceClass::Progressive;
                type.verdict =
                    "interlaced flags, progressive pictures (no combing in " +
                    formatInt(static_cast<int32_t>(type.samples.size() - combedSamples)) + " of " +
                    sampleCount + ")";
            } else if (type.samples.empty()) {
                type.verdict = "interlaced flags";
            } else {
                type.verdict = "interlaced flags, combed pictures (combing in " +
                               formatInt(static_cast<int32_t>(combedSamples)) + " of " +
                               sampleCount + ")";
            }
            break;
    }
}

const char* className(SourceClass kind) {
    switch (kind) {
        case SourceClass::Film:
            return "film";
        case SourceClass::Hybrid:
            return "hybrid";
        case SourceClass::Video:
            return "video";
        case SourceClass::Progressive:
            return "progressive";
        case SourceClass::Telecine:
            return "telecine";
        case SourceClass::Unknown:
            break;
    }
    return "unknown";
}

const char* orderName(FieldOrder order) {
    switch (order) {
        case FieldOrder::Top:
            return "top field first";
        case FieldOrder::Bottom:
            return "bottom field first";
        case FieldOrder::Mixed:
            return "mixed field order";
        case FieldOrder::None:
            break;
    }
    return "progressive";
}

std::string rateText(int32_t numerator, int32_t denominator) {
    if (numerator <= 0 || denominator <= 0) return "?";
    if (numerator % denominator == 0) return formatInt(numerator / denominator);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(numerator) / denominator);
    std::string rate = text;
    while (rate.back() == '0') rate.pop_back();
    return rate;
}

}  // namespace sourcetype
