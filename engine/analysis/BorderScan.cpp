#include "engine/analysis/BorderScan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A pixel is bright when any one channel exceeds 63, that is, has one of its two top
// bits set; channels are not summed or weighted.
inline bool isBright(const unsigned char* pixel) {
    return ((pixel[0] | pixel[1] | pixel[2]) & 0xC0) != 0;
}

// True when none of `size` bytes has one of its two top bits set, tested eight bytes at
// a time: a stretch of a bar, where no pixel can be bright.
bool allDark(const unsigned char* bytes, std::size_t size) {
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        seen |= word;
    }
    for (; i < size; ++i) seen |= bytes[i];
    return (seen & 0xC0C0C0C0C0C0C0C0ull) == 0;
}

// A line is black when at most a fiftieth of its pixels (integer division) are bright.
// Pixels are counted in blocks without a branch each, and the scan stops after the
// block in which the limit is passed, so a picture line costs little more than one block.
// A block of a row whose bytes are all dark has no bright pixel to count.
bool isBlackLine(const unsigned char* first, std::size_t stride, int32_t length) {
    constexpr int32_t block = 64;
    const int32_t limit = length / 50;
    int32_t bright = 0;
    int32_t i = 0;
    while (i < length) {
        const int32_t end = length - i < block ? length : i + block;
        if (stride == 3 && allDark(first + static_cast<std::size_t>(i) * 3,
                                   static_cast<std::size_t>(end - i) * 3)) {
            i = end;
            continue;
        }
        // Indexed rather than stepped: a pointer stepped past the last pixel of a column
        // would point beyond the frame buffer, which is not a valid pointer to form.
        for (; i < end; ++i) bright += isBright(first + static_cast<std::size_t>(i) * stride);
        if (bright > limit) return false;
    }
    return true;
}

}  // namespace

bool isBlackRow(const unsigned char* frame, int32_t width, int32_t y) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    return isBlackLine(frame + static_cast<std::size_t>(y) * rowBytes, 3, width);
}

bool isBlackColumn(const unsigned char* frame, int32_t width, int32_t height, int32_t x) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    return isBlackLine(frame + static_cast<std::size_t>(x) * 3, rowBytes, height);
}

FrameBars scanBars(const unsigned char* frame, int32_t width, int32_t height) {
    const int32_t halfHeight = height / 2;
    const int32_t halfWidth = width / 2;
    // Each scan stops at the first line that is not black, so a frame without bars
    // costs four line tests.
    int32_t t = 0;
    while (isBlackRow(frame, width, t) && t < halfHeight) ++t;
    int32_t b = 0;
    while (isBlackRow(frame, width, height - 1 - b) && b < halfHeight) ++b;
    int32_t l = 0;
    while (isBlackColumn(frame, width, height, l) && l < halfWidth) ++l;
    int32_t r = 0;
    while (isBlackColumn(frame, width, height, width - 1 - r) && r < halfWidth) ++r;
    return FrameBars{t, b, l, r};
}

CropRect cropOfBars(const FrameBars& bars, int32_t width, int32_t height) {
    // One line more than the last black one goes, to catch the soft edge of a bar.
    FrameBars grown = bars;
    for (int32_t* margin : {&grown.top, &grown.bottom, &grown.left, &grown.right}) {
        if (*margin > 0) ++*margin;
    }
    // Width and height come from the margins before they are made even, so the strip
    // left on the right or at the bottom may be up to two pixels wider than its margin.
    const auto even = [](int32_t value) { return value / 2 * 2; };
    return CropRect{even(grown.left), even(grown.top), even(width - grown.left - grown.right),
                    even(height - grown.top - grown.bottom)};
}
