#pragma once
// The containers an MPEG-1/2 video stream comes in. The numbers are those a .d2v project
// records as Stream_Type.

namespace mpeg {

enum class StreamType { Elementary = 0, Program = 1, Transport = 2, Pva = 3 };

// What the beginning of a stream is: its container and, for transport streams, the size
// of its packets.
struct DetectedType {
    StreamType type = StreamType::Elementary;
    int packetSize = 0;  // transport streams only: 188, 192 or 204
};

}  // namespace mpeg
