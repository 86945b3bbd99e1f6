// The output geometry and the target size as plain arithmetic: figures in, figures out,
// no frame source behind them.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
