#pragma once
// The containers an MPEG-1/2 video stream comes in, and how a stream's first bytes tell
// which one it is. The numbers are those a .d2v project records as Stream_Type.

namespace mpeg {

class SourceFiles;

enum class StreamType { Elementary = 0, Program = 1, Transport = 2, Pva = 3 };

// What the beginning of a stream is: its container and, for transport streams, the size
// of its packets.
struct DetectedType {
    StreamType type = StreamType::Elementary;
    int packetSize = 0;  // transport streams only: 188, 192 or 204
};

// What the beginning of `files` is. Throws StreamError (naming the first file) when no
// MPEG video container is recognised in the first bytes, or when it cannot be read.
DetectedType detectStreamType(SourceFiles& files);

}  // namespace mpeg
