// Border detection and output geometry, driven through the fake frame source: synthetic
// clips with known bars go in, crops, sizes and ratio errors come out.

#include <cstdio>
#include <string>
#include <vector>

#include "engine_support/EngineTestSupport.h"

namespace {

using enginetest::EngineTest;
using enginetest::letterboxClip;
using enginetest::readFile;

std::string describe(const CropRect& c) {
    return std::to_string(c.left) + "," + std::to_string(c.top) + "," + std::to_string(c.width) +
           "," + std::to_string(c.height);
}

std::string describe(const OutputSize& s) {
    return std::to_string(s.width) + " x " + std::to_string(s.height);
}

// Ratios are compared as text with six decimals, so a change in the sixth decimal fails a test
// without any tolerance having to be chosen.
std::string sixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// Fifteen pixels with only one channel at `value`, in row 0.
std::string brightPixelsInRowZero(int count, int value) {
    std::string lines;
    for (int x = 0; x < count; ++x) {
        // The pixels stand 40 columns apart, so fifteen of them end at x = 560 and fit in a row of
        // 720. Only the last channel is lit, which shows that one bright channel is enough to make
        // a pixel bright.
        lines += "pixel * " + std::to_string(x * 40) + " 0 0 0 " + std::to_string(value) + "\n";
    }
    return lines;
}

using BorderDetection = EngineTest;

// The smallest margin found in any sampled frame decides: the title in frame 5624 alone brings the
// top margin to 0, while the same title in frame 5625 is not seen. Counting stops at the first
// line that is not black, and a row of 720 is black while fewer than 15 pixels have a channel of
// 64 or more.
TEST_F(BorderDetection, FindsTheCropOfSyntheticClips) {
    struct Case {
        const char* name;
        std::string description;
        std::string crop;  // left,top,width,height
    };
    const std::string base = "size 720 576\nlast 44999\n";
    // The expected crops follow one rule: a bar of n > 0 lines counts as n + 1, the offset is
    // rounded down to even, and the size is the frame less both grown margins, also rounded down
    // to even. Bars of 7 and 9 columns become 8 and 10, so the width is 720 - 18 = 702. A bar of
    // 10 rows becomes 11: top 10, height 565 cut to 564. All black gives margins of 361 and 289,
    // hence -2 by -2.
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
    // The step is the last frame divided by 16, rounded down: 44999 gives 2812 and 16 gives 1.
    // With 15 it is 0, so frame 0 is read fifteen times.
    for (const Case c : {Case{44999, 2812}, Case{15, 0}, Case{16, 1}}) {
        std::remove("frames.log");
        const std::string path = clip(
            "clip.d2v", "size 64 48\nlast " + std::to_string(c.lastFrame) + "\nlog frames.log\n");
        engine->openClip(path);
        engine->detectBorders();
        std::string expected = "open clip.d2v\n";
        for (int i = 1; i <= 15; ++i) expected += "frame " + std::to_string(c.step * i) + "\n";
        expected += "close\n";
        EXPECT_EQ(readFile("frames.log"), expected) << "last frame " << c.lastFrame;
    }
}

TEST_F(BorderDetection, AFrameThatCannotBeDecodedIsAnErrorNamingIt) {
    // Frame 5624 is the second sample (2 x 2812), so the error strikes when the clip is open and
    // one frame has already been read.
    const std::string path =
        clip("clip.d2v", std::string(letterboxClip()) + "null 5624\nlog frames.log\n");
    engine->openClip(path);
    try {
        engine->detectBorders();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Frame 5624 of the clip could not be decoded!");
    }
    const std::string log = readFile("frames.log");
    EXPECT_EQ(log.substr(log.size() - 6), "close\n") << "the clip stays open:\n" << log;
}

using OutputGeometry = EngineTest;

// The arithmetic itself is tested on its own (engine_core); here the engine's members
// hand it the clip opened last and the settings.
TEST_F(OutputGeometry, TheEngineUsesTheClipOpenedLastAndTheSettings) {
    changeSettings(16.0 / 9, 640);
    engine->openClip(clip("clip.d2v", letterboxClip()));
    const CropRect detected = engine->detectBorders();
    // Detection has closed the clip by now, so the frame size must outlast it. The ratio is 16/9 x
    // 576/720 x 704/432 = 2.317695; 640 divided by it is 276.1, and the nearest multiple of 16 is
    // 272. Fitting then takes 8 rows off the crop, 4 at the top and 4 at the bottom.
    const OutputSize size = engine->computeOutputSize(detected);
    const CropRect fitted = engine->fitCrop(detected, size);
    EXPECT_EQ(sixDecimals(engine->cropAspect(detected)), "2.317695");
    EXPECT_EQ(describe(size), "640 x 272");
    EXPECT_EQ(describe(fitted), "8,76,704,424");
    EXPECT_EQ(sixDecimals(engine->aspectError(fitted, size)), "0.359294");

    // The same crop in a 4:3 NTSC frame.
    changeSettings(4.0 / 3, 0);
    // The old crop is measured against the new frame: 4/3 x 480/720 x 704/432 = 1.4486. Width 0
    // keeps the crop's own 704, and 704 / 1.4486 = 486 goes to 480.
    engine->openClip(clip("clip.d2v", "size 720 480\nlast 44999\n"));
    EXPECT_EQ(describe(engine->computeOutputSize(detected)), "704 x 480");
    EXPECT_EQ(JobEngine::absoluteValue(-2.5), 2.5);
}

}  // namespace
