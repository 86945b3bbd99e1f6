#pragma once
// Memory for the decoder's pictures that is not cleared before it is handed out.
//
// FFmpeg's own allocator clears every new picture buffer, a pass over memory that the
// decoder then writes whole anyway: every macroblock of a picture is decoded or, in a
// damaged one, concealed. In a run on one clip nearly all picture buffers are new, so the
// clearing costs a pass over each of them on top of faulting them in. The buffers come
// from pools shared by all decoders that use the same PicturePools (one pool per picture
// size in use), so a buffer one decoder lets go of serves the next picture of any of them.

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

struct AVBufferPool;
struct AVBufferRef;
struct AVCodecContext;

namespace framesource {

class PicturePools {
public:
    // Keeps the pools of up to `sizesKept` picture sizes, the ones used last; the pool of
    // the size in use is kept whatever the limit.
    explicit PicturePools(size_t sizesKept) : sizesKept_(sizesKept) {}
    // Lets the pools go; each is freed once the last of its buffers comes back.
    ~PicturePools();
    PicturePools(const PicturePools&) = delete;
    PicturePools& operator=(const PicturePools&) = delete;

    // A buffer of `size` bytes, uncleared; null when out of memory. Any thread.
    AVBufferRef* get(size_t size);

private:
    const size_t sizesKept_;
    std::mutex lock_;
    std::vector<std::pair<size_t, AVBufferPool*>> pools_;  // buffer size and its pool, newest last
};

// Makes `codec` take its pictures from `pools`, which must outlive it. Call before
// avcodec_open2.
void usePicturePool(AVCodecContext* codec, PicturePools& pools);

}  // namespace framesource
