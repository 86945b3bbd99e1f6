#include "framesource/FrameConverter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace framesource {
namespace {

// Room after the last row converted for the converter's vector code, which writes whole
// blocks of pixels and so up to a block past the end of a row.
constexpr size_t kOverrun = 256;

// The converter leaves up to the last 7 pixels of each row unwritten unless its rows are
// at least this far apart: the width rounded up to 8 pixels.
int converterRowBytes(int width) {
    return (width + 7) / 8 * 8 * 3;
}

}  // namespace

FrameConverter::FrameConverter(int pictureWidth, Window window, bool fullRangeRgb)
    : pictureWidth_(pictureWidth), window_(window), fullRangeRgb_(fullRangeRgb) {
    woven_.reset(av_frame_alloc());
    if (!woven_) throw std::bad_alloc();
}

FrameConverter::~FrameConverter() = default;

bool FrameConverter::converts(int pictureWidth, Window window, bool fullRangeRgb) const {
    return pictureWidth == pictureWidth_ && window.left == window_.left &&
           window.top == window_.top && window.width == window_.width &&
           window.height == window_.height && fullRangeRgb == fullRangeRgb_;
}

const AVFrame* FrameConverter::weave(const AVFrame* top, const AVFrame* bottom) {
    if (top == bottom) return top;
    if (top->format != bottom->format || top->width != bottom->width ||
        top->height != bottom->height)
        throw std::runtime_error("the fields of a frame differ in size");
    if (woven_->format != top->format || woven_->width != top->width ||
        woven_->height != top->height || !woven_->data[0]) {
        av_frame_unref(woven_.get());
        woven_->format = top->format;
        woven_->width = top->width;
        woven_->height = top->height;
        if (av_frame_get_buffer(woven_.get(), 0) < 0) throw std::bad_alloc();
    }
    if (av_frame_make_writable(woven_.get()) < 0) throw std::bad_alloc();
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(top->format));
    if (!desc) throw std::runtime_error("unknown picture format");
    // Even rows from one picture, odd rows from the other.
    for (int plane = 0; plane < 3 && top->data[plane]; ++plane) {
        const int rows =
            plane == 0 ? top->height : AV_CEIL_RSHIFT(top->height, desc->log2_chroma_h);
        const int bytes =
            av_image_get_linesize(static_cast<AVPixelFormat>(top->format), top->width, plane);
        for (int row = 0; row < rows; ++row) {
            const AVFrame* from = row % 2 == 0 ? top : bottom;
            std::memcpy(woven_->data[plane] + static_cast<ptrdiff_t>(row) * woven_->linesize[plane],
                        from->data[plane] + static_cast<ptrdiff_t>(row) * from->linesize[plane],
                        static_cast<size_t>(bytes));
        }
    }
    return woven_.get();
}

void FrameConverter::checkSize(const AVFrame* source) const {
    if (source->width != pictureWidth_ || source->height < window_.top + window_.height)
        throw std::runtime_error("the stream changes its picture size");
}

SwsContext* FrameConverter::rgbConverter(SwsPtr& sws, int (&key)[5], int format, int width,
                                         int height) {
    const int wanted[5] = {format, width, height, 1, 0};
    if (sws && std::equal(wanted, wanted + 5, key)) return sws.get();
    sws.reset(sws_getContext(width, height, static_cast<AVPixelFormat>(format), width, height,
                             AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws) throw std::runtime_error("cannot convert the picture format");
    std::copy(wanted, wanted + 5, key);
    // BT.601 throughout. PC scale stretches studio-range luma (16..235) to 0..255; TV
    // scale keeps the levels, which is the conversion of a full-range source.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws.get(), coefficients, fullRangeRgb_ ? 0 : 1, coefficients, 1, 0,
                             1 << 16, 1 << 16);
    return sws.get();
}

void FrameConverter::toRgb(const AVFrame* source, uint8_t* out) {
    checkSize(source);
    // Only the window is converted, from the even row and column at or before its corner
    // and over an even size, so every pixel meets the same chroma sample and scale steps
    // as in a conversion of the whole picture; a column or row more is cut off after.
    const AVPixFmtDescriptor* desc =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(source->format));
    if (!desc) throw std::runtime_error("unknown picture format");
    const int x0 = window_.left & ~1, y0 = window_.top & ~1;
    int w = window_.width + (window_.left - x0), h = window_.height + (window_.top - y0);
    w += w & 1;
    h += h & 1;
    if (x0 + w > source->width || y0 + h > source->height) {
        // An odd picture size leaves no room to round up: convert the picture whole.
        w = source->width - x0;
        h = source->height - y0;
    }

    SwsContext* sws = rgbConverter(sws_, swsKey_, source->format, w, h);
    // The planes from row `y` (even) of the converted area on.
    auto planesFrom = [&](int y, const uint8_t*(&planes)[4]) {
        for (int p = 0; p < 4; ++p) {
            planes[p] = nullptr;
            if (!source->data[p]) continue;
            const int shiftX = p == 1 || p == 2 ? desc->log2_chroma_w : 0;
            const int shiftY = p == 1 || p == 2 ? desc->log2_chroma_h : 0;
            // The decoder gives planar pictures: one byte per sample in every plane.
            planes[p] = source->data[p] +
                        static_cast<ptrdiff_t>((y0 + y) >> shiftY) * source->linesize[p] +
                        (x0 >> shiftX);
        }
    };
    const uint8_t* planes[4];
    planesFrom(0, planes);
    const int dx = window_.left - x0, dy = window_.top - y0;
    const size_t row = static_cast<size_t>(window_.width) * 3;
    if (dx == 0 && dy == 0 && w == window_.width && h == window_.height &&
        converterRowBytes(w) <= static_cast<int>(row)) {
        // The window is what gets converted: straight into the caller's buffer. The
        // converter's vector code writes whole blocks of pixels, up to a block past a
        // row's end; that lands in the next row before the next row is written, but past
        // the last row it would leave the buffer. So the last row pair (the last row of
        // an odd height) goes through room of its own, converted by a converter of that
        // height: the same arithmetic, since each pixel depends only on its samples.
        const int tail = h % 2 == 1 ? 1 : std::min(h, 2);
        const int head = h - tail;
        int strides[4] = {static_cast<int>(row), 0, 0, 0};
        if (head > 0) {
            uint8_t* targets[4] = {out, nullptr, nullptr, nullptr};
            sws_scale(sws, planes, source->linesize, 0, head, targets, strides);
        }
        SwsContext* last = rgbConverter(tailSws_, tailKey_, source->format, w, tail);
        const uint8_t* tailPlanes[4];
        planesFrom(head, tailPlanes);
        staging_.resize(row * tail + kOverrun);
        uint8_t* targets[4] = {staging_.data(), nullptr, nullptr, nullptr};
        sws_scale(last, tailPlanes, source->linesize, 0, tail, targets, strides);
        std::memcpy(out + row * head, staging_.data(), row * tail);
        return;
    }
    const int stride = (converterRowBytes(w) + 63) / 64 * 64;
    // Kept between calls: a fresh buffer of a picture's size costs more in page faults
    // than the conversion itself.
    staging_.resize(static_cast<size_t>(stride) * h + kOverrun);
    int strides[4] = {stride, 0, 0, 0};
    uint8_t* targets[4] = {staging_.data(), nullptr, nullptr, nullptr};
    sws_scale(sws, planes, source->linesize, 0, h, targets, strides);
    for (int y = 0; y < window_.height; ++y)
        std::memcpy(out + y * row, staging_.data() + static_cast<size_t>(y + dy) * stride + dx * 3,
                    row);
}

void FrameConverter::toYuv(const AVFrame* source, std::vector<uint8_t>& out) {
    checkSize(source);
    const int ow = window_.width, oh = window_.height;
    const int left = window_.left, top = window_.top;
    const int ocw = (ow + 1) / 2, och = (oh + 1) / 2;
    out.resize(static_cast<size_t>(ow) * oh + 2 * static_cast<size_t>(ocw) * och);
    const uint8_t* planes[3] = {source->data[0], source->data[1], source->data[2]};
    int strides[3] = {source->linesize[0], source->linesize[1], source->linesize[2]};
    const int w = source->width, h = source->height;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (source->format != AV_PIX_FMT_YUV420P) {
        // Other chroma layouts (4:2:2 streams) go through a conversion of the whole picture.
        const int key[5] = {source->format, w, h, 0, 0};
        if (!sws_ || !std::equal(key, key + 5, swsKey_)) {
            sws_.reset(sws_getContext(w, h, static_cast<AVPixelFormat>(source->format), w, h,
                                      AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
            if (!sws_) throw std::runtime_error("cannot convert the picture format");
            std::copy(key, key + 5, swsKey_);
            const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
            sws_setColorspaceDetails(sws_.get(), coefficients, 0, coefficients, 0, 0, 1 << 16,
                                     1 << 16);
        }
        staging_.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
        uint8_t* whole[4] = {
            staging_.data(), staging_.data() + static_cast<size_t>(w) * h,
            staging_.data() + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch, nullptr};
        int wholeStrides[4] = {w, cw, cw, 0};
        sws_scale(sws_.get(), source->data, source->linesize, 0, h, whole, wholeStrides);
        for (int p = 0; p < 3; ++p) {
            planes[p] = whole[p];
            strides[p] = wholeStrides[p];
        }
    }
    // A 4:2:0 picture is copied out as it is.
    uint8_t* y0 = out.data();
    for (int y = 0; y < oh; ++y)
        std::memcpy(y0 + static_cast<size_t>(y) * ow,
                    planes[0] + static_cast<ptrdiff_t>(y + top) * strides[0] + left,
                    static_cast<size_t>(ow));
    // Chroma is cut at the nearest even luma position, the best 4:2:0 allows.
    for (int c = 1; c <= 2; ++c) {
        uint8_t* to = y0 + static_cast<size_t>(ow) * oh + static_cast<size_t>(c - 1) * ocw * och;
        for (int y = 0; y < och; ++y) {
            const int sy = std::min(y + top / 2, ch - 1);
            const int sx = std::min(left / 2, cw - ocw);
            std::memcpy(to + static_cast<size_t>(y) * ocw,
                        planes[c] + static_cast<ptrdiff_t>(sy) * strides[c] + sx,
                        static_cast<size_t>(ocw));
        }
    }
}

}  // namespace framesource
