#include "mpeg/StreamWindow.h"

#include <algorithm>

namespace mpeg {

namespace {

constexpr size_t kReadSize = 256 * 1024;

}  // namespace

void StreamWindow::restart(uint64_t cursor) {
    cursor_ = cursor;
    buffer_.clear();
    bufferStart_ = cursor_;
    end_ = files_.totalSize();
}

bool StreamWindow::fill(size_t needed) {
    const uint64_t bufferEnd = bufferStart_ + buffer_.size();
    if (cursor_ + needed <= bufferEnd) return true;
    // Near the end there may be fewer bytes than asked for; they are still loaded, for a
    // caller that takes a truncated last packet, but the answer is false.
    const size_t reachable =
        static_cast<size_t>(std::min<uint64_t>(needed, end_ - std::min(end_, cursor_)));
    if (cursor_ >= bufferEnd) {
        buffer_.clear();
    } else {
        buffer_.erase(buffer_.begin(),
                      buffer_.begin() + static_cast<size_t>(cursor_ - bufferStart_));
    }
    bufferStart_ = cursor_;
    const size_t have = buffer_.size();
    const uint64_t readAt = bufferStart_ + have;
    const size_t want = std::max(reachable > have ? reachable - have : 0, kReadSize);
    const size_t room =
        static_cast<size_t>(std::min<uint64_t>(want, end_ - std::min(end_, readAt)));
    buffer_.resize(have + room);
    const size_t got = files_.read(readAt, buffer_.data() + have, room);
    buffer_.resize(have + got);
    return buffer_.size() >= needed;
}

}  // namespace mpeg
