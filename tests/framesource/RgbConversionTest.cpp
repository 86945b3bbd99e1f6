// The fast RGB conversion against the scaler it stands in for: every luma and chroma
// combination, and windows that start and end anywhere.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "framesource/FrameConverter.h"
#include "framesource/RgbConversion.h"

namespace {

using framesource::convertRgbRows;
using framesource::RgbCoefficients;
using framesource::rgbCoefficients;
using framesource::YuvPlanes;

// A planar 4:2:0 picture with no padding between rows. Chroma sizes round up, so an odd width or
// height still has a sample for its last column or row: a width of 719 gives 360 chroma samples.
// The order of the fields matters, since v takes its size from u and so must be declared after it.
struct Picture {
    int width, height;
    std::vector<uint8_t> y, u, v;

    Picture(int w, int h)
        : width(w),
          height(h),
          y(static_cast<size_t>(w) * h),
          u(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2)),
          v(u.size()) {}
    // The pointers lead into this picture's own vectors, so they hold only while the picture lives
    // and its vectors are not resized.
    YuvPlanes planes() const {
        return {y.data(), u.data(), v.data(), width, (width + 1) / 2, (width + 1) / 2};
    }
};

// The whole picture through the scaler, set up as the frame source sets it up.
std::vector<uint8_t> scalerRgb(const Picture& p, bool studioRange) {
    // Source and target have the same size, so nothing is scaled and only the colour conversion is
    // left to compare.
    SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, p.width, p.height,
                                     AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    // The 0 or 1 after the first table is the source range, 0 for studio and 1 for full; the RGB
    // side is always full range. The last three values leave the picture as it is: brightness 0,
    // and contrast and saturation 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(sws, coefficients, studioRange ? 0 : 1, coefficients, 1, 0, 1 << 16,
                             1 << 16);
    // Rows far enough apart that the scaler's blocks never reach the next row.
    const int stride = (p.width * 3 + 63) / 64 * 64 + 64;
    // For a width of 720, a row's 2160 bytes round up to 2176, and 64 more make a stride of 2240.
    // The last row has no next row to run into, so the extra 256 bytes give it further room.
    std::vector<uint8_t> out(static_cast<size_t>(stride) * p.height + 256);
    const uint8_t* planes[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
    const int strides[4] = {p.width, (p.width + 1) / 2, (p.width + 1) / 2, 0};
    uint8_t* targets[4] = {out.data(), nullptr, nullptr, nullptr};
    const int outStrides[4] = {stride, 0, 0, 0};
    sws_scale(sws, planes, strides, 0, p.height, targets, outStrides);
    sws_freeContext(sws);
    std::vector<uint8_t> packed(static_cast<size_t>(p.width) * p.height * 3);
    // Drops the padding, so that the result has the layout ownRgb returns and the two vectors can
    // be compared whole.
    for (int r = 0; r < p.height; ++r)
        std::memcpy(&packed[static_cast<size_t>(r) * p.width * 3],
                    &out[static_cast<size_t>(r) * stride], static_cast<size_t>(p.width) * 3);
    return packed;
}

// Converts only the given window, into rows exactly width * 3 bytes apart, by the vector path or
// one pixel at a time as `fast` says.
std::vector<uint8_t> ownRgb(const Picture& p, const RgbCoefficients& c, int left, int top,
                            int width, int height, bool fast) {
    // A guard byte after the window shows any write past its end.
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3 + 1, 0x5a);
    convertRgbRows(c, p.planes(), left, width, top, height, out.data(),
                   static_cast<size_t>(width) * 3, fast);
    EXPECT_EQ(out.back(), 0x5a) << "written past the window";
    // The guard goes before the return, or the size would differ from the expected window's.
    out.pop_back();
    return out;
}

// The parameter is the source range: true for studio, false for full.
class RgbConversion : public ::testing::TestWithParam<bool> {};

TEST_P(RgbConversion, EveryLumaAndChromaCombinationIsTheScalersPixel) {
    const bool studioRange = GetParam();
    int inverse[4];
    // The same ITU-601 table scalerRgb gives the scaler, so a difference in the pixels comes from
    // the arithmetic and not from the matrix.
    std::memcpy(inverse, sws_getCoefficients(SWS_CS_ITU601), sizeof inverse);
    const RgbCoefficients c = rgbCoefficients(inverse, studioRange);
    // Each 2x2 block has its own (U, V), 256 x 256 of them; over 64 pictures its four luma
    // samples run through all 256 values.
    Picture p(512, 512);
    for (int cy = 0; cy < 256; ++cy)
        for (int cx = 0; cx < 256; ++cx) {
            p.u[static_cast<size_t>(cy) * 256 + cx] = static_cast<uint8_t>(cx);
            p.v[static_cast<size_t>(cy) * 256 + cx] = static_cast<uint8_t>(cy);
        }
    for (int round = 0; round < 64; ++round) {
        // The low bits of row and column number the four samples of a block 0 to 3. Round 0 thus
        // gives luma 0 to 3 and round 63 gives 252 to 255, each with every chroma pair.
        for (int r = 0; r < 512; ++r)
            for (int x = 0; x < 512; ++x)
                p.y[static_cast<size_t>(r) * 512 + x] =
                    static_cast<uint8_t>(4 * round + (r & 1) * 2 + (x & 1));
        const std::vector<uint8_t> expected = scalerRgb(p, studioRange);
        for (bool fast : {true, false}) {
            const std::vector<uint8_t> got = ownRgb(p, c, 0, 0, 512, 512, fast);
            ASSERT_EQ(got, expected) << "luma " << 4 * round << ".." << 4 * round + 3
                                     << (fast ? ", vector" : ", one pixel at a time");
        }
    }
}

TEST_P(RgbConversion, AWindowIsTheSameWindowOfTheWholePicture) {
    const bool studioRange = GetParam();
    int inverse[4];
    std::memcpy(inverse, sws_getCoefficients(SWS_CS_ITU601), sizeof inverse);
    const RgbCoefficients c = rgbCoefficients(inverse, studioRange);
    Picture p(720, 576);
    // The fixed seed gives the same picture on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (auto* plane : {&p.y, &p.u, &p.v})
        for (uint8_t& sample : *plane) sample = static_cast<uint8_t>(random());
    const std::vector<uint8_t> whole = scalerRgb(p, studioRange);
    struct Window {
        int left, top, width, height;
    };
    // Odd and even corners, widths around the 32-pixel step and the scaler's 8 and 16.
    for (const Window w : {Window{0, 0, 720, 576}, Window{8, 2, 710, 570}, Window{1, 1, 719, 575},
                           Window{3, 5, 33, 3}, Window{0, 0, 31, 2}, Window{719, 575, 1, 1},
                           Window{16, 72, 688, 432}, Window{7, 0, 64, 1}}) {
        std::vector<uint8_t> expected;
        for (int r = w.top; r < w.top + w.height; ++r) {
            // Rows of the whole picture are 720 pixels apart. For the window at 3,5 the first row
            // starts at byte (5 * 720 + 3) * 3 = 10809 and is 99 bytes long.
            const auto from = whole.begin() + (static_cast<ptrdiff_t>(r) * 720 + w.left) * 3;
            expected.insert(expected.end(), from, from + w.width * 3);
        }
        for (bool fast : {true, false})
            EXPECT_EQ(ownRgb(p, c, w.left, w.top, w.width, w.height, fast), expected)
                << "window " << w.left << "," << w.top << " " << w.width << "x" << w.height
                << (fast ? ", vector" : ", one pixel at a time");
    }
}

// The frame source's converter, with and without the vector conversion, gives every pixel
// of a clipped window: the scaler alone, writing rows just the window's width apart, left
// up to 7 pixels at the end of each row unwritten.
TEST_P(RgbConversion, TheConverterGivesEveryPixelOfAClippedWindow) {
    const bool studioRange = GetParam();
    Picture p(720, 576);
    std::mt19937 random(11);
    for (auto* plane : {&p.y, &p.u, &p.v})
        for (uint8_t& sample : *plane) sample = static_cast<uint8_t>(random());
    const std::vector<uint8_t> whole = scalerRgb(p, studioRange);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 720;
    frame->height = 576;
    // Format and size must be set before this call, which works out the planes from them.
    // Alignment 0 lets the library choose, so linesize may be larger than the width and the planes
    // are filled row by row below.
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? 720 : 360, rows = plane == 0 ? 576 : 288;
        const std::vector<uint8_t>& from = plane == 0 ? p.y : plane == 1 ? p.u : p.v;
        for (int r = 0; r < rows; ++r)
            std::memcpy(frame->data[plane] + r * frame->linesize[plane],
                        &from[static_cast<size_t>(r) * width], static_cast<size_t>(width));
    }
    // Widths 712 and 704 are multiples of 8, while 710, 708 and 701 leave 6, 4 and 5 pixels over
    // at the end of each row. The window at 3,1 also starts inside a chroma pair in both
    // directions.
    for (const framesource::Window w :
         {framesource::Window{0, 0, 710, 576}, framesource::Window{0, 0, 708, 576},
          framesource::Window{0, 0, 712, 576}, framesource::Window{3, 1, 701, 571},
          framesource::Window{8, 0, 704, 576}}) {
        std::vector<uint8_t> expected;
        for (int r = w.top; r < w.top + w.height; ++r) {
            const auto from = whole.begin() + (static_cast<ptrdiff_t>(r) * 720 + w.left) * 3;
            expected.insert(expected.end(), from, from + w.width * 3);
        }
        for (bool fast : {true, false}) {
            framesource::FrameConverter converter(720, w, studioRange, fast);
            // Stale bytes where a pixel is left unwritten.
            std::vector<uint8_t> out(expected.size(), 0xa5);
            // The output holds exactly the window's bytes, with no room after the last row.
            converter.toRgb(frame, out.data());
            EXPECT_EQ(out, expected) << "window " << w.left << "," << w.top << " " << w.width << "x"
                                     << w.height << (fast ? ", vector" : ", scaler");
        }
    }
    av_frame_free(&frame);
}

INSTANTIATE_TEST_SUITE_P(Ranges, RgbConversion, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "StudioRange" : "FullRange"; });

}  // namespace
