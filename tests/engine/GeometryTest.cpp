// The output geometry and the target size as plain arithmetic: figures in, figures out,
// no frame source behind them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/Geometry.h"

namespace {

using geometry::SourceFrame;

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

const SourceFrame pal16x9{720, 576, 16.0 / 9};
const SourceFrame pal4x3{720, 576, 4.0 / 3};

TEST(Geometry, SizesAndFitsACrop) {
    struct Case {
        const char* name;
        SourceFrame source;
        int32_t aviWidth;
        CropRect crop;
        std::string ratio, size, fitted, error;
    };
    const Case cases[] = {
        {"letterbox 16:9",
         pal16x9,
         0,
         {8, 72, 704, 432},
         "2.317695",
         "704 x 288",
         "8,84,704,408",
         "0.390626"},
        {"letterbox 16:9 at width 640",
         pal16x9,
         640,
         {8, 72, 704, 432},
         "2.317695",
         "640 x 272",
         "8,76,704,424",
         "0.359294"},
        {"pillarbox 4:3",
         pal4x3,
         0,
         {8, 0, 702, 576},
         "1.300000",
         "704 x 528",
         "8,8,702,560",
         "0.284898"},
        {"wide pillarbox 16:9",
         pal16x9,
         0,
         {90, 0, 540, 576},
         "1.333333",
         "544 x 400",
         "90,6,540,564",
         "0.124997"},
        {"4:3 without bars: the fourth step is refused",
         pal4x3,
         0,
         {0, 0, 720, 576},
         "1.333333",
         "720 x 528",
         "0,6,720,564",
         "-0.142049"},
        {"ratio met exactly: height accepted, crop kept",
         {720, 576, 1.25},
         0,
         {0, 0, 720, 576},
         "1.250000",
         "720 x 576",
         "0,0,720,576",
         "0.000000"},
        {"NTSC 4:3: output taller than the source",
         {720, 480, 4.0 / 3},
         0,
         {0, 0, 720, 480},
         "1.333333",
         "720 x 528",
         "0,6,720,468",
         "0.284094"},
        {"crop width 700 rounds up",
         pal4x3,
         0,
         {10, 0, 700, 576},
         "1.296296",
         "704 x 528",
         "10,8,700,560",
         "0.000003"},
        {"width 650 used unchanged",
         pal16x9,
         650,
         {8, 72, 704, 432},
         "2.317695",
         "650 x 272",
         "8,78,704,420",
         "-0.242897"},
        {"output height 0: nothing is fitted",
         pal16x9,
         16,
         {8, 72, 704, 432},
         "2.317695",
         "16 x 0",
         "8,72,704,432",
         "-inf"},
    };
    for (const Case& c : cases) {
        const OutputSize size = geometry::computeOutputSize(c.source, c.aviWidth, c.crop);
        const CropRect fitted = geometry::fitCrop(c.source, c.crop, size);
        EXPECT_EQ(sixDecimals(geometry::cropAspect(c.source, c.crop)), c.ratio) << c.name;
        EXPECT_EQ(describe(size), c.size) << c.name;
        EXPECT_EQ(describe(fitted), c.fitted) << c.name;
        EXPECT_EQ(sixDecimals(geometry::aspectError(c.source, fitted, size)), c.error) << c.name;
    }
}

// The nearest height against the rounding down, over letterboxed and pillarboxed films of
// the common ratios in NTSC and PAL frames of both shapes, at the original width and at
// 640, each crop as the detection gives it (one line more than the bar, made even): the
// nearest height keeps the aspect error within 1 % and trims less of the picture.
TEST(Geometry, TheNearestHeightTrimsLessAndStaysWithinOnePercent) {
    const double pictures[] = {2.35, 2.37, 1.85, 16.0 / 9, 4.0 / 3};
    std::vector<double> down, nearest;
    for (const int height : {480, 576}) {
        for (const double frame : {4.0 / 3, 16.0 / 9}) {
            for (const double picture : pictures) {
                for (const int32_t width : {0, 640}) {
                    const SourceFrame source{720, height, frame};
                    CropRect crop{0, 0, 720, height};
                    if (picture > frame) {
                        const int margin =
                            (height - static_cast<int>(std::lround(height * frame / picture))) / 2 +
                            1;
                        crop.top = margin / 2 * 2;
                        crop.height = (height - 2 * margin) / 2 * 2;
                    } else if (picture < frame) {
                        const int margin =
                            (720 - static_cast<int>(std::lround(720 * picture / frame))) / 2 + 1;
                        crop.left = margin / 2 * 2;
                        crop.width = (720 - 2 * margin) / 2 * 2;
                    }
                    const std::string name =
                        std::to_string(height) + " lines at " + sixDecimals(frame) + ", picture " +
                        sixDecimals(picture) + ", width " + std::to_string(width);
                    const OutputSize roundedDown = geometry::computeOutputSize(source, width, crop);
                    const CropRect fittedDown = geometry::fitCrop(source, crop, roundedDown);
                    const OutputSize near = geometry::computeNearestOutputSize(source, width, crop);
                    const CropRect fitted = geometry::fitCropWithin(source, crop, near, 1.0);
                    down.push_back(geometry::trimmedShare(crop, fittedDown));
                    nearest.push_back(geometry::trimmedShare(crop, fitted));
                    EXPECT_EQ(near.height % 16, 0) << name;
                    EXPECT_EQ(near.width, roundedDown.width) << name;
                    EXPECT_LE(std::fabs(geometry::aspectError(source, fitted, near)), 1.0f) << name;
                    EXPECT_LE(nearest.back(), down.back() + 1e-9) << name;
                }
            }
        }
    }
    std::sort(down.begin(), down.end());
    std::sort(nearest.begin(), nearest.end());
    // Over the 40 cases: a median of 2.41 % and at most 6.13 % rounded down, a median of 0
    // and at most 1.67 % to the nearest height.
    EXPECT_NEAR((down[19] + down[20]) / 2, 2.41, 0.01);
    EXPECT_NEAR(down.back(), 6.13, 0.01);
    EXPECT_EQ((nearest[19] + nearest[20]) / 2, 0.0);
    EXPECT_NEAR(nearest.back(), 1.67, 0.01);
}

TEST(Geometry, TheNearestHeightOfAWideFilmInAnNtscFourByThreeFrame) {
    // 2.35 letterboxed in 4:3 NTSC: rounded down, 720 x 288 takes 4.4 % of the lines; the
    // nearest height, 304, is 0.08 % off without trimming anything.
    const SourceFrame ntsc4x3{720, 480, 4.0 / 3};
    const CropRect crop{0, 106, 720, 270};
    EXPECT_EQ(describe(geometry::computeOutputSize(ntsc4x3, 0, crop)), "720 x 288");
    const OutputSize near = geometry::computeNearestOutputSize(ntsc4x3, 0, crop);
    EXPECT_EQ(describe(near), "720 x 304");
    const CropRect fitted = geometry::fitCropWithin(ntsc4x3, crop, near, 1.0);
    EXPECT_EQ(describe(fitted), describe(crop));
    EXPECT_EQ(sixDecimals(geometry::aspectError(ntsc4x3, fitted, near)), "0.082238");
    // A 1.85 picture at 640 x 352 is wider than the output: it loses columns until it is
    // within 1 %.
    const CropRect tall{0, 68, 720, 344};
    const OutputSize at640 = geometry::computeNearestOutputSize(ntsc4x3, 640, tall);
    EXPECT_EQ(describe(at640), "640 x 352");
    EXPECT_EQ(describe(geometry::fitCropWithin(ntsc4x3, tall, at640, 1.0)), "6,68,708,344");
}

TEST(Geometry, WidthRoundsToSixteenFromARemainderOfTwelve) {
    const struct {
        int32_t cropWidth, outputWidth;
    } cases[] = {{700, 704}, {699, 688}, {704, 704}, {716, 720}, {715, 704}};
    for (const auto& c : cases) {
        const OutputSize size =
            geometry::computeOutputSize(pal4x3, 0, CropRect{0, 0, c.cropWidth, 576});
        EXPECT_EQ(size.width, c.outputWidth) << "crop width " << c.cropWidth;
        EXPECT_EQ(size.height % 16, 0) << "crop width " << c.cropWidth;
    }
}

TEST(Geometry, FitsTheSidesOfACropWiderThanTheOutput) {
    // A computed size is never narrower than its crop, so only a size handed in takes
    // the sides: 1.333 towards 640 / 528 = 1.212, four columns at a time.
    EXPECT_EQ(describe(geometry::fitCrop(pal4x3, CropRect{0, 0, 720, 576}, OutputSize{640, 528})),
              "32,0,656,576");
    // Already at the goal: neither direction moves.
    EXPECT_EQ(describe(geometry::fitCrop(pal4x3, CropRect{0, 0, 720, 576}, OutputSize{640, 480})),
              "0,0,720,576");
}

TEST(Geometry, AspectErrorUsesTheSinglePrecisionRatio) {
    // The double-precision ratio would print 0.390625.
    EXPECT_EQ(sixDecimals(
                  geometry::aspectError(pal16x9, CropRect{8, 84, 704, 408}, OutputSize{704, 288})),
              "0.390626");
}

TEST(Geometry, ComputesTheTargetSizeInKilobytes) {
    const struct {
        int32_t width, height;
        double quality;
        int32_t lastFrame;
        uint32_t kilobytes;
    } cases[] = {
        {640, 352, 0.25, 44999, 309375u},
        {512, 384, 0.25, 1500, 9006u},
        {704, 288, 0.2, 44999, 222750u},
        {640, 352, 0.0, 44999, 0u},
        // 2^32 + 5 kilobytes keep their low 32 bits.
        {1, 1, 4294967301.0, 8191, 5u},
        // -1 truncated to 64 bits has all low bits set.
        {1, 1, -1.0, 8191, 0xFFFFFFFFu},
        // Beyond the 64-bit range nothing is left: the size cannot be computed.
        {1, 1, 1e30, 8191, 0u},
        // The largest frame number wraps to a count of -2^31 instead of overflowing.
        {16, 16, 1.0, 2147483647, 0xFC000000u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(geometry::targetFileSize(c.width, c.height, c.quality, c.lastFrame), c.kilobytes)
            << c.width << " x " << c.height << " quality " << c.quality << " last " << c.lastFrame;
    }
}

}  // namespace
