#include "mpeg/StreamWindow.h"

#include <algorithm>
#include <cstring>

namespace mpeg {

namespace {

constexpr size_t kReadSize = 256 * 1024;

}  // namespace

void StreamWindow::restart(uint64_t cursor) {
    cursor_ = cursor;
    buffer_.clear();
    pad_ = 0;
    bufferStart_ = cursor_;
    end_ = files_.totalSize();
}

bool StreamWindow::fill(size_t needed) {
    const uint64_t bufferEnd = bufferStart_ + (buffer_.size() - pad_);
    if (cursor_ + needed <= bufferEnd) return true;
    // Near the end there may be fewer bytes than asked for; they are still loaded, for a
    // caller that takes a truncated last packet, but the answer is false.
    const size_t reachable =
        static_cast<size_t>(std::min<uint64_t>(needed, end_ - std::min(end_, cursor_)));
    // The bytes from the cursor on that are loaded already move to just before a cache
    // line, so that the read which follows them starts on one.
    const size_t have = cursor_ < bufferEnd ? static_cast<size_t>(bufferEnd - cursor_) : 0;
    const size_t pad =
        (ByteBuffer::kAlignment - have % ByteBuffer::kAlignment) % ByteBuffer::kAlignment;
    if (have > 0) {
        const size_t from = pad_ + static_cast<size_t>(cursor_ - bufferStart_);
        if (pad > from) buffer_.resize(pad + have);
        std::memmove(buffer_.data() + pad, buffer_.data() + from, have);
    }
    pad_ = pad;
    bufferStart_ = cursor_;
    const uint64_t readAt = bufferStart_ + have;
    const size_t want = std::max(reachable > have ? reachable - have : 0, kReadSize);
    const size_t room =
        static_cast<size_t>(std::min<uint64_t>(want, end_ - std::min(end_, readAt)));
    buffer_.resize(pad + have + room);
    const size_t got = files_.read(readAt, buffer_.data() + pad + have, room);
    buffer_.resize(pad + have + got);
    return have + got >= needed;
}

}  // namespace mpeg
