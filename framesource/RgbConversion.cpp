#include "framesource/RgbConversion.h"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TAVELKIN_RGB_AVX2 1
#include <immintrin.h>
#endif

namespace framesource {
namespace {

// The scaler's rounding of a coefficient scaled by 2^16 to 16 bits.
int16_t round16(int64_t scaled) {
    const int64_t r = (scaled + (1 << 15)) >> 16;
    if (r < -0x7fff) return -0x8000;
    return static_cast<int16_t>(std::min<int64_t>(r, 0x7fff));
}

// The vector instructions' arithmetic on 16-bit lanes, one lane at a time.
int16_t mulHigh(int16_t a, int16_t b) {
    return static_cast<int16_t>((static_cast<int32_t>(a) * b) >> 16);
}
int16_t addSaturated(int32_t a, int32_t b) {
    return static_cast<int16_t>(std::clamp<int32_t>(a + b, -32768, 32767));
}
uint8_t toByte(int16_t value) {
    return static_cast<uint8_t>(std::clamp<int16_t>(value, 0, 255));
}

// The chroma offset of 128, three bits up.
constexpr int16_t kChromaOffset = 0x400;

void pixel(const RgbCoefficients& c, int y, int u, int v, uint8_t* out) {
    // Luma is offset without saturation, chroma with.
    const auto luma = static_cast<int16_t>(static_cast<uint16_t>(y << 3) - c.yOffset);
    const int16_t cb = addSaturated(u << 3, -kChromaOffset);
    const int16_t cr = addSaturated(v << 3, -kChromaOffset);
    const int16_t scaled = mulHigh(luma, c.y);
    const int16_t green = addSaturated(mulHigh(cb, c.ug), mulHigh(cr, c.vg));
    out[0] = toByte(addSaturated(scaled, mulHigh(cr, c.vr)));
    out[1] = toByte(addSaturated(scaled, green));
    out[2] = toByte(addSaturated(scaled, mulHigh(cb, c.ub)));
}

void pixels(const RgbCoefficients& c, const uint8_t* y, const uint8_t* u, const uint8_t* v,
            int from, int to, uint8_t* out) {
    for (int x = from; x < to; ++x, out += 3) pixel(c, y[x], u[x >> 1], v[x >> 1], out);
}

#ifdef TAVELKIN_RGB_AVX2

// Which byte of the red, green and blue lanes goes where in the 48 bytes of a lane's 16
// pixels: output byte k of part `part` (0..2) is channel (16 * part + k) % 3 of pixel
// (16 * part + k) / 3; -128 zeroes it.
struct InterleaveMasks {
    alignas(32) int8_t bytes[3][3][32];
    InterleaveMasks() {
        for (int part = 0; part < 3; ++part)
            for (int channel = 0; channel < 3; ++channel)
                for (int k = 0; k < 16; ++k) {
                    const int at = 16 * part + k;
                    bytes[part][channel][k] = bytes[part][channel][k + 16] =
                        at % 3 == channel ? static_cast<int8_t>(at / 3) : -128;
                }
    }
};
const InterleaveMasks interleave;

// One channel's 32 bytes in pixel order from its even and odd pixels' values.
__attribute__((target("avx2"))) inline __m256i channelBytes(__m256i even, __m256i odd,
                                                            __m256i chroma, __m256i pixelOrder) {
    const __m256i packed =
        _mm256_packus_epi16(_mm256_adds_epi16(even, chroma), _mm256_adds_epi16(odd, chroma));
    // After packing, a lane holds its even pixels, then its odd ones.
    return _mm256_shuffle_epi8(packed, pixelOrder);
}

// Pixels [from, from + 32 * blocks) of a row, `from` even.
__attribute__((target("avx2"))) void blocksAvx2(const RgbCoefficients& c, const uint8_t* y,
                                                const uint8_t* u, const uint8_t* v, int from,
                                                int blocks, uint8_t* out) {
    const __m256i cy = _mm256_set1_epi16(c.y), yOffset = _mm256_set1_epi16(c.yOffset);
    const __m256i vr = _mm256_set1_epi16(c.vr), ub = _mm256_set1_epi16(c.ub);
    const __m256i ug = _mm256_set1_epi16(c.ug), vg = _mm256_set1_epi16(c.vg);
    const __m256i chromaOffset = _mm256_set1_epi16(kChromaOffset);
    const __m256i lowBytes = _mm256_set1_epi16(0x00ff);
    const __m256i pixelOrder =
        _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                         11, 4, 12, 5, 13, 6, 14, 7, 15);
    __m256i masks[3][3];
    for (int part = 0; part < 3; ++part)
        for (int channel = 0; channel < 3; ++channel)
            masks[part][channel] = _mm256_load_si256(
                reinterpret_cast<const __m256i*>(interleave.bytes[part][channel]));

    y += from;
    u += from / 2;
    v += from / 2;
    for (int b = 0; b < blocks; ++b, y += 32, u += 16, v += 16, out += 96) {
        // Lane 0 holds pixels 0..15 and their chroma 0..7, lane 1 pixels 16..31.
        const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
        __m256i cb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)));
        __m256i cr = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
        __m256i even = _mm256_slli_epi16(_mm256_and_si256(luma, lowBytes), 3);
        __m256i odd = _mm256_slli_epi16(_mm256_srli_epi16(luma, 8), 3);
        cb = _mm256_subs_epi16(_mm256_slli_epi16(cb, 3), chromaOffset);
        cr = _mm256_subs_epi16(_mm256_slli_epi16(cr, 3), chromaOffset);
        even = _mm256_mulhi_epi16(_mm256_sub_epi16(even, yOffset), cy);
        odd = _mm256_mulhi_epi16(_mm256_sub_epi16(odd, yOffset), cy);
        const __m256i red = _mm256_mulhi_epi16(cr, vr);
        const __m256i blue = _mm256_mulhi_epi16(cb, ub);
        const __m256i green =
            _mm256_adds_epi16(_mm256_mulhi_epi16(cb, ug), _mm256_mulhi_epi16(cr, vg));
        const __m256i planes[3] = {channelBytes(even, odd, red, pixelOrder),
                                   channelBytes(even, odd, green, pixelOrder),
                                   channelBytes(even, odd, blue, pixelOrder)};
        __m256i parts[3];
        for (int part = 0; part < 3; ++part)
            parts[part] =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(planes[0], masks[part][0]),
                                                _mm256_shuffle_epi8(planes[1], masks[part][1])),
                                _mm256_shuffle_epi8(planes[2], masks[part][2]));
        // Lane 0's three parts are the first 48 bytes, lane 1's the next.
        auto* to = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(to, _mm256_permute2x128_si256(parts[0], parts[1], 0x20));
        _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(parts[2], parts[0], 0x30));
        _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(parts[1], parts[2], 0x31));
    }
}

#endif

}  // namespace

RgbCoefficients rgbCoefficients(const int inverse[4], bool studioRange) {
    int64_t crv = inverse[0], cbu = inverse[1], cgu = -inverse[2], cgv = -inverse[3];
    int64_t cy = 1 << 16, oy = 0;
    if (studioRange) {
        cy = cy * 255 / 219;
        oy = 16 << 16;
    } else {
        crv = crv * 224 / 255;
        cbu = cbu * 224 / 255;
        cgu = cgu * 224 / 255;
        cgv = cgv * 224 / 255;
    }
    RgbCoefficients c;
    c.y = round16(cy * (1 << 13));
    c.vr = round16(crv * (1 << 13));
    c.ub = round16(cbu * (1 << 13));
    c.vg = round16(cgv * (1 << 13));
    c.ug = round16(cgu * (1 << 13));
    c.yOffset = round16(oy * (1 << 3));
    return c;
}

bool fastRgbConversion() {
#ifdef TAVELKIN_RGB_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

void convertRgbRows(const RgbCoefficients& c, const YuvPlanes& planes, int left, int width,
                    int firstRow, int rows, uint8_t* out, size_t outStride, bool fast) {
    fast = fast && fastRgbConversion();
    for (int row = firstRow; row < firstRow + rows; ++row, out += outStride) {
        const uint8_t* y = planes.y + row * planes.yStride;
        const uint8_t* u = planes.u + (row >> 1) * planes.uStride;
        const uint8_t* v = planes.v + (row >> 1) * planes.vStride;
        int x = left;
        uint8_t* to = out;
        const int end = left + width;
#ifdef TAVELKIN_RGB_AVX2
        if (fast) {
            // The blocks start at an even pixel, the first of its chroma pair.
            if (x & 1) {
                pixels(c, y, u, v, x, x + 1, to);
                ++x;
                to += 3;
            }
            const int blocks = std::max(0, end - x) / 32;
            blocksAvx2(c, y, u, v, x, blocks, to);
            x += 32 * blocks;
            to += 96 * blocks;
            // The rest as one more block over the last 32 pixels, when they start at an
            // even pixel: the pixels done twice come out the same.
            const int back = 32 - (end - x);
            if (blocks > 0 && x < end && back % 2 == 0) {
                blocksAvx2(c, y, u, v, end - 32, 1, to - 3 * back);
                x = end;
            }
        }
#endif
        pixels(c, y, u, v, x, end, to);
    }
}

}  // namespace framesource
