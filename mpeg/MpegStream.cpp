#include "mpeg/MpegStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "mpeg/MpegSyntax.h"
#include "mpeg/OpenFailure.h"
#include "platform/Assert.h"

namespace mpeg {

namespace {

constexpr size_t kReadSize = 256 * 1024;
constexpr size_t kElementaryChunk = 64 * 1024;
constexpr size_t kDetectSize = 64 * 1024;

constexpr uint8_t kPackStart = 0xBA;
constexpr uint8_t kProgramEnd = 0xB9;
constexpr uint8_t kSystemHeader = 0xBB;
constexpr uint8_t kPrivateStream2 = 0xBF;
// Video start codes (pictures, slices, extensions) that the head of a stream without a
// sequence header must hold to count as video: a few hundred slices are usual.
constexpr int kMinimumVideoCodes = 64;

bool isVideoStreamId(int id) {
    return id >= 0xE0 && id <= 0xEF;
}
bool isAudioStreamId(int id) {
    return (id >= 0xC0 && id <= 0xDF) || id == 0xBD;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// SourceFiles

SourceFiles::SourceFiles(std::vector<std::string> paths) : paths_(std::move(paths)) {
    if (paths_.empty()) throw StreamError("no input file given");
    starts_.push_back(0);
    for (const std::string& path : paths_) {
        std::error_code error;
        const auto status = std::filesystem::status(path, error);
        // A name that is not there sets the error as well; any other error (no access to
        // its folder, say) is told as the system words it.
        if (status.type() == std::filesystem::file_type::not_found)
            throw StreamError(path + ": file not found");
        if (error) throw StreamError(openFailure(path + ": cannot open the file", error.value()));
        if (!std::filesystem::is_regular_file(status))
            throw StreamError(path + ": not a regular file");
        const uint64_t size = std::filesystem::file_size(path, error);
        if (error) throw StreamError(path + ": " + error.message());
        sizes_.push_back(size);
        starts_.push_back(starts_.back() + size);
    }
}

SourceFiles::~SourceFiles() = default;

uint64_t SourceFiles::globalOffset(StreamPosition position) const {
    if (position.file < 0 || position.file >= count())
        throw StreamError("file index " + std::to_string(position.file) + " out of range (" +
                          std::to_string(count()) + " files)");
    if (position.offset > sizes_[position.file])
        throw StreamError(paths_[position.file] + ": offset " + std::to_string(position.offset) +
                          " beyond the end of the file");
    return starts_[position.file] + position.offset;
}

StreamPosition SourceFiles::locate(uint64_t global) const {
    // The last file whose start is not after `global`: with empty files sharing a start,
    // that is the one that actually holds the byte.
    auto it = std::upper_bound(starts_.begin(), starts_.end() - 1, global);
    int file = static_cast<int>(it - starts_.begin()) - 1;
    file = std::clamp(file, 0, count() - 1);
    return {file, std::min(global - starts_[file], sizes_[file])};
}

size_t SourceFiles::read(uint64_t global, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size && global < totalSize()) {
        const StreamPosition at = locate(global);
        const uint64_t left = sizes_[at.file] - at.offset;
        if (left == 0) break;  // only at the very end
        if (openIndex_ != at.file) {
            open_.close();
            open_.clear();
            openIndex_ = -1;
            errno = 0;
            open_.open(paths_[at.file], std::ios::binary);
            if (!open_)
                throw StreamError(openFailure(paths_[at.file] + ": cannot open the file", errno));
            openIndex_ = at.file;
            openOffset_ = 0;
        }
        if (openOffset_ != at.offset) {
            open_.clear();
            open_.seekg(static_cast<std::streamoff>(at.offset));
            if (!open_) throw StreamError(paths_[at.file] + ": cannot seek in the file");
            openOffset_ = at.offset;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, size - done));
        // The stream reports a failed read and the end of the file alike; only the system's
        // error number tells a failing disk from a file that shrank.
        errno = 0;
        open_.read(reinterpret_cast<char*>(buffer + done), static_cast<std::streamsize>(want));
        const int readError = errno;
        const size_t got = static_cast<size_t>(open_.gcount());
        openOffset_ += got;
        if (got < want) {
            openIndex_ = -1;
            open_.close();
            if (readError != 0)
                throw StreamError(paths_[at.file] + ": read failed (" +
                                  std::generic_category().message(readError) + ")");
            // The size was taken when the set was opened; a file that shrank since is damaged
            // input, not the end of the stream.
            throw StreamError(paths_[at.file] + ": read failed (file shorter than expected)");
        }
        done += got;
        global += got;
    }
    return done;
}

// ---------------------------------------------------------------------------------------
// Stream type detection

DetectedType detectStreamType(SourceFiles& files) {
    std::vector<uint8_t> head(
        static_cast<size_t>(std::min<uint64_t>(kDetectSize, files.totalSize())));
    head.resize(files.read(0, head.data(), head.size()));
    const size_t size = head.size();

    // Transport streams: the sync byte recurs at the packet size. Several hits in a row are
    // required so that a program stream's payload cannot pass by chance.
    for (int packetSize : {188, 192, 204}) {
        const size_t sync = packetSize == 192 ? 4 : 0;
        for (size_t first = 0; first < static_cast<size_t>(packetSize) && first + sync < size;
             ++first) {
            int hits = 0;
            size_t at = first + sync;
            while (at < size && head[at] == 0x47 && hits < 8) {
                ++hits;
                at += packetSize;
            }
            const bool allSeen = at >= size;
            if (hits >= 5 || (allSeen && hits >= 2 && first == 0))
                return {StreamType::Transport, packetSize};
        }
    }

    // Otherwise the first start codes tell: a pack header or a packet start code means a
    // program stream; a sequence header before any of those an elementary stream. An
    // elementary stream cut out of a longer one may hold a whole GOP of pictures and slices
    // before its first sequence header: many video start codes and no system one then
    // also make an elementary stream.
    size_t at = 0;
    int videoCodes = 0;
    while (at < size) {
        const size_t hit = findStartCode(head.data() + at, size - at);
        if (hit == size - at) break;
        const uint8_t code = head[at + hit + 3];
        if (code == kPackStart || isVideoStreamId(code) || code == kSystemHeader)
            return {StreamType::Program, 0};
        if (code == kSequenceHeader) return {StreamType::Elementary, 0};
        if (code <= kGopStart) ++videoCodes;
        at += hit + 4;
    }
    if (videoCodes >= kMinimumVideoCodes && size == kDetectSize) return {StreamType::Elementary, 0};
    throw StreamError(files.path(0) + ": not an MPEG-1/2 video stream");
}

// ---------------------------------------------------------------------------------------
// VideoDemuxer

VideoDemuxer::VideoDemuxer(SourceFiles& files, DetectedType type, StreamPosition start)
    : files_(files), type_(type) {
    restart(start);
}

void VideoDemuxer::restart(StreamPosition start) {
    cursor_ = files_.globalOffset(start);
    buffer_.clear();
    bufferStart_ = cursor_;
    packPosition_ = cursor_;
    end_ = files_.totalSize();
    videoStreamId_ = videoPid_ = audioPid_ = pcrPid_ = -1;
    vobId_ = cellId_ = 0;
    inVideoPes_ = false;
}

bool VideoDemuxer::fill(size_t needed) {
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

bool VideoDemuxer::next(VideoChunk& chunk) {
    view_ = false;
    return nextChunk(chunk);
}

bool VideoDemuxer::next(VideoChunk& chunk, const uint8_t*& data, size_t& size) {
    view_ = true;
    const bool got = nextChunk(chunk);
    view_ = false;
    data = viewData_;
    size = delivered_;
    return got;
}

void VideoDemuxer::deliver(VideoChunk& chunk, const uint8_t* data, size_t size) {
    delivered_ = size;
    if (view_) {
        viewData_ = data;
        return;
    }
    chunk.bytes.resize(size);
    std::memcpy(chunk.bytes.data(), data, size);
}

bool VideoDemuxer::nextChunk(VideoChunk& chunk) {
    chunk.bytes.clear();
    delivered_ = 0;
    viewData_ = nullptr;
    switch (type_.type) {
        case StreamType::Elementary:
            return nextElementary(chunk);
        case StreamType::Program:
            return nextProgram(chunk);
        case StreamType::Transport:
            return nextTransport(chunk);
        case StreamType::Pva:
            break;
    }
    throw StreamError("PVA streams are not supported");
}

bool VideoDemuxer::nextElementary(VideoChunk& chunk) {
    if (cursor_ >= end_) return false;
    const StreamPosition where = files_.locate(cursor_);
    // A chunk stays inside one file, so that positions can advance with its bytes.
    const uint64_t leftInFile = files_.size(where.file) - where.offset;
    if (view_) {
        // Whatever the read buffer holds of this file, looked at where it lies.
        if (!fill(1)) return false;
        const uint64_t available = bufferStart_ + buffer_.size() - cursor_;
        deliver(chunk, at(0), static_cast<size_t>(std::min(available, leftInFile)));
    } else {
        // Read straight to where the bytes are wanted.
        const size_t size = static_cast<size_t>(std::min<uint64_t>(kElementaryChunk, leftInFile));
        chunk.bytes.resize(size);
        delivered_ = files_.read(cursor_, chunk.bytes.data(), size);
        chunk.bytes.resize(delivered_);
    }
    cursor_ += delivered_;
    chunk.position = where;
    chunk.perByte = true;
    chunk.vobId = chunk.cellId = 0;
    return delivered_ > 0;
}

bool VideoDemuxer::resyncProgram() {
    // Packet payloads can hold any bytes; only a pack header is a safe place to start over.
    for (;;) {
        if (!fill(4)) return false;
        const size_t available = static_cast<size_t>(bufferStart_ + buffer_.size() - cursor_);
        const uint8_t* data = at(0);
        size_t from = 0;
        while (from < available) {
            const size_t hit = findStartCode(data + from, available - from);
            if (hit == available - from) break;
            if (data[from + hit + 3] == kPackStart) {
                cursor_ += from + hit;
                return true;
            }
            from += hit + 3;
        }
        // Keep the last three bytes: they may begin a start code.
        const size_t keep = std::min<size_t>(3, available);
        cursor_ += available - keep;
        if (cursor_ + keep >= end_) return false;
        if (!fill(keep + 1)) return false;
    }
}

void VideoDemuxer::noteNavigation(const uint8_t* payload, size_t size) {
    // A DVD DSI packet: substream 01, then the general information whose 25th and 26th
    // bytes are the VOB id and whose 28th is the cell id.
    if (size < 1 + 28 || payload[0] != 0x01) return;
    const uint8_t* gi = payload + 1;
    vobId_ = gi[24] << 8 | gi[25];
    cellId_ = gi[27];
}

bool VideoDemuxer::nextProgram(VideoChunk& chunk) {
    bool synced = true;
    for (;;) {
        if (!synced && !resyncProgram()) return false;
        synced = false;
        if (!fill(4)) return false;
        const uint8_t* p = at(0);
        if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < kProgramEnd) continue;
        const uint8_t code = p[3];
        if (code == kProgramEnd) {
            cursor_ += 4;
            synced = true;
            continue;
        }
        if (code == kPackStart) {
            if (!fill(12)) return false;
            p = at(0);
            size_t size = 0;
            if ((p[4] & 0xC0) == 0x40) {  // MPEG-2 pack header
                if (!fill(14)) return false;
                p = at(0);
                size = 14 + (p[13] & 0x07);
            } else if ((p[4] & 0xF0) == 0x20) {  // MPEG-1 pack header
                size = 12;
            } else {
                cursor_ += 4;
                continue;
            }
            packPosition_ = cursor_;
            cursor_ += size;
            synced = true;
            continue;
        }
        if (!fill(6)) return false;
        p = at(0);
        const size_t length = static_cast<size_t>(p[4]) << 8 | p[5];
        size_t total = 6 + length;
        bool truncated = false;
        if (!fill(total)) {
            // The last packet of a cut stream: take what there is.
            total = static_cast<size_t>(std::min<uint64_t>(total, end_ - cursor_));
            truncated = true;
        }
        p = at(0);
        if (code == kPrivateStream2) {
            noteNavigation(p + 6, total - 6);
        } else if (isVideoStreamId(code) && (videoStreamId_ < 0 || videoStreamId_ == code)) {
            size_t header = 6;
            if (total > 6 && (p[6] & 0xC0) == 0x80) {  // MPEG-2 packet header
                header = total > 8 ? 9 + p[8] : total + 1;
            } else {  // MPEG-1 packet header: stuffing, STD buffer, time stamps
                while (header < total && p[header] == 0xFF && header < 6 + 16) ++header;
                if (header < total && (p[header] & 0xC0) == 0x40) header += 2;
                if (header < total) {
                    if ((p[header] & 0xF0) == 0x20)
                        header += 5;
                    else if ((p[header] & 0xF0) == 0x30)
                        header += 10;
                    else if (p[header] == 0x0F)
                        header += 1;
                    else
                        header = total + 1;  // not a valid header
                }
            }
            if (header <= total) {
                videoStreamId_ = code;
                deliver(chunk, p + header, total - header);
                chunk.position = files_.locate(packPosition_);
                chunk.perByte = false;
                chunk.vobId = vobId_;
                chunk.cellId = cellId_;
            }
        }
        cursor_ += total;
        synced = !truncated;
        if (delivered_ > 0) return true;
        if (truncated) return false;
    }
}

bool VideoDemuxer::resyncTransport() {
    const size_t packetSize = static_cast<size_t>(type_.packetSize);
    const size_t sync = packetSize == 192 ? 4 : 0;
    for (;;) {
        if (!fill(4 * packetSize) && !fill(packetSize)) return false;
        const size_t available = static_cast<size_t>(bufferStart_ + buffer_.size() - cursor_);
        // Candidates are places with a whole packet after them; a sync byte there and at
        // the next two packets (as far as the stream goes) marks a packet start.
        size_t candidates = available - packetSize + 1;
        if (cursor_ + available < end_) candidates = std::min(candidates, packetSize);
        for (size_t first = 0; first < candidates; ++first) {
            int checked = 0;
            bool ok = true;
            for (size_t k = first + sync; ok && k < available && checked < 3; k += packetSize) {
                ok = *at(k) == 0x47;
                ++checked;
            }
            if (ok) {
                cursor_ += first;
                return true;
            }
        }
        cursor_ += candidates;
    }
}

bool VideoDemuxer::nextTransport(VideoChunk& chunk) {
    const size_t packetSize = static_cast<size_t>(type_.packetSize);
    const size_t sync = packetSize == 192 ? 4 : 0;
    for (;;) {
        if (!fill(packetSize)) return false;
        const uint8_t* packet = at(sync);
        if (packet[0] != 0x47) {
            if (!resyncTransport()) return false;
            continue;
        }
        const uint64_t packetStart = cursor_;
        cursor_ += packetSize;
        if (packet[1] & 0x80) continue;  // transport error: the packet is damaged
        const int pid = (packet[1] & 0x1F) << 8 | packet[2];
        const bool unitStart = packet[1] & 0x40;
        const int adaptation = packet[3] >> 4 & 0x3;
        if (pcrPid_ < 0 && (adaptation & 2) && packet[4] > 0 && (packet[5] & 0x10)) pcrPid_ = pid;
        if (pid == 0x1FFF || !(adaptation & 1)) continue;
        size_t payload = 4;
        if (adaptation & 2) payload += 1 + packet[4];
        if (payload >= 188) continue;
        const uint8_t* data = packet + payload;
        size_t size = 188 - payload;
        if (unitStart && size >= 9 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
            const int id = data[3];
            if (videoPid_ < 0 && isVideoStreamId(id)) videoPid_ = pid;
            if (audioPid_ < 0 && isAudioStreamId(id)) audioPid_ = pid;
        }
        if (pid != videoPid_) continue;
        if (unitStart) {
            inVideoPes_ = false;
            if (size < 9 || data[0] != 0 || data[1] != 0 || data[2] != 1) continue;
            const size_t header = 9 + data[8];
            if (header > size) continue;
            inVideoPes_ = true;
            data += header;
            size -= header;
        }
        if (!inVideoPes_ || size == 0) continue;
        deliver(chunk, data, size);
        chunk.position = files_.locate(packetStart);
        chunk.perByte = false;
        chunk.vobId = chunk.cellId = 0;
        return true;
    }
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
