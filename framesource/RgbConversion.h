#pragma once
// Planar YUV 4:2:0 to packed RGB24, pixel for pixel as the scaler's own vector converter
// computes it, but 32 pixels a step with AVX2: the conversion is about a seventh of
// what a sampled frame costs, and the scaler's converter does 16 pixels a step.
//
// That converter is a function of each pixel's own luma sample and the chroma samples
// of its 2x2 block only, in 16-bit fixed point: luma and chroma are shifted up by three
// bits, offset, multiplied by the colour coefficients keeping the high 16 bits, summed
// with saturation and saturated to a byte. The coefficients come from the same integer
// formulas the scaler uses. A converter is used only after it has matched the scaler on
// a probe picture (see FrameConverter), so a scaler built another way (without its
// vector code, or a later version) is never second-guessed.

#include <cstddef>
#include <cstdint>

namespace framesource {

// The colour coefficients in the vector converter's 16-bit form.
struct RgbCoefficients {
    int16_t y = 0;
    int16_t yOffset = 0;
    int16_t vr = 0;  // V to red
    int16_t ub = 0;  // U to blue
    int16_t ug = 0;  // U to green
    int16_t vg = 0;  // V to green
};

// The coefficients for the scaler's inverse colour table `inverse` (as
// sws_getCoefficients gives it) with no brightness, contrast or saturation change.
// `studioRange`: luma 16..235 is stretched to 0..255 (the scaler's source range 0);
// otherwise the levels are kept and chroma is scaled to 224/255.
RgbCoefficients rgbCoefficients(const int inverse[4], bool studioRange);

// A picture's planes from its first row and column: luma sample (x, y) meets chroma
// sample (x / 2, y / 2).
struct YuvPlanes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    ptrdiff_t yStride = 0;
    ptrdiff_t uStride = 0;
    ptrdiff_t vStride = 0;
};

// Whether this processor runs the fast conversion.
bool fastRgbConversion();

// Writes the pixels `left` .. `left + width - 1` of the picture's rows `firstRow` ..
// `firstRow + rows - 1` as RGB24 rows of width * 3 bytes, `outStride` apart, from `out`
// on. Writes nothing else.
// With `fast` and fastRgbConversion(), 32 pixels a step; otherwise one at a time with
// the same arithmetic.
void convertRgbRows(const RgbCoefficients& c, const YuvPlanes& planes, int left, int width,
                    int firstRow, int rows, uint8_t* out, size_t outStride, bool fast = true);

}  // namespace framesource
