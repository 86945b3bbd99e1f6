#include "framesource/PicturePool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace framesource {
namespace {

// Rows start at this alignment, as the decoder's vector code wants them; it is also the
// alignment of each plane.
constexpr int kAlign = 64;
// Bytes after each plane that the decoder's vector code may read past its end, as
// FFmpeg's own allocator leaves them.
constexpr size_t kPlanePadding = 16 + kAlign;

size_t alignUp(size_t value) {
    return (value + kAlign - 1) / kAlign * kAlign;
}

int getPicture(AVCodecContext* codec, AVFrame* frame, int flags) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    // Only planar pictures of one byte a sample are laid out here; anything else is left
    // to FFmpeg's own allocator.
    if (!(codec->codec->capabilities & AV_CODEC_CAP_DR1) || !desc ||
        (desc->flags &
         (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
        frame->width <= 0 || frame->height <= 0)
        return avcodec_default_get_buffer2(codec, frame, flags);

    int width = frame->width, height = frame->height;
    int strideAlign[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(codec, &width, &height, strideAlign);
    int linesizes[4] = {};
    if (av_image_fill_linesizes(linesizes, format, width) < 0)
        return avcodec_default_get_buffer2(codec, frame, flags);
    ptrdiff_t strides[4] = {};
    for (int p = 0; p < 4; ++p) {
        linesizes[p] = static_cast<int>(alignUp(static_cast<size_t>(linesizes[p])));
        strides[p] = linesizes[p];
    }
    size_t planeSizes[4] = {};
    if (av_image_fill_plane_sizes(planeSizes, format, height, strides) < 0)
        return avcodec_default_get_buffer2(codec, frame, flags);
    size_t offsets[4] = {};
    size_t total = 0;
    for (int p = 0; p < 4; ++p) {
        offsets[p] = total;
        if (planeSizes[p] > 0) total = alignUp(total + planeSizes[p] + kPlanePadding);
    }

    AVBufferRef* buffer = static_cast<PicturePools*>(codec->opaque)->get(total + kAlign);
    if (!buffer) return AVERROR(ENOMEM);
    // The pool's buffers come from av_malloc, aligned already; aligned again all the same.
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer->data);
    uint8_t* base = buffer->data + (alignUp(start) - start);
    frame->buf[0] = buffer;
    for (int p = 0; p < 4; ++p) {
        frame->data[p] = planeSizes[p] > 0 ? base + offsets[p] : nullptr;
        frame->linesize[p] = planeSizes[p] > 0 ? linesizes[p] : 0;
    }
    frame->extended_data = frame->data;
    return 0;
}

}  // namespace

PicturePools::~PicturePools() {
    for (auto& entry : pools_) av_buffer_pool_uninit(&entry.second);
}

// Taken under the lock, so that no pool is let go of between finding it and taking from
// it; a pool let go of is freed once the last of its buffers comes back.
AVBufferRef* PicturePools::get(size_t size) {
    std::lock_guard<std::mutex> hold(lock_);
    AVBufferPool* pool = nullptr;
    for (auto& entry : pools_)
        if (entry.first == size) pool = entry.second;
    if (!pool) {
        pool = av_buffer_pool_init(size, av_buffer_alloc);
        if (!pool) return nullptr;
        try {
            pools_.emplace_back(size, pool);
        } catch (...) {
            av_buffer_pool_uninit(&pool);
            return nullptr;
        }
        if (pools_.size() > std::max<size_t>(sizesKept_, 1)) {
            av_buffer_pool_uninit(&pools_.front().second);
            pools_.erase(pools_.begin());
        }
    }
    return av_buffer_pool_get(pool);
}

void usePicturePool(AVCodecContext* codec, PicturePools& pools) {
    codec->opaque = &pools;
    codec->get_buffer2 = getPicture;
}

}  // namespace framesource
