#pragma once
// The crop and output size types that every layer of the engine speaks in, and the output
// geometry and the target size: plain arithmetic of the figures handed in, with no clip,
// library or settings object behind it. JobEngine's members of the same names supply the
// clip opened last and the user's settings.

#include <cstdint>

// A crop in source pixels, in the argument order of the script's crop call.
struct CropRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const CropRect& o) const {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
};

// The output frame size in pixels.
struct OutputSize {
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const OutputSize& o) const { return width == o.width && height == o.height; }
};

namespace geometry {

// The whole source frame: its size in pixels and the display ratio (width over height)
// at which it is shown.
struct SourceFrame {
    int32_t width = 0;
    int32_t height = 0;
    double displayAspect = 0.0;
};

// The display ratio of `crop` within `source`.
double cropAspect(const SourceFrame& source, const CropRect& crop);

// The output size for `crop`: `aviWidth` wide, or for 0 the crop's width rounded to a
// multiple of 16 (up only from a remainder of 12); then the tallest multiple of 16 whose
// ratio stays at least the crop's (0 when not even 16 does).
OutputSize computeOutputSize(const SourceFrame& source, int32_t aviWidth, const CropRect& crop);

// `crop` narrowed towards the ratio of `size`, two pixels off each end of the sides (crop
// too wide) and then of the top and bottom (crop too tall), while each step makes the
// ratio error strictly smaller.
CropRect fitCrop(const SourceFrame& source, const CropRect& crop, const OutputSize& size);

// The output size for `crop` with the height rounded to the nearest multiple of 16 (at
// least 16) instead of down: the width as computeOutputSize gives it, the height the
// multiple of 16 nearest to the width over the crop's ratio.
OutputSize computeNearestOutputSize(const SourceFrame& source, int32_t aviWidth,
                                    const CropRect& crop);

// `crop` trimmed towards the ratio of `size` as fitCrop trims it, two pixels off each end,
// but only until the output's ratio is within `tolerance` percent of the crop's; a crop
// within it already stays as it is, and the resize takes the rest of the difference.
CropRect fitCropWithin(const SourceFrame& source, const CropRect& crop, const OutputSize& size,
                       double tolerance);

// The share of `crop`'s area, in percent, that `fitted` (inside it) leaves out.
double trimmedShare(const CropRect& crop, const CropRect& fitted);

// How far, in percent of the crop's ratio, the output's ratio is from it.
float aspectError(const SourceFrame& source, const CropRect& crop, const OutputSize& size);

// The compressor's target size in kilobytes for a clip whose last frame is `lastFrame`,
// at `quality` bits per pixel and frame: the low 32 bits of the truncated value, 0 when
// it cannot be computed (not a number, or beyond the 64-bit range).
uint32_t targetFileSize(int32_t width, int32_t height, double quality, int32_t lastFrame);
// The same size before it is truncated to the codec data's 32 bits.
long double targetKilobytes(int32_t width, int32_t height, double quality, int32_t lastFrame);

}  // namespace geometry
