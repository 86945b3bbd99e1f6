#pragma once
// Reading the video elementary stream out of MPEG-1/2 files.
//
// SourceFiles joins a list of files (a VOB set) into one continuous byte stream.
// VideoDemuxer reads that stream from any (file, offset) and hands out the bytes of the
// video elementary stream in chunks, each tagged with the place a .d2v line records for a
// start code that begins in it. StartCodeScanner walks the start codes of those bytes.
//
// Each container has a reader of its own (ElementaryStream.h, ProgramStream.h,
// TransportStream.h), which says what place it records: the start code's own offset, its
// pack's, or its packet's. Seeking to that place and reading forward therefore always
// meets the start code again.
//
// The demuxing is our own rather than a general container library's because those
// places are pack and packet offsets, which such libraries do not report for the
// elementary stream bytes they hand out.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpeg/ByteBuffer.h"
#include "mpeg/ElementaryStream.h"
#include "mpeg/ProgramStream.h"
#include "mpeg/SourceFiles.h"
#include "mpeg/StreamType.h"
#include "mpeg/StreamWindow.h"
#include "mpeg/TransportStream.h"

namespace mpeg {

// One piece of the video elementary stream.
struct VideoChunk {
    ByteBuffer bytes;
    // Elementary streams: where bytes[0] lies, and bytes[i] lies i bytes later (a chunk
    // never spans two files). Other containers: the place recorded for every byte of
    // the chunk (see the container readers).
    StreamPosition position;
    bool perByte = false;  // true when positions advance with the bytes (elementary stream)
    // DVD navigation: VOB and cell id of the latest DSI packet before this chunk (0, 0
    // when none was seen).
    int vobId = 0;
    int cellId = 0;
};

// Hands out the video elementary stream of `files`, starting at `start`, through the
// reader of the stream's container.
class VideoDemuxer {
public:
    // `files` must outlive the demuxer. Throws StreamError for a start beyond the end.
    VideoDemuxer(SourceFiles& files, DetectedType type, StreamPosition start = {});

    // Starts over at `start`, as a new demuxer would, keeping the read buffer. Throws
    // StreamError for a start beyond the end.
    void restart(StreamPosition start);

    // Fills `chunk` with the next non-empty piece of video; false at the end of the
    // stream. Throws StreamError when a file cannot be read.
    bool next(VideoChunk& chunk);
    // The same, but the bytes are not copied: `data` points at them where they lie in the
    // read buffer (chunk.bytes stays empty). They stay valid until the next call to next()
    // or restart(), so that a scanner can look at them in place.
    bool next(VideoChunk& chunk, const uint8_t*& data, size_t& size);

    // Joined-stream offset of the next byte the demuxer will read (for progress).
    uint64_t readOffset() const { return window_.cursor(); }
    // For transport streams (see TransportStreamReader), -1 for the others.
    int videoPid() const { return transport_.videoPid(); }
    int audioPid() const { return transport_.audioPid(); }
    int pcrPid() const { return transport_.pcrPid(); }

private:
    // The next piece of video where it lies in the window, from the container's reader.
    bool nextPiece(VideoPiece& piece);

    SourceFiles& files_;
    DetectedType type_;
    StreamWindow window_;
    ElementaryStreamReader elementary_;
    ProgramStreamReader program_;
    TransportStreamReader transport_;
};

// The start codes (00 00 01 xx) of the video elementary stream.
//
// The chunks are searched where the demuxer read them; only the few bytes that a start
// code or a header may carry over into the next chunk are copied (into the carry).
class StartCodeScanner {
public:
    struct StartCode {
        uint8_t code = 0;         // the byte after 00 00 01
        StreamPosition position;  // the place to record for it
        int vobId = 0;
        int cellId = 0;
    };

    explicit StartCodeScanner(VideoDemuxer& demuxer) : demuxer_(demuxer) {}

    // Finds the next start code; false at the end of the stream.
    bool next(StartCode& startCode);
    // Copies up to `size` (at most kMaxPeek) bytes that follow the last start code found
    // (after its four bytes) into `out`; fewer only at the end of the stream. For parsing
    // headers.
    size_t peek(uint8_t* out, size_t size);
    static constexpr size_t kMaxPeek = 64;

private:
    struct Segment {
        uint64_t start;  // offset of the chunk's first byte among all video bytes
        StreamPosition position;
        bool perByte;
        int vobId;
        int cellId;
    };
    // Keeps the bytes from video offset `keepFrom` on in the carry and makes the next chunk
    // the current one; false at the end of the stream (the carry is kept then too).
    bool pull(uint64_t keepFrom);
    // Searches the bytes from scan_ that lie in the carry, with the first bytes of the
    // current chunk after them; true with `offset` set when a start code begins there.
    bool searchCarry(uint64_t& offset, uint8_t& code);
    void found(uint64_t offset, uint8_t code, StartCode& startCode);
    // Fills in everything but the code byte of a start code at video offset `at`.
    void describe(uint64_t at, StartCode& out) const;

    VideoDemuxer& demuxer_;
    VideoChunk chunk_;
    const uint8_t* data_ = nullptr;  // the current chunk, in the demuxer's read buffer
    size_t size_ = 0;
    uint64_t dataStart_ = 0;  // video offset of data_[0]
    ByteBuffer carry_;        // the video bytes just before data_ that are still needed
    uint64_t carryStart_ = 0;
    std::vector<Segment> segments_;  // those of the carry and the current chunk
    bool ended_ = false;             // the demuxer has no more chunks
    uint64_t scan_ = 0;              // video offset where the next search begins
    uint64_t payload_ = 0;           // video offset after the last start code found
    bool found_ = false;
};

}  // namespace mpeg
