#include "mpeg/MpegStream.h"

#include <algorithm>
#include <cstring>

#include "mpeg/MpegSyntax.h"
#include "platform/Assert.h"

namespace mpeg {

// ---------------------------------------------------------------------------------------
// VideoDemuxer

VideoDemuxer::VideoDemuxer(SourceFiles& files, DetectedType type, StreamPosition start)
    : files_(files),
      type_(type),
      window_(files),
      elementary_(window_),
      program_(window_),
      transport_(window_, type.packetSize) {
    restart(start);
}

void VideoDemuxer::restart(StreamPosition start) {
    window_.restart(files_.globalOffset(start));
    program_.restart();
    transport_.restart();
}

bool VideoDemuxer::nextPiece(VideoPiece& piece) {
    switch (type_.type) {
        case StreamType::Elementary:
            return elementary_.next(piece);
        case StreamType::Program:
            return program_.next(piece);
        case StreamType::Transport:
            return transport_.next(piece);
        case StreamType::Pva:
            break;
    }
    throw StreamError("PVA streams are not supported");
}

bool VideoDemuxer::next(VideoChunk& chunk) {
    chunk.bytes.clear();
    VideoPiece piece;
    bool got = false;
    if (type_.type == StreamType::Elementary) {
        // Read straight to where the bytes are wanted.
        got = elementary_.read(chunk.bytes, piece);
    } else if (nextPiece(piece)) {
        chunk.bytes.resize(piece.size);
        std::memcpy(chunk.bytes.data(), piece.data, piece.size);
        got = true;
    }
    if (!got) return false;
    chunk.position = piece.position;
    chunk.perByte = piece.perByte;
    chunk.vobId = piece.vobId;
    chunk.cellId = piece.cellId;
    return true;
}

bool VideoDemuxer::next(VideoChunk& chunk, const uint8_t*& data, size_t& size) {
    chunk.bytes.clear();
    VideoPiece piece;
    const bool got = nextPiece(piece);
    data = got ? piece.data : nullptr;
    size = got ? piece.size : 0;
    if (!got) return false;
    chunk.position = piece.position;
    chunk.perByte = piece.perByte;
    chunk.vobId = piece.vobId;
    chunk.cellId = piece.cellId;
    return true;
}

// ---------------------------------------------------------------------------------------
// StartCodeScanner

bool StartCodeScanner::pull(uint64_t keepFrom) {
    const uint64_t dataEnd = dataStart_ + size_;
    TAVELKIN_ASSERT(keepFrom >= carryStart_ && keepFrom <= dataEnd);
    // The carry becomes the video bytes [keepFrom, dataEnd): what is left of it, then the
    // end of the chunk. These are a few bytes, never a whole chunk.
    if (keepFrom >= dataStart_) {
        carry_.clear();
    } else {
        carry_.erase(carry_.begin(), carry_.begin() + static_cast<size_t>(keepFrom - carryStart_));
    }
    const size_t from = keepFrom > dataStart_ ? static_cast<size_t>(keepFrom - dataStart_) : 0;
    const size_t old = carry_.size();
    carry_.resize(old + size_ - from);
    if (size_ > from) std::memcpy(carry_.data() + old, data_ + from, size_ - from);
    carryStart_ = keepFrom;
    dataStart_ = dataEnd;
    data_ = nullptr;
    size_ = 0;
    // The segments before the one that holds the first byte kept are not needed any more.
    size_t firstKept = 0;
    while (firstKept + 1 < segments_.size() && segments_[firstKept + 1].start <= keepFrom)
        ++firstKept;
    segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(firstKept));
    if (ended_ || !demuxer_.next(chunk_, data_, size_)) {
        ended_ = true;
        data_ = nullptr;
        size_ = 0;
        return false;
    }
    // Field by field: the demuxer has just written the chunk's description with narrower
    // stores, and copying the position as one wide load stalls on them (this stall alone
    // took a sixth of the time of indexing a program stream). The same holds for the
    // records handed out for each start code.
    Segment& segment = segments_.emplace_back();
    segment.start = dataStart_;
    segment.position.file = chunk_.position.file;
    segment.position.offset = chunk_.position.offset;
    segment.perByte = chunk_.perByte;
    segment.vobId = chunk_.vobId;
    segment.cellId = chunk_.cellId;
    return true;
}

void StartCodeScanner::describe(uint64_t offset, StartCode& out) const {
    TAVELKIN_ASSERT(!segments_.empty() && segments_.front().start <= offset);
    size_t i = segments_.size() - 1;
    while (segments_[i].start > offset) --i;
    const Segment& segment = segments_[i];
    // Field by field, straight into the caller's record (see pull()).
    out.position.file = segment.position.file;
    out.position.offset = segment.position.offset;
    if (segment.perByte) out.position.offset += offset - segment.start;
    out.vobId = segment.vobId;
    out.cellId = segment.cellId;
}

bool StartCodeScanner::searchCarry(uint64_t& offset, uint8_t& code) {
    for (;;) {
        // The carry's bytes from scan_ on, then up to three of the chunk: enough for a start
        // code that begins in the carry to be seen whole.
        const size_t have = static_cast<size_t>(dataStart_ - scan_);
        const size_t borrowed = std::min<size_t>(size_, 3);
        uint8_t joint[kMaxPeek + 3];
        TAVELKIN_ASSERT(have <= kMaxPeek);
        std::memcpy(joint, carry_.data() + (scan_ - carryStart_), have);
        if (borrowed > 0) std::memcpy(joint + have, data_, borrowed);
        const size_t hit = findStartCode(joint, have + borrowed);
        if (hit < have) {
            offset = scan_ + hit;
            code = joint[hit + 3];
            return true;
        }
        if (borrowed == 3 || ended_) {
            scan_ = dataStart_;
            return false;
        }
        // A chunk of one or two bytes cannot finish what the carry begins: it joins the carry.
        const uint64_t dataEnd = dataStart_ + size_;
        scan_ = std::max(scan_, dataEnd >= 3 ? dataEnd - 3 : 0);
        pull(scan_);
    }
}

void StartCodeScanner::found(uint64_t offset, uint8_t code, StartCode& startCode) {
    describe(offset, startCode);
    startCode.code = code;
    payload_ = offset + 4;
    scan_ = payload_;
    found_ = true;
}

bool StartCodeScanner::next(StartCode& startCode) {
    found_ = false;
    for (;;) {
        uint64_t offset = 0;
        uint8_t code = 0;
        if (scan_ < dataStart_ && searchCarry(offset, code)) {
            found(offset, code, startCode);
            return true;
        }
        const size_t from = static_cast<size_t>(scan_ - dataStart_);
        if (from < size_) {
            const size_t hit = findStartCode(data_ + from, size_ - from);
            if (from + hit < size_) {
                found(dataStart_ + from + hit, data_[from + hit + 3], startCode);
                return true;
            }
        }
        if (ended_) return false;
        // The last three bytes may begin a start code that the next chunk completes.
        const uint64_t dataEnd = dataStart_ + size_;
        scan_ = std::max(scan_, dataEnd >= 3 ? dataEnd - 3 : 0);
        pull(scan_);
    }
}

size_t StartCodeScanner::peek(uint8_t* out, size_t size) {
    TAVELKIN_ASSERT(size <= kMaxPeek);
    if (!found_) return 0;
    // A header that runs past the chunk: what there is of it moves to the carry.
    while (payload_ + size > dataStart_ + size_ && !ended_) pull(payload_);
    size_t n = 0;
    if (payload_ < dataStart_) {
        const size_t inCarry = static_cast<size_t>(dataStart_ - payload_);
        n = std::min(size, inCarry);
        std::memcpy(out, carry_.data() + (payload_ - carryStart_), n);
        if (n == size) return n;
    }
    const size_t fromData = static_cast<size_t>(payload_ + n - dataStart_);
    const size_t more = std::min(size - n, size_ - std::min(size_, fromData));
    if (more > 0) std::memcpy(out + n, data_ + fromData, more);
    return n + more;
}

}  // namespace mpeg
