#pragma once
// Turns decoded pictures into the frames the caller gets: fields of two pictures woven
// into one frame, the project's Clipping cut out, and the result as packed RGB24 or
// planar YUV 4:2:0 without padding.

#include <cstdint>
#include <vector>

#include "framesource/AvHandles.h"

namespace framesource {

// The output window of the decoded picture: Clipping's left and top edge and the size
// that remains.
struct Window {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

class FrameConverter {
public:
    // `pictureWidth` is the decoded picture's width; `fullRangeRgb` stretches studio-range
    // luma (16..235) to 0..255 for RGB (YUVRGB_Scale=1).
    FrameConverter(int pictureWidth, Window window, bool fullRangeRgb);
    ~FrameConverter();

    // Whether it converts as one constructed with these arguments would.
    bool converts(int pictureWidth, Window window, bool fullRangeRgb) const;

    // The frame of the even rows of `top` and the odd rows of `bottom`; `top` itself when
    // both are the same picture. Valid until the next call. Throws std::runtime_error when
    // the two pictures differ in size or format.
    const AVFrame* weave(const AVFrame* top, const AVFrame* bottom);

    // Writes the window of `source` as packed RGB24 to `out`, which holds exactly the
    // window's width * height * 3 bytes, or as planar YUV 4:2:0 to `yuv` (resized to
    // fit). Throws std::runtime_error when the picture's size no longer holds the window
    // or its format cannot be converted.
    void toRgb(const AVFrame* source, uint8_t* out);
    void toYuv(const AVFrame* source, std::vector<uint8_t>& out);

private:
    void checkSize(const AVFrame* source) const;
    SwsContext* rgbConverter(SwsPtr& sws, int (&key)[5], int format, int width, int height);

    int pictureWidth_;
    Window window_;
    bool fullRangeRgb_;
    FramePtr woven_;
    SwsPtr sws_;
    int swsKey_[5] = {-1, -1, -1, -1, -1};
    SwsPtr tailSws_;  // for the last rows of a window converted in place
    int tailKey_[5] = {-1, -1, -1, -1, -1};
    std::vector<uint8_t> staging_;  // a conversion before its last cut
};

}  // namespace framesource
