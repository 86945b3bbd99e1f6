// Border detection and output geometry, driven through the fake frame source: synthetic
// clips with known bars go in, crops, sizes and ratio errors come out.

#include <cstdio>
#include <string>
#include <vector>

#include "support/EngineTestSupport.h"

namespace {

using enginetest::EngineTest;
using enginetest::letterboxClip;
using enginetest::readFile;

// Gives the figures in the order of the crop column below, so a failed comparison prints both
// crops as text.
std::string describe(const CropRect& c) {
    return std::to_string(c.left) + "," + std::to_string(c.top) + "," + std::to_string(c.width) +
           "," + std::to_string(c.height);
}

// Fifteen pixels with only one channel at `value`, in row 0.
std::string brightPixelsInRowZero(int count, int value) {
    // The pixels stand 40 apart, so 15 of them end at x = 560, inside a row of 720. Two channels
    // stay 0 and the last gets the value, which tests that one channel is enough to make a pixel
    // bright.
    std::string lines;
    for (int x = 0; x < count; ++x) {
        lines += "pixel * " + std::to_string(x * 40) + " 0 0 0 " + std::to_string(value) + "\n";
    }
    return lines;
}

using BorderDetection = EngineTest;

TEST_F(BorderDetection, FindsTheCropOfSyntheticClips) {
    struct Case {
        const char* name;
        std::string description;
        std::string crop;  // left,top,width,height
    };
    const std::string base = "size 720 576\nlast 44999\n";
    // A margin above 0 grows by one, then position and size go down to even figures. Side bars of
    // 7 and 9 give margins of 8 and 10, so the width is 720 - 18 = 702. A top bar of 10 gives 11:
    // the top becomes 10 and the height 565 becomes 564. In the black clip the margins are 361 and
    // 289 on both sides, hence the size of -2 by -2.
    const Case cases[] = {
        {"letterbox and pillarbox bars, margins grow by one", letterboxClip(), "8,72,704,432"},
        {"uneven pillarbox, width from the odd margins", base + "bars * 0 0 7 9\n", "8,0,702,576"},
        {"no bars", base, "0,0,720,576"},
        {"no bars, odd width made even", "size 719 576\nlast 44999\n", "0,0,718,576"},
        {"a bar of one line removes two", base + "bars * 1 0 0 0\n", "0,2,720,574"},
        {"one sampled frame with a title over the top bar",
         std::string(letterboxClip()) + "rect 5624 7 0 706 71 200\n", "8,0,704,504"},
        {"a bright frame that is not sampled changes nothing",
         std::string(letterboxClip()) + "rect 5625 7 0 706 71 200\n", "8,72,704,432"},
        {"a black line behind a bright one is not counted",
         base + "rect * 0 0 720 10 0\nrect * 0 11 720 10 0\n", "0,10,720,564"},
        {"channels at 63 are dark", base + "bars * 10 0 0 0\nrect * 0 0 720 1 63\n",
         "0,10,720,564"},
        {"a channel at 64 is bright", base + "bars * 10 0 0 0\nrect * 0 0 720 1 64\n",
         "0,0,720,576"},
        {"14 bright pixels of one channel leave a row of 720 black",
         base + "bars * 10 0 0 0\n" + brightPixelsInRowZero(14, 64), "0,10,720,564"},
        {"15 bright pixels make it a picture row",
         base + "bars * 10 0 0 0\n" + brightPixelsInRowZero(15, 64), "0,0,720,576"},
        {"15 pixels at 63 stay dark", base + "bars * 10 0 0 0\n" + brightPixelsInRowZero(15, 63),
         "0,10,720,564"},
        {"all black: margins meet past the centre", base + "fill * 0\n", "360,288,-2,-2"},
    };
    for (const Case& c : cases) {
        const std::string path = clip("clip.d2v", c.description);
        engine->openClip(path);
        EXPECT_EQ(describe(engine->detectBorders()), c.crop) << c.name;
    }
}

TEST_F(BorderDetection, SamplesFifteenFramesAndClosesTheClip) {
    struct Case {
        int lastFrame;
        int step;
    };
    // The step is the last frame number divided by 16, rounded down: 44999 gives 2812, 16 gives 1.
    // With 15 it is 0, so frame 0 is read fifteen times.
    for (const Case c : {Case{44999, 2812}, Case{15, 0}, Case{16, 1}}) {
        // The log of the previous case has to go, because the comparison below covers the whole
        // file.
        std::remove("frames.log");
        const std::string path = clip(
            "clip.d2v", "size 64 48\nlast " + std::to_string(c.lastFrame) + "\nlog frames.log\n");
        engine->openClip(path);
        engine->detectBorders();
        std::string expected = "open clip.d2v\n";
        // Counting starts at 1, so with a step above 0 the first frame of the clip is not sampled.
        // The last sample, 15 * 2812 = 42180, stays below 44999.
        for (int i = 1; i <= 15; ++i) expected += "frame " + std::to_string(c.step * i) + "\n";
        // Nothing in this test closes the clip, so this line has to come from detectBorders()
        // itself.
        expected += "close\n";
        EXPECT_EQ(readFile("frames.log"), expected) << "last frame " << c.lastFrame;
    }
}

TEST_F(BorderDetection, AFrameThatCannotBeDecodedIsAnErrorNamingIt) {
    // Frame 5624 is the second sample (2 * 2812), so the failure comes after one good frame, in
    // the middle of the scan.
    const std::string path =
        clip("clip.d2v", std::string(letterboxClip()) + "null 5624\nlog frames.log\n");
    engine->openClip(path);
    try {
        engine->detectBorders();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Frame 5624 of the clip could not be decoded! (frame 5624 cannot "
                     "be decoded)");
    }
    // The last six bytes are the word and its line end. The log has at least the opening line by
    // now, so the subtraction can't go below zero.
    const std::string log = readFile("frames.log");
    EXPECT_EQ(log.substr(log.size() - 6), "close\n") << "the clip stays open:\n" << log;
}

using OutputGeometry = EngineTest;

// The arithmetic itself is tested on its own (GeometryTest.cpp); the engine's members hand
// it the clip opened last and the settings.
TEST_F(OutputGeometry, TheEngineUsesTheClipOpenedLastAndTheSettings) {
    const CropRect crop{8, 72, 704, 432};
    const OutputSize size{640, 272};
    // Frame height, aspect and width setting all differ between the two rows, so a value held over
    // from the first clip would show in the second.
    const struct {
        std::string clip;
        geometry::SourceFrame source;
        int32_t aviWidth;
    } cases[] = {{letterboxClip(), {720, 576, 16.0 / 9}, 640},
                 {"size 720 480\nlast 44999\n", {720, 480, 4.0 / 3}, 0}};
    for (const auto& c : cases) {
        changeSettings(c.source.displayAspect, c.aviWidth);
        engine->openClip(clip("clip.d2v", c.clip));
        const std::string name = describe(CropRect{0, 0, c.source.width, c.source.height});
        // Exact comparison of the results is fine here: both sides should run the same arithmetic
        // on the same inputs, so not even the last bit may differ.
        EXPECT_EQ(engine->cropAspect(crop), geometry::cropAspect(c.source, crop)) << name;
        EXPECT_EQ(engine->computeOutputSize(crop),
                  geometry::computeOutputSize(c.source, c.aviWidth, crop))
            << name;
        EXPECT_EQ(engine->fitCrop(crop, size), geometry::fitCrop(c.source, crop, size)) << name;
        EXPECT_EQ(engine->aspectError(crop, size), geometry::aspectError(c.source, crop, size))
            << name;
    }
    EXPECT_EQ(JobEngine::absoluteValue(-2.5), 2.5);
}

}  // namespace
