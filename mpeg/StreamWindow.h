#pragma once
// The demuxer's view of the joined source files: the bytes from a cursor on, read ahead
// in large blocks into one buffer, where the container readers parse their packets.

#include <cstddef>
#include <cstdint>

#include "mpeg/ByteBuffer.h"
#include "mpeg/SourceFiles.h"

namespace mpeg {

class StreamWindow {
public:
    // `files` must outlive the window.
    explicit StreamWindow(SourceFiles& files) : files_(files) {}
    StreamWindow(const StreamWindow&) = delete;
    StreamWindow& operator=(const StreamWindow&) = delete;

    // Puts the cursor at joined offset `cursor` and forgets the bytes read, keeping the
    // buffer's memory.
    void restart(uint64_t cursor);

    // Makes `needed` bytes available from the cursor on; false when the stream ends
    // before. Those there are near the end are still loaded (for a caller that takes a
    // truncated last packet). Throws StreamError when a file cannot be read.
    bool fill(size_t needed);
    // The byte `i` after the cursor, of those loaded. Valid until the next fill() or
    // restart().
    const uint8_t* at(size_t i) const {
        return buffer_.data() + pad_ + (cursor_ - bufferStart_) + i;
    }
    // Bytes loaded from the cursor on.
    size_t available() const {
        return static_cast<size_t>(bufferStart_ + (buffer_.size() - pad_) - cursor_);
    }

    // Joined offset of the next byte to parse.
    uint64_t cursor() const { return cursor_; }
    void advance(uint64_t bytes) { cursor_ += bytes; }
    // Joined offset of the end of the stream.
    uint64_t end() const { return end_; }
    SourceFiles& files() const { return files_; }

private:
    SourceFiles& files_;
    // The loaded bytes start at buffer_[pad_]; the pad puts the end of the bytes kept from
    // the last read on a cache line, where the next read then lands.
    ByteBuffer buffer_;
    size_t pad_ = 0;
    uint64_t bufferStart_ = 0;  // joined offset of buffer_[pad_]
    uint64_t cursor_ = 0;
    uint64_t end_ = 0;
};

// A piece of the video elementary stream that a container reader found: where it lies in
// the window, and the place a .d2v line records for a start code that begins in it.
struct VideoPiece {
    const uint8_t* data = nullptr;
    size_t size = 0;
    StreamPosition position;
    bool perByte = false;  // positions advance with the bytes (elementary streams)
    int vobId = 0;
    int cellId = 0;
};

}  // namespace mpeg
