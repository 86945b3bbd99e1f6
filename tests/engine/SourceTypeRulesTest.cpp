// The rules of the source type on figures made up for them: the class and field order
// from the counts of the flags, and the verdict from the combing of samples and runs
// (clips made with ffmpeg are in SourceTypeTest).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/analysis/SourceType.h"

namespace {

PictureFlagCounts counts(int64_t top, int64_t bottom, int64_t progressive, double film) {
    PictureFlagCounts c;
    c.read = true;
    c.pictures = top + bottom + progressive;
    c.interlacedTop = top;
    c.interlacedBottom = bottom;
    c.filmShare = film;
    return c;
}

TEST(SourceTypeRules, ClassAndFieldOrderFromTheFlags) {
    const struct {
        const char* name;
        PictureFlagCounts counts;
        SourceClass kind;
        FieldOrder order;
    } cases[] = {
        {"film from 95 %", counts(0, 0, 100, 95.0), SourceClass::Film, FieldOrder::None},
        {"hybrid just under", counts(10, 0, 90, 94.9), SourceClass::Hybrid, FieldOrder::Top},
        {"hybrid from 5 %", counts(90, 0, 10, 5.0), SourceClass::Hybrid, FieldOrder::Top},
        {"video under 5 %", counts(0, 96, 4, 4.9), SourceClass::Video, FieldOrder::Bottom},
        {"progressive", counts(0, 0, 50, 0), SourceClass::Progressive, FieldOrder::None},
        {"one interlaced picture makes video", counts(1, 0, 99, 0), SourceClass::Video,
         FieldOrder::Top},
        {"90 % top is top", counts(90, 10, 0, 0), SourceClass::Video, FieldOrder::Top},
        {"under 90 % is mixed", counts(89, 11, 0, 0), SourceClass::Video, FieldOrder::Mixed},
        {"not read", PictureFlagCounts{}, SourceClass::Unknown, FieldOrder::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sourcetype::classOfFlags(c.counts), c.kind) << c.name;
        EXPECT_EQ(sourcetype::fieldOrderOf(c.counts), c.order) << c.name;
    }
}

// Samples 0, 5, 10, ... (step 5, so every sample falls on one phase of a 5-frame cadence)
// and runs of the four frames after samples 4, 8 and 12; `combed` says which frame numbers
// are combed.
SourceType judged(const std::vector<bool>& combedSamples, const std::vector<int>& combedRunFrames,
                  bool runs = true) {
    SourceType type;
    type.counts = counts(100, 0, 0, 0);
    std::vector<int32_t> numbers;
    for (int i = 0; i < 15; ++i) {
        numbers.push_back(5 * (i + 1));
        type.samples.push_back({numbers.back(), combedSamples[i] ? 0.01f : 0.f, combedSamples[i]});
    }
    if (runs) {
        for (const int32_t frame : sourcetype::runFrames(numbers, 1000)) {
            bool combed = false;
            for (const int c : combedRunFrames) combed |= c == frame;
            type.runs.push_back({frame, combed ? 0.01f : 0.f, combed});
        }
    }
    sourcetype::judge(type);
    return type;
}

TEST(SourceTypeRules, TheVerdictOfVideoFlagsFollowsThePictures) {
    const std::vector<bool> none(15, false), all(15, true);
    std::vector<bool> one = none;
    one[6] = true;
    const struct {
        const char* name;
        SourceType type;
        SourceClass kind;
        const char* verdict;
    } cases[] = {
        {"no combing", judged(none, {}), SourceClass::Progressive,
         "interlaced flags, progressive pictures (no combing in 15 of 15)"},
        {"one combed frame is a title over the film", judged(one, {}), SourceClass::Progressive,
         "interlaced flags, progressive pictures (no combing in 14 of 15)"},
        {"combed everywhere", judged(all, {21, 22, 23, 24, 41, 42, 43, 44, 61, 62, 63, 64}),
         SourceClass::Video, "interlaced flags, combed pictures (combing in 15 of 15)"},
        // The samples all fall on a clean phase; the runs show two woven frames in five.
        {"telecine the samples miss", judged(none, {22, 23, 42, 43, 62, 63}), SourceClass::Telecine,
         "video flags, combed in a 2-of-5 pattern"},
        // ... or on a woven one: the run's two combed frames are its first and last.
        {"telecine across the run's ends", judged(all, {24, 44, 64}), SourceClass::Telecine,
         "video flags, combed in a 2-of-5 pattern"},
        {"three combed in a run is no cadence", judged(none, {21, 22, 23, 42, 43}),
         SourceClass::Video, "interlaced flags, combed pictures (combing in 0 of 15)"},
        {"without runs the samples decide", judged(all, {}, false), SourceClass::Video,
         "interlaced flags, combed pictures (combing in 15 of 15)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.type.kind, c.kind) << c.name;
        EXPECT_EQ(c.type.verdict, c.verdict) << c.name;
        EXPECT_EQ(c.type.flagged, SourceClass::Video) << c.name;
    }
}

TEST(SourceTypeRules, RunsFollowThreeSamplesAndStayInsideTheClip) {
    const std::vector<int32_t> samples = {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30};
    // After samples 8, 16 and 24; the frames that are samples are not decoded twice.
    EXPECT_EQ(sourcetype::runFrames(samples, 100), (std::vector<int32_t>{9, 11, 17, 19, 25, 27}));
    EXPECT_EQ(sourcetype::runFrames(samples, 18), (std::vector<int32_t>{9, 11, 17}));
}

}  // namespace
