#pragma once
// The pictures of a clip's samples as the frame source writes them, side by side in one
// block kept from clip to clip. The block is never cleared: the frame source writes every
// byte that is read back, and pages left untouched are faulted in by the decoding threads
// as they write, side by side, instead of by one thread clearing them first.

#include <cstddef>
#include <memory>

class SampleBuffers {
public:
    // Room for `count` pictures of `pictureBytes` each; the block is kept when it is
    // large enough already.
    void reserve(std::size_t count, std::size_t pictureBytes) {
        pictureBytes_ = pictureBytes;
        if (count * pictureBytes <= capacity_) return;
        // Forgotten first: when the new block cannot be had (out of memory), the next clip
        // must not take the old size for a block that is gone.
        block_.reset();
        capacity_ = 0;
        block_.reset(new unsigned char[count * pictureBytes]);
        capacity_ = count * pictureBytes;
    }
    unsigned char* picture(std::size_t index) { return block_.get() + index * pictureBytes_; }
    void release() noexcept {
        block_.reset();
        capacity_ = 0;
    }

private:
    std::unique_ptr<unsigned char[]> block_;
    std::size_t capacity_ = 0;
    std::size_t pictureBytes_ = 0;
};
