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

std::string sixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// Fifteen pixels with only one channel at `value`, in row 0.
std::string brightPixelsInRowZero(int count, int value) {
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

TEST_F(OutputGeometry, SizesAndFitsTheDetectedCrop) {
    struct Case {
        const char* name;
        std::string description;
        double aspect;
        int32_t aviWidth;
        std::string detected, ratio, size, fitted, error;
    };
    const std::string pal = "size 720 576\nlast 44999\n";
    const Case cases[] = {
        {"letterbox 16:9", letterboxClip(), 16.0 / 9, 0, "8,72,704,432", "2.317695", "704 x 288",
         "8,84,704,408", "0.390626"},
        {"letterbox 16:9 at width 640", letterboxClip(), 16.0 / 9, 640, "8,72,704,432", "2.317695",
         "640 x 272", "8,76,704,424", "0.359294"},
        {"pillarbox 4:3", pal + "bars * 0 0 7 9\n", 4.0 / 3, 0, "8,0,702,576", "1.300000",
         "704 x 528", "8,8,702,560", "0.284898"},
        {"wide pillarbox 16:9", pal + "bars * 0 0 89 89\n", 16.0 / 9, 0, "90,0,540,576", "1.333333",
         "544 x 400", "90,6,540,564", "0.124997"},
        {"4:3 without bars: the fourth step is refused", pal, 4.0 / 3, 0, "0,0,720,576", "1.333333",
         "720 x 528", "0,6,720,564", "-0.142049"},
        {"ratio met exactly: height accepted, crop kept", pal, 1.25, 0, "0,0,720,576", "1.250000",
         "720 x 576", "0,0,720,576", "0.000000"},
        {"NTSC 4:3: output taller than the source", "size 720 480\nlast 44999\n", 4.0 / 3, 0,
         "0,0,720,480", "1.333333", "720 x 528", "0,6,720,468", "0.284094"},
        {"crop width 700 rounds up", pal + "bars * 0 0 9 9\n", 4.0 / 3, 0, "10,0,700,576",
         "1.296296", "704 x 528", "10,8,700,560", "0.000003"},
        {"width 650 used unchanged", letterboxClip(), 16.0 / 9, 650, "8,72,704,432", "2.317695",
         "650 x 272", "8,78,704,420", "-0.242897"},
        {"output height 0: nothing is fitted", letterboxClip(), 16.0 / 9, 16, "8,72,704,432",
         "2.317695", "16 x 0", "8,72,704,432", "-inf"},
    };
    for (const Case& c : cases) {
        changeSettings(c.aspect, c.aviWidth);
        engine->openClip(clip("clip.d2v", c.description));
        const CropRect detected = engine->detectBorders();
        const OutputSize size = engine->computeOutputSize(detected);
        const CropRect fitted = engine->fitCrop(detected, size);
        EXPECT_EQ(describe(detected), c.detected) << c.name;
        EXPECT_EQ(sixDecimals(engine->cropAspect(detected)), c.ratio) << c.name;
        EXPECT_EQ(describe(size), c.size) << c.name;
        EXPECT_EQ(describe(fitted), c.fitted) << c.name;
        EXPECT_EQ(sixDecimals(engine->aspectError(fitted, size)), c.error) << c.name;
    }
}

TEST_F(OutputGeometry, WidthRoundsToSixteenFromARemainderOfTwelve) {
    engine->openClip(clip("clip.d2v", "size 720 576\nlast 44999\n"));
    changeSettings(4.0 / 3, 0);
    const struct {
        int32_t cropWidth, outputWidth;
    } cases[] = {{700, 704}, {699, 688}, {704, 704}, {716, 720}, {715, 704}};
    for (const auto& c : cases) {
        const CropRect crop{0, 0, c.cropWidth, 576};
        EXPECT_EQ(engine->computeOutputSize(crop).width, c.outputWidth)
            << "crop width " << c.cropWidth;
        EXPECT_EQ(engine->computeOutputSize(crop).height % 16, 0) << "crop width " << c.cropWidth;
    }
}

TEST_F(OutputGeometry, AspectErrorUsesTheSinglePrecisionRatio) {
    engine->openClip(clip("clip.d2v", letterboxClip()));
    engine->detectBorders();
    // The double-precision ratio would print 0.390625.
    EXPECT_EQ(sixDecimals(engine->aspectError(CropRect{8, 84, 704, 408}, OutputSize{704, 288})),
              "0.390626");
    EXPECT_EQ(JobEngine::absoluteValue(-2.5), 2.5);
}

}  // namespace
