#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/ClipAnalysis.h"
#include "engine/FailureCauses.h"
#include "engine/JobEngine.h"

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

int32_t even(int32_t value) {
    return value / 2 * 2;
}

// Closes the clip whichever way detectBorders leaves, so that no clip stays open
// between operations even when a frame cannot be decoded.
class ClipCloser {
public:
    explicit ClipCloser(CloseVideoFunction close) : close_(close) {}
    ~ClipCloser() { close_(); }
    ClipCloser(const ClipCloser&) = delete;
    ClipCloser& operator=(const ClipCloser&) = delete;

private:
    CloseVideoFunction close_;
};

}  // namespace

bool JobEngine::isBlackRow(const unsigned char* frame, int32_t y) const {
    const std::size_t rowBytes = static_cast<std::size_t>(clipWidth) * 3;
    return isBlackLine(frame + static_cast<std::size_t>(y) * rowBytes, 3, clipWidth);
}

bool JobEngine::isBlackColumn(const unsigned char* frame, int32_t x) const {
    const std::size_t rowBytes = static_cast<std::size_t>(clipWidth) * 3;
    return isBlackLine(frame + static_cast<std::size_t>(x) * 3, rowBytes, clipHeight);
}

CropRect JobEngine::detectBorders() {
    std::vector<SampledFrame> samples;
    return detectBorders(samples, false, false);
}

CropRect JobEngine::detectBorders(std::vector<SampledFrame>& samples, bool keepPictures,
                                  bool profileEdges) {
    ClipCloser closer(closeVideo);
    const int32_t width = clipWidth;
    const int32_t height = clipHeight;
    if (width <= 0 || height <= 0) {
        // Without a picture there are no lines to test, and a frame buffer of that size
        // could not be read safely.
        throw std::runtime_error("The clip has no picture (frame size " + formatInt(width) + " x " +
                                 formatInt(height) + ")!");
    }
    const int32_t halfHeight = height / 2;
    const int32_t halfWidth = width / 2;
    int32_t top = halfHeight, bottom = halfHeight, left = halfWidth, right = halfWidth;

    // Fifteen samples spread over the clip; the step is taken first so that they never
    // reach the clip's last sixteenth.
    constexpr int32_t sampleCount = 15;
    const int32_t step = clipLastFrame / 16;
    int32_t numbers[sampleCount];
    for (int32_t i = 0; i < sampleCount; ++i) numbers[i] = step * (i + 1);
    // With getRGBFrames the library decodes the samples side by side; without it, one
    // call per frame. Either way the frames are scanned in order and the first one that
    // cannot be decoded ends the detection.
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3;
    // Without kept pictures, four frames a call keep both of the library's threads busy,
    // and their pictures fit in a quarter of the memory that all fifteen would take: in a
    // single-clip run, faulting in fresh pages for all fifteen costs more than the calls
    // save. Pictures that are kept are written by the library straight into the samples' own
    // buffers, which saves copying them out of the shared block; all fifteen are in memory
    // then anyway, so they are asked for in one call, which shares them out between the
    // library's threads best.
    const int32_t framesPerCall = keepPictures ? sampleCount : 4;
    std::vector<unsigned char> kept[sampleCount];
    int32_t first = 0, delivered = 0;
    for (int32_t i = 0; i < sampleCount; ++i) {
        const int32_t number = numbers[i];
        const unsigned char* frame = nullptr;
        if (getRGBFrames && i % framesPerCall == 0) {
            first = i;
            const int32_t count = std::min(framesPerCall, sampleCount - i);
            unsigned char* pictures[sampleCount];
            if (keepPictures) {
                for (int32_t k = 0; k < count; ++k) {
                    kept[k].resize(frameBytes);
                    pictures[k] = kept[k].data();
                }
            } else {
                sampleBuffers.reserve(count, frameBytes);
                for (int32_t k = 0; k < count; ++k) pictures[k] = sampleBuffers.picture(k);
            }
            delivered = getRGBFrames(numbers + i, count, pictures);
        }
        if (!getRGBFrames)
            frame = getRGBFrame(number);
        else if (i - first < delivered)
            frame = keepPictures ? kept[i - first].data() : sampleBuffers.picture(i - first);
        if (!frame) {
            throw std::runtime_error(causes::frameSourceFailure(
                "Frame " + formatInt(number) + " of the clip could not be decoded!",
                frameSourceReason(), "while decoding frame " + formatInt(number)));
        }
        // Each scan stops at the first line that is not black, so a frame without bars
        // costs four line tests.
        int32_t t = 0;
        while (isBlackRow(frame, t) && t < halfHeight) ++t;
        int32_t b = 0;
        while (isBlackRow(frame, height - 1 - b) && b < halfHeight) ++b;
        int32_t l = 0;
        while (isBlackColumn(frame, l) && l < halfWidth) ++l;
        int32_t r = 0;
        while (isBlackColumn(frame, width - 1 - r) && r < halfWidth) ++r;
        SampledFrame sample;
        sample.number = number;
        sample.bars = FrameBars{t, b, l, r};
        // Measured here, while the picture is in memory: the batch keeps no pictures.
        if (profileEdges) sample.edges = measureEdges(frame, width, height);
        if (keepPictures && getRGBFrames) {
            sample.rgb = std::move(kept[i - first]);
        } else if (keepPictures) {
            sample.rgb.assign(frame, frame + frameBytes);
        }
        samples.push_back(std::move(sample));
        top = std::min(top, t);
        bottom = std::min(bottom, b);
        left = std::min(left, l);
        right = std::min(right, r);
    }

    // One line more than the last black one goes, to catch the soft edge of a bar.
    for (int32_t* margin : {&top, &bottom, &left, &right}) {
        if (*margin > 0) ++*margin;
    }
    // Width and height come from the margins before they are made even, so the strip
    // left on the right or at the bottom may be up to two pixels wider than its margin.
    CropRect crop;
    crop.left = even(left);
    crop.top = even(top);
    crop.width = even(width - left - right);
    crop.height = even(height - top - bottom);
    return crop;
}
