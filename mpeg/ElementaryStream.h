#pragma once
// Video elementary streams: every byte is video, and the place recorded for a start code
// is the offset of its first byte.

#include "mpeg/ByteBuffer.h"
#include "mpeg/StreamWindow.h"

namespace mpeg {

class ElementaryStreamReader {
public:
    // `window` must outlive the reader.
    explicit ElementaryStreamReader(StreamWindow& window) : window_(window) {}

    // The next piece of the stream, looked at where it lies in the window; false at the
    // end of the stream. A piece never spans two files, so that positions can advance
    // with its bytes. Throws StreamError when a file cannot be read.
    bool next(VideoPiece& piece);
    // The same, but read straight into `bytes` (piece.data points into them), in pieces
    // of at most 64 KiB.
    bool read(ByteBuffer& bytes, VideoPiece& piece);

private:
    StreamWindow& window_;
};

}  // namespace mpeg
