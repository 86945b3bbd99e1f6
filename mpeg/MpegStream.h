#pragma once
// Reading the video elementary stream out of MPEG-1/2 files.
//
// SourceFiles joins a list of files (a VOB set) into one continuous byte stream.
// VideoDemuxer reads that stream from any (file, offset) and hands out the bytes of the
// video elementary stream in chunks, each tagged with the place a .d2v line records for a
// start code that begins in it. StartCodeScanner walks the start codes of those bytes.
//
// The place recorded for a start code depends on the container:
//   elementary stream: the offset of the start code's first byte;
//   program stream:    the offset of the pack header (00 00 01 BA) of the pack holding the
//                      start code's first byte (the offset where that pack's packet, or
//                      the first packet read, began when there was no pack header);
//   transport stream:  the offset of the sync byte of the TS packet holding it (4 bytes
//                      earlier for 192-byte packets, at their timestamp prefix).
// Seeking to that place and reading forward therefore always meets the start code again.
//
// The demuxing is our own rather than a general container library's because those
// places are pack and packet offsets, which such libraries do not report for the
// elementary stream bytes they hand out.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mpeg/StreamType.h"

namespace mpeg {

// A growable byte buffer whose growth leaves the new room unwritten: the buffers below
// are filled by a read or a copy straight after they grow, and zeroing them first (as
// std::vector does) would cost a pass over every byte of the stream.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer& other) { *this = other; }
    ByteBuffer& operator=(const ByteBuffer& other) {
        if (this != &other) {
            resize(other.size_);
            if (size_ > 0) std::memcpy(data_.get(), other.data_.get(), size_);
        }
        return *this;
    }
    ByteBuffer(ByteBuffer&&) noexcept = default;
    ByteBuffer& operator=(ByteBuffer&&) noexcept = default;

    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t* begin() { return data_.get(); }
    uint8_t* end() { return data_.get() + size_; }
    const uint8_t* begin() const { return data_.get(); }
    const uint8_t* end() const { return data_.get() + size_; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    uint8_t operator[](size_t i) const { return data_[i]; }

    void clear() { size_ = 0; }
    // New bytes are unspecified until written.
    void resize(size_t size) {
        if (size > capacity_) {
            const size_t capacity = std::max(size, capacity_ * 2);
            std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
            if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        size_ = size;
    }
    // Drops the bytes in [first, last), moving the rest down.
    void erase(uint8_t* first, uint8_t* last) {
        std::memmove(first, last, static_cast<size_t>(end() - last));
        size_ -= static_cast<size_t>(last - first);
    }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// A source file that cannot be opened or read, or a stream that is not MPEG video.
// what() names the file and the reason.
class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A place in the stream: zero-based file index and byte offset in that file.
struct StreamPosition {
    int file = 0;
    uint64_t offset = 0;

    bool operator==(const StreamPosition& o) const { return file == o.file && offset == o.offset; }
    bool operator!=(const StreamPosition& o) const { return !(*this == o); }
};

// Several files read as one stream. Files are opened one at a time, when read.
class SourceFiles {
public:
    // Takes the sizes of all files at once. Throws StreamError naming the first file that
    // is missing or not a regular file, or when `paths` is empty.
    explicit SourceFiles(std::vector<std::string> paths);
    ~SourceFiles();
    SourceFiles(const SourceFiles&) = delete;
    SourceFiles& operator=(const SourceFiles&) = delete;

    int count() const { return static_cast<int>(paths_.size()); }
    const std::string& path(int file) const { return paths_.at(file); }
    uint64_t size(int file) const { return sizes_.at(file); }
    uint64_t totalSize() const { return starts_.back(); }

    // Offset in the joined stream of `position`; throws StreamError when the file index
    // is out of range or the offset lies beyond the end of that file.
    uint64_t globalOffset(StreamPosition position) const;
    // The file and offset of a joined-stream offset (offsets at a file boundary belong to
    // the later file; totalSize() maps to the end of the last file).
    StreamPosition locate(uint64_t global) const;

    // Reads up to `size` bytes from joined-stream offset `global`, across file boundaries.
    // Returns the number read, less than `size` only at the end of the stream. Throws
    // StreamError when a file fails to open or read.
    size_t read(uint64_t global, uint8_t* buffer, size_t size);

private:
    std::vector<std::string> paths_;
    std::vector<uint64_t> sizes_;
    std::vector<uint64_t> starts_;  // joined offset of each file, plus the total at the end
    std::ifstream open_;
    int openIndex_ = -1;
    uint64_t openOffset_ = 0;  // where the open file's read pointer stands
};

// What the beginning of a stream is. Throws StreamError (naming the first file) when no
// MPEG video container is recognised in the first bytes.
DetectedType detectStreamType(SourceFiles& files);

// One piece of the video elementary stream.
struct VideoChunk {
    ByteBuffer bytes;
    // Elementary streams: where bytes[0] lies, and bytes[i] lies i bytes later (a chunk
    // never spans two files). Other containers: the place recorded for every byte of
    // the chunk (see the file comment).
    StreamPosition position;
    bool perByte = false;  // true when positions advance with the bytes (elementary stream)
    // DVD navigation: VOB and cell id of the latest DSI packet before this chunk (0, 0
    // when none was seen).
    int vobId = 0;
    int cellId = 0;
};

// Hands out the video elementary stream of `files`, starting at `start`.
// Program streams: starts with the pack or packet header at `start` when there is one
// there, and otherwise (and after damaged bytes) at the next pack header; takes the first
// video stream (ids E0-EF) it meets, reads MPEG-1 and MPEG-2 packet headers and skips
// every other stream and padding.
// Transport streams: resynchronises on the sync byte pattern, takes the first PID that
// carries a video packet (ids E0-EF) and skips the rest.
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
    uint64_t readOffset() const { return cursor_; }
    // For transport streams: the PID of the video stream once found, -1 before; the PID
    // of the first audio stream (MPEG audio, AC-3/private) seen so far, -1 before.
    int videoPid() const { return videoPid_; }
    int audioPid() const { return audioPid_; }
    // For transport streams: the first PID seen carrying a clock reference, -1 before.
    int pcrPid() const { return pcrPid_; }

private:
    bool fill(size_t needed);  // makes `needed` bytes available at cursor_, false at end
    const uint8_t* at(size_t i) const { return buffer_.data() + (cursor_ - bufferStart_) + i; }
    bool nextChunk(VideoChunk& chunk);
    bool nextElementary(VideoChunk& chunk);
    bool nextProgram(VideoChunk& chunk);
    bool nextTransport(VideoChunk& chunk);
    // Hands out `size` bytes of video: as a view when one is asked for, else copied into
    // `chunk`.
    void deliver(VideoChunk& chunk, const uint8_t* data, size_t size);
    bool resyncProgram();
    bool resyncTransport();
    void noteNavigation(const uint8_t* payload, size_t size);

    SourceFiles& files_;
    DetectedType type_;
    ByteBuffer buffer_;
    uint64_t bufferStart_ = 0;  // joined offset of buffer_[0]
    uint64_t cursor_ = 0;       // joined offset of the next byte to parse
    uint64_t end_ = 0;
    uint64_t packPosition_ = 0;  // joined offset of the current pack (program streams)
    int videoStreamId_ = -1;
    int videoPid_ = -1;
    int audioPid_ = -1;
    int pcrPid_ = -1;
    int vobId_ = 0;
    int cellId_ = 0;
    bool inVideoPes_ = false;            // transport: a video packet has begun, its bytes are video
    bool view_ = false;                  // the current call hands out a view
    const uint8_t* viewData_ = nullptr;  // the view handed out by the current call
    size_t delivered_ = 0;               // bytes handed out by the current call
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
