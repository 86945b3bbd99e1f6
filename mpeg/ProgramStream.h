#pragma once
// Program streams (VOB, MPG): packs of packets, of which those of the first video stream
// met (ids E0-EF) carry the video. The place recorded for a start code is the offset of
// the pack header of the pack holding its first byte (the offset where that pack's
// packet, or the first packet read, began when there was no pack header).

#include "mpeg/StreamWindow.h"

namespace mpeg {

class ProgramStreamReader {
public:
    // `window` must outlive the reader.
    explicit ProgramStreamReader(StreamWindow& window) : window_(window) {}

    // Starts over at the window's cursor, as a new reader would.
    void restart();
    // The payload of the next video packet with any bytes, where it lies in the window;
    // false at the end of the stream. Starts with the pack or packet header at the cursor
    // when there is one there, and otherwise (and after damaged bytes) at the next pack
    // header; reads MPEG-1 and MPEG-2 packet headers and skips every other stream and
    // padding, noting the VOB and cell ids of DVD navigation packets. Throws StreamError
    // when a file cannot be read.
    bool next(VideoPiece& piece);

private:
    bool resync();
    void noteNavigation(const uint8_t* payload, size_t size);

    StreamWindow& window_;
    uint64_t packPosition_ = 0;  // joined offset of the current pack
    int videoStreamId_ = -1;
    int vobId_ = 0;
    int cellId_ = 0;
};

}  // namespace mpeg
