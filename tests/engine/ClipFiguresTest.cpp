// The shared clip analysis through the fake frame source: the samples and their bars
// come from the one border scan, the settings that cannot make sense are refused, and
// the warnings about bars keep quiet on clean clips.

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "engine/ClipAnalysis.h"
#include "support/EngineTestSupport.h"
#include "support/Errors.h"

namespace {

using enginetest::EngineTest;
using enginetest::letterboxClip;
using enginetest::readFile;
using testsupport::errorOf;

using ClipAnalysisTest = EngineTest;

TEST_F(ClipAnalysisTest, SamplesComeFromTheOneScanAndEachFrameIsDecodedOnce) {
    // A title over the top bar in one sampled frame only.
    const std::string path = clip("clip.d2v",
                                  "size 64 48\nlast 175\nbars * 6 6 2 2\n"
                                  "rect 30 2 0 60 6 200\nlog frames.log\n");
    const ClipAnalysis clip = analyseClip(*engine, path, true);
    std::string expectedLog = "open clip.d2v\n";
    ASSERT_EQ(clip.samples.size(), 15u);
    for (int i = 0; i < 15; ++i) {
        const SampledFrame& sample = clip.samples[static_cast<std::size_t>(i)];
        const int number = 10 * (i + 1);
        expectedLog += "frame " + std::to_string(number) + "\n";
        EXPECT_EQ(sample.number, number);
        const int top = number == 30 ? 0 : 6;
        EXPECT_EQ(sample.bars.top, top) << "frame " << number;
        EXPECT_EQ(sample.bars.bottom, 6) << "frame " << number;
        EXPECT_EQ(sample.bars.left, 2) << "frame " << number;
        EXPECT_EQ(sample.bars.right, 2) << "frame " << number;
        ASSERT_EQ(sample.rgb.size(), 64u * 48 * 3);
        // Row 10 is picture (grey), row 1 is bar: black, or the title in frame 30.
        EXPECT_EQ(sample.rgb[(10 * 64 + 32) * 3], 128) << "frame " << number;
        EXPECT_EQ(sample.rgb[(1 * 64 + 32) * 3], number == 30 ? 200 : 0) << "frame " << number;
    }
    EXPECT_EQ(readFile("frames.log"), expectedLog + "close\n");
    engine->openClip(path);
    EXPECT_EQ(engine->detectBorders(), clip.detected);
    EXPECT_EQ(clip.width, 64);
    EXPECT_EQ(clip.height, 48);
    EXPECT_EQ(clip.frames, 176);

    // Without pictures kept the samples carry only their figures, and the crop, size and
    // report stay those of the clip report.
    const ClipAnalysis figures = analyseClip(*engine, path);
    EXPECT_TRUE(figures.samples.front().rgb.empty());
    EXPECT_EQ(figures.fitted, clip.fitted);
    EXPECT_EQ(engine->clipReport(figures), engine->clipReport(path));
}

// The dialog keeps each clip's analysis and shows its figures later, after other clips
// were opened: the file size must be that of the clip shown.
TEST_F(ClipAnalysisTest, TheReportOfAnAnalysisIsThatClipsEvenAfterAnotherWasOpened) {
    const std::string shortClip = clip("short.d2v", "size 64 48\nlast 1499\n");
    const std::string longClip = clip("long.d2v", "size 64 48\nlast 2999\n");
    const ClipAnalysis analysis = analyseClip(*engine, shortClip);
    const std::vector<std::string> before = engine->clipReport(analysis);
    analyseClip(*engine, longClip);
    EXPECT_EQ(engine->clipReport(analysis), before);
    EXPECT_EQ(engine->clipReport(analysis), engine->clipReport(shortClip));
}

// A library with getRGBFrames gets the 15 samples in one call when their pictures are
// kept, a few a call into the shared block when not; one without it (a user's own) one
// call per frame. The analysis, its failures and the frames asked for are the same.
TEST_F(ClipAnalysisTest, TheSamplesInOneCallOrOneByOneGiveTheSameAnalysis) {
    JobEngine single(notifier, FAKE_DGDECODE_SINGLE);
    single.setSettings(engine->getSettings());
    const struct {
        const char* name;
        std::string description;
    } cases[] = {
        {"letterbox", std::string(letterboxClip())},
        {"a title over the top bar in one sample",
         "size 64 48\nlast 175\nbars * 6 6 2 2\n"
         "rect 30 2 0 60 6 200\n"},
        {"pictures differing pixel by pixel",
         "size 33 17\nlast 40\npixel 2 5 6 1 2 3\n"
         "pixel 20 32 16 250 0 9\nbars 10-30 3 0 1 0\n"},
        {"a sample that cannot be decoded", "size 64 48\nlast 175\nnull 90\n"},
        {"the first sample cannot be decoded", "size 64 48\nlast 175\nnull 10\n"},
        {"a clip of one frame", "size 64 48\nlast 0\nbars * 4 4 0 0\n"},
    };
    for (const auto& c : cases)
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (keep ? ", pictures kept" : ""));
            const std::string path = clip("clip.d2v", c.description + "log frames.log\n");
            ClipAnalysis results[2];
            std::string errors[2], logs[2];
            JobEngine* engines[2] = {engine.get(), &single};
            for (int e = 0; e < 2; ++e) {
                errors[e] = errorOf([&] { results[e] = analyseClip(*engines[e], path, keep); });
                logs[e] = readFile("frames.log");
                enginetest::fs::remove("frames.log");
            }
            EXPECT_EQ(errors[0], errors[1]);
            EXPECT_EQ(logs[0], logs[1]);
            EXPECT_EQ(results[0].detected, results[1].detected);
            EXPECT_EQ(results[0].fitted, results[1].fitted);
            EXPECT_EQ(results[0].size, results[1].size);
            EXPECT_EQ(results[0].warnings, results[1].warnings);
            ASSERT_EQ(results[0].samples.size(), results[1].samples.size());
            for (std::size_t i = 0; i < results[0].samples.size(); ++i) {
                const SampledFrame &a = results[0].samples[i], &b = results[1].samples[i];
                EXPECT_EQ(a.number, b.number);
                EXPECT_EQ(std::make_tuple(a.bars.top, a.bars.bottom, a.bars.left, a.bars.right),
                          std::make_tuple(b.bars.top, b.bars.bottom, b.bars.left, b.bars.right))
                    << "frame " << a.number;
                EXPECT_TRUE(a.rgb == b.rgb) << "frame " << a.number;
            }
        }
    single.closeWithoutSaving();
}

// The dialog gives the pictures of the clip it showed back for the next selection's
// pictures: decoded into, whatever they held and whatever their size, they are the
// pictures a fresh frame source gives.
TEST_F(ClipAnalysisTest, PicturesGivenBackAreDecodedIntoAsFreshOnes) {
    const std::string bright = clip("bright.d2v", "size 64 48\nlast 175\nrect * 0 0 64 48 255\n");
    const std::string same = clip("same.d2v", std::string(letterboxClip()));
    const std::string small = clip("small.d2v",
                                   "size 33 17\nlast 40\npixel 2 5 6 1 2 3\n"
                                   "pixel 20 32 16 250 0 9\nbars 10-30 3 0 1 0\n");
    const std::string large = clip("large.d2v", "size 96 64\nlast 175\nbars * 8 8 4 4\n");
    JobEngine fresh(notifier, FAKE_DGDECODE);
    fresh.setSettings(engine->getSettings());
    for (const std::string& next : {same, small, large}) {
        SCOPED_TRACE(next);
        ClipAnalysis shown = analyseClip(*engine, bright, true);
        for (SampledFrame& sample : shown.samples)
            engine->frameSource().reusePicture(std::move(sample.rgb));
        const ClipAnalysis reused = analyseClip(*engine, next, true);
        const ClipAnalysis expected = analyseClip(fresh, next, true);
        ASSERT_EQ(reused.samples.size(), expected.samples.size());
        for (std::size_t i = 0; i < reused.samples.size(); ++i) {
            EXPECT_TRUE(reused.samples[i].rgb == expected.samples[i].rgb)
                << "frame " << reused.samples[i].number;
        }
        EXPECT_EQ(reused.detected, expected.detected);
    }
    fresh.closeWithoutSaving();
}

TEST_F(ClipAnalysisTest, AspectRatiosAreTakenAsNumbersOrRatios) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"16:9", 16.0 / 9},   {"4:3", 4.0 / 3}, {"2.35:1", 2.35}, {" 1.85 ", 1.85}, {"1.5", 1.5},
        {"16 : 9", 16.0 / 9}, {"abc", 0},       {"0", 0},         {"-1.5", 0},      {"16:0", 0},
        {"16:", 0},           {":9", 0},        {"", 0},          {"inf", 0},       {"nan", 0},
        {"1.85x", 0},         {"16:9:1", 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(parseAspectRatio(c.text), c.value) << "'" << c.text << "'";
    }
}

TEST_F(ClipAnalysisTest, SettingsThatCannotMakeSenseAreRefusedBeforeTheClipIsOpened) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double aspect;
        int32_t width;
        double quality;
        const char* message;
    } cases[] = {
        {0, 0, 0.25,
         "The input aspect ratio 0.000000 is not a positive number: enter a ratio such as 16:9 "
         "or 1.85!"},
        {nan, 0, 0.25,
         "The input aspect ratio nan is not a positive number: enter a ratio such as 16:9 or "
         "1.85!"},
        {inf, 0, 0.25,
         "The input aspect ratio inf is not a positive number: enter a ratio such as 16:9 or "
         "1.85!"},
        {16.0 / 9, 0, 0, "The quality 0.000000 bits/(pixel*frame) is not a positive number!"},
        {16.0 / 9, 0, -0.25, "The quality -0.250000 bits/(pixel*frame) is not a positive number!"},
        {16.0 / 9, 0, nan, "The quality nan bits/(pixel*frame) is not a positive number!"},
        {16.0 / 9, -16, 0.25, "The output width -16 is not a positive number of pixels!"},
        // Positive, but config.ini would give back another setting or none.
        {4e-7, 0, 0.25,
         "The input aspect ratio 4e-07 cannot be saved in config.ini (it would be written back "
         "as 0.000000): enter a ratio such as 16:9 or 1.85!"},
        {1e39, 0, 0.25,
         "The input aspect ratio 1e+39 cannot be saved in config.ini (it would be written back "
         "as inf): enter a ratio such as 16:9 or 1.85!"},
        {16.0 / 9, 0, 1e-7,
         "The quality 1e-07 bits/(pixel*frame) cannot be saved in config.ini (it would be "
         "written back as 0.000000)!"},
        {16.0 / 9, 0, 6e-7,
         "The quality 6e-07 bits/(pixel*frame) cannot be saved in config.ini (it would be "
         "written back as 0.000001)!"},
        {16.0 / 9, 8193, 0.25,
         "The output width 8193 is wider than a video can be (at most 8192 pixels)!"},
    };
    const std::string path = clip("clip.d2v", std::string(letterboxClip()) + "log frames.log\n");
    for (const auto& c : cases) {
        changeSettings(c.aspect, c.width, c.quality);
        EXPECT_EQ(errorOf([&] { checkSettings(engine->getSettings()); }), c.message);
        EXPECT_EQ(errorOf([&] { analyseClip(*engine, path); }), c.message);
        EXPECT_EQ(errorOf([&] { engine->processFiles({path}); }), c.message);
    }
    EXPECT_EQ(readFile("frames.log"), "") << "the clip was opened";
    EXPECT_FALSE(enginetest::fs::exists("clip.avs"));
    EXPECT_FALSE(enginetest::fs::exists(jobList()));

    // Ending the engine keeps the config.ini that held sensible settings.
    const std::string before = readFile("config.ini");
    engine->close();
    EXPECT_EQ(readFile("config.ini"), before);

    // The ordinary settings pass; an "original" width is 0.
    changeSettings(16.0 / 9, 0, 0.25);
    EXPECT_EQ(errorOf([&] { checkSettings(engine->getSettings()); }), "(nothing thrown)");
    // Values that come back rounded in their sixth decimal only, as they always have.
    changeSettings(0.123456789, 8192, 0.0001234);
    EXPECT_EQ(errorOf([&] { checkSettings(engine->getSettings()); }), "(nothing thrown)");
}

// The bar warnings on synthetic bars, one case per rule and its limits; the realistic
// clips of every warning class are in the preview's tests.
TEST_F(ClipAnalysisTest, BarWarningsNeedAStrongDifference) {
    const std::string pal = "size 720 576\nlast 1599\n";
    const struct {
        const char* name;
        std::string description;
        std::vector<std::string> warnings;
    } cases[] = {
        {"clean letterbox", pal + "bars * 72 72 0 0\n", {}},
        {"clean pillarbox", pal + "bars * 0 0 90 90\n", {}},
        {"no bars", pal, {}},
        {"black frames (a fade) among the samples", pal + "bars * 72 72 0 0\nfill 100-500 0\n", {}},
        {"a few lines of difference", pal + "bars * 72 90 0 0\n", {}},
        {"top and bottom differ",
         pal + "bars * 20 72 0 0\n",
         {"the top and bottom bars differ (20 and 72 black lines): a logo or subtitles in a bar, "
          "or a dark scene, may decide the crop"}},
        {"left and right differ",
         pal + "bars * 0 0 90 40\n",
         {"the left and right bars differ (90 and 40 black columns)"}},
        {"the bottom bar changes in a few samples",
         pal + "bars * 72 72 0 0\nrect 100-400 100 530 520 20 200\n",
         {"the top and bottom bars differ (72 and 26 black lines): a logo or subtitles in a bar, "
          "or a dark scene, may decide the crop",
          "the bottom bar changes between samples (26 black lines at the least, 72 in most "
          "samples): the crop keeps the smallest",
          "suggested crop 0,72,720,430 (subtitles or a logo in the bottom bar in some samples)"}},
        {"a small picture in the middle",
         pal + "bars * 168 168 200 200\n",
         {"the crop removes 82 % of the picture"}},
    };
    for (const auto& c : cases) {
        const ClipAnalysis clip = analyseClip(*engine, this->clip("clip.d2v", c.description));
        EXPECT_EQ(clip.warnings, c.warnings) << c.name;
        EXPECT_EQ(warningLine(clip).empty(), c.warnings.empty()) << c.name;
    }
}

TEST_F(ClipAnalysisTest, TheWarningLineJoinsTheWarnings) {
    ClipAnalysis clip;
    EXPECT_EQ(warningLine(clip), "");
    clip.warnings = {"first", "second"};
    EXPECT_EQ(warningLine(clip), "Warning: first; second");
}

}  // namespace

namespace {

// "Use this sample's bars" rounds one sample's bars as the detection rounds the smallest
// bars of all: where every sample has the same bars, the two crops are the same.
TEST_F(ClipAnalysisTest, OneSamplesBarsGiveTheCropTheDetectionGives) {
    const char* const cases[] = {
        "size 720 576\nlast 99\nbars * 71 71 7 7\n", "size 720 576\nlast 99\nbars * 72 72 0 0\n",
        "size 720 576\nlast 99\nbars * 0 0 89 89\n", "size 720 480\nlast 99\nbars * 3 60 1 0\n",
        "size 33 17\nlast 40\nbars * 3 0 1 0\n",     "size 64 48\nlast 99\n",
    };
    for (const char* description : cases) {
        const ClipAnalysis clip = analyseClip(*engine, this->clip("clip.d2v", description));
        EXPECT_EQ(cropOfBars(clip.samples.front().bars, clip.width, clip.height), clip.detected)
            << description;
    }
}

}  // namespace
