#pragma once
// Transport streams (TS, M2TS): fixed-size packets, of which those of the first PID that
// carries a video packet (ids E0-EF) carry the video. The place recorded for a start code
// is the offset of the sync byte of the packet holding its first byte (4 bytes earlier
// for 192-byte packets, at their timestamp prefix).

#include "mpeg/StreamWindow.h"

namespace mpeg {

class TransportStreamReader {
public:
    // `window` must outlive the reader. `packetSize` is 188, 192 or 204.
    TransportStreamReader(StreamWindow& window, int packetSize)
        : window_(window), packetSize_(static_cast<size_t>(packetSize)) {}

    // Starts over at the window's cursor, as a new reader would.
    void restart();
    // The video payload of the next packet of the video PID, where it lies in the
    // window; false at the end of the stream. Resynchronises on the sync byte pattern
    // after damaged bytes and skips damaged packets. Throws StreamError when a file
    // cannot be read.
    bool next(VideoPiece& piece);

    // The PID of the video stream once found, -1 before; the PID of the first audio
    // stream (MPEG audio, AC-3/private) seen so far, -1 before.
    int videoPid() const { return videoPid_; }
    int audioPid() const { return audioPid_; }
    // The first PID seen carrying a clock reference, -1 before.
    int pcrPid() const { return pcrPid_; }

private:
    bool resync();

    StreamWindow& window_;
    size_t packetSize_;
    int videoPid_ = -1;
    int audioPid_ = -1;
    int pcrPid_ = -1;
    bool inVideoPes_ = false;  // a video packet has begun: its bytes are video
};

}  // namespace mpeg
