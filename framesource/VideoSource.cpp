#include "framesource/VideoSource.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "mpeg/MpegStream.h"
#include "mpeg/MpegSyntax.h"

namespace framesource {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
// A coded picture larger than this is no MPEG-2 picture (the largest allowed buffer is
// well below); without the limit a file of garbage would be buffered whole.
constexpr size_t kMaxPictureBytes = 16 * 1024 * 1024;

// The video stream of any container the indexer reads, through the shared demuxer, so
// that a position means the same to the reader as to the writer. The video bytes of a
// program or transport stream are taken where the demuxer read them, not copied out
// first; an elementary stream is read straight into a chunk of its own, which costs the
// same one copy and reads no more than the chunk after a seek.
class DemuxedSource : public VideoSource {
public:
    DemuxedSource(const std::vector<std::string>& files, mpeg::DetectedType type)
        : files_(files), type_(type), views_(type.type != mpeg::StreamType::Elementary) {}

    void seek(size_t file, uint64_t position) override {
        chunk_.bytes.clear();
        data_ = nullptr;
        size_ = 0;
        used_ = 0;
        ended_ = false;
        const mpeg::StreamPosition at{static_cast<int>(file), position};
        // One demuxer for all seeks: its read buffer is faulted in once, not per frame.
        if (demuxer_)
            demuxer_->restart(at);
        else
            demuxer_ = std::make_unique<mpeg::VideoDemuxer>(files_, type_, at);
    }

    size_t read(uint8_t* buffer, size_t size) override {
        if (!demuxer_ || ended_) return 0;
        while (used_ == size_) {
            used_ = 0;
            const bool more =
                views_ ? demuxer_->next(chunk_, data_, size_) : demuxer_->next(chunk_);
            if (!views_) {
                data_ = chunk_.bytes.data();
                size_ = chunk_.bytes.size();
            }
            if (!more) {
                data_ = nullptr;
                size_ = 0;
                ended_ = true;
                return 0;
            }
        }
        const size_t n = std::min(size, size_ - used_);
        std::memcpy(buffer, data_ + used_, n);
        used_ += n;
        return n;
    }

private:
    mpeg::SourceFiles files_;
    mpeg::DetectedType type_;
    bool views_;  // the demuxer's bytes are read where they lie
    std::unique_ptr<mpeg::VideoDemuxer> demuxer_;
    mpeg::VideoChunk chunk_;
    const uint8_t* data_ = nullptr;  // the chunk being read: a view, or chunk_'s bytes
    size_t size_ = 0;
    size_t used_ = 0;
    bool ended_ = false;  // the demuxer reached the end since the last seek
};

}  // namespace

std::unique_ptr<VideoSource> openVideoSource(const std::vector<std::string>& files,
                                             const d2v::Settings& settings) {
    if (settings.streamType == mpeg::StreamType::Pva)
        throw std::runtime_error("PVA streams cannot be read");
    mpeg::DetectedType type;
    type.type = settings.streamType;
    type.packetSize = settings.transportPacketSize;
    if (type.type == mpeg::StreamType::Transport && type.packetSize == 0) {
        // Older projects do not record the packet size; the stream shows it.
        mpeg::SourceFiles probe(files);
        type.packetSize = mpeg::detectStreamType(probe).packetSize;
    }
    return std::make_unique<DemuxedSource>(files, type);
}

void PictureReader::restart() {
    buffer_.clear();
    begin_ = 0;
    endOfStream_ = false;
}

bool PictureReader::fill() {
    if (endOfStream_) return false;
    if (buffer_.size() - begin_ > kMaxPictureBytes)
        throw std::runtime_error("no MPEG picture boundary within 16 MB: not MPEG video");
    const size_t old = buffer_.size();
    buffer_.resize(old + kReadChunk);
    size_t got = source_.read(buffer_.data() + old, kReadChunk);
    buffer_.resize(old + got);
    if (got == 0) endOfStream_ = true;
    return got > 0;
}

// The offset of the next start code prefix 00 00 01 at or after `from`, with the few
// header bytes after it that the caller inspects already buffered unless the stream ends.
// npos when the stream ends first.
size_t PictureReader::findStartCode(size_t from) {
    // The start code and the header bytes read after it: a picture coding extension's
    // first five.
    constexpr size_t kLookahead = 9;
    for (;;) {
        const size_t size = buffer_.size();
        if (from < size) {
            const size_t code = from + mpeg::findStartCode(buffer_.data() + from, size - from);
            if (code < size) {
                if (code + kLookahead <= size) return code;
                if (endOfStream_) return code;
                from = code;
            } else {
                // The last three bytes may begin a start code that the next read completes.
                from = size > 3 ? std::max(from, size - 3) : from;
            }
        }
        if (endOfStream_) return std::string::npos;
        fill();  // at the end of the stream, one more pass finds a start code at the very end
    }
}

const mpeg::PictureCodingExtension* PictureReader::pictureCodingExtension(size_t code) {
    const uint8_t* header = buffer_.data() + code + 4;
    const size_t size = buffer_.size() - code - 4;
    if (mpeg::extensionId(header, size) != mpeg::kPictureCodingExtension ||
        !mpeg::readPictureCodingExtension(header, size, extension_))
        return nullptr;
    return &extension_;
}

const mpeg::PictureCodingExtension* PictureReader::nextExtension(size_t picture) {
    const size_t code = findStartCode(picture + 4);
    if (code == std::string::npos || buffer_[code + 3] != mpeg::kExtensionStart) return nullptr;
    return pictureCodingExtension(code);
}

void PictureReader::noteSequenceHeader(size_t start, size_t end) {
    const size_t available = buffer_.size() > start + 4 ? buffer_.size() - start - 4 : 0;
    mpeg::SequenceHeader header;
    mpeg::readSequenceHeader(buffer_.data() + start + 4, available, header);
    sequence_.width = header.width;
    sequence_.height = header.height;
    // The MPEG-2 sequence extension carries two more high bits of each size.
    for (size_t i = start + 4; i < end;) {
        i += mpeg::findStartCode(buffer_.data() + i, end - i);
        if (i + 7 > end) break;
        const uint8_t* code = buffer_.data() + i;
        if (code[3] == mpeg::kExtensionStart &&
            mpeg::extensionId(code + 4, end - i - 4) == mpeg::kSequenceExtension) {
            mpeg::SequenceExtension extension;
            mpeg::readSequenceExtension(code + 4, end - i - 4, extension);
            sequence_.width |= extension.widthExtension << 12;
            sequence_.height |= extension.heightExtension << 12;
            break;
        }
        i += 4;
    }
    sequence_.bytes.assign(buffer_.begin() + start, buffer_.begin() + end);
}

bool PictureReader::next(CodedPicture& picture) {
    // Bytes before begin_ are used up. They are dropped only now and then, not after
    // every picture, which would move the rest of the buffer each time.
    if (begin_ > 0 && begin_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + begin_);
        begin_ = 0;
    }
    // Find where a picture's headers begin; anything before is the tail of a picture
    // that started before the seek point.
    size_t position = begin_;
    for (;;) {
        const size_t code = findStartCode(position);
        if (code == std::string::npos) {
            buffer_.clear();
            begin_ = 0;
            return false;
        }
        const unsigned id = buffer_[code + 3];
        if (id == mpeg::kSequenceHeader || id == mpeg::kGopStart || id == mpeg::kPictureStart) {
            begin_ = code;
            break;
        }
        position = code + 3;
    }

    // Which pictures form one coded frame is decided as the indexer decides it, so that
    // the two agree on what a frame is even where a field has lost its pair.
    mpeg::FramePairing pairing;
    mpeg::FrameDisplay display;
    bool extensionSeen = false;
    bool havePicture = false, fieldPicture = false;
    int fields = 0, type = 0;
    bool sequenceHeader = false, gopHeader = false;
    int temporalReference = 0;
    size_t sequenceStart = std::string::npos;
    size_t end = 0;
    position = begin_;
    for (;;) {
        const size_t code = findStartCode(position);
        if (code == std::string::npos) {
            if (!havePicture) {
                buffer_.clear();
                begin_ = 0;
                return false;
            }
            end = buffer_.size();
            break;
        }
        const unsigned id = buffer_[code + 3];
        // A sequence header runs on through its extensions and user data.
        if (sequenceStart != std::string::npos && id != mpeg::kExtensionStart && id != 0xb2) {
            noteSequenceHeader(sequenceStart, code);
            sequenceStart = std::string::npos;
        }
        if (id == mpeg::kPictureStart) {
            if (havePicture) {
                if (fieldPicture && fields == 1 && !pairing.next(nextExtension(code), display)) {
                    fields = 2;  // the second field of the same frame
                    position = code + 4;
                    continue;
                }
                end = code;
                break;
            }
            havePicture = true;
            fields = 1;
            type = mpeg::pictureCodingType(buffer_.data() + code + 4, buffer_.size() - code - 4);
            temporalReference =
                mpeg::temporalReference(buffer_.data() + code + 4, buffer_.size() - code - 4);
        } else if (id == mpeg::kSequenceHeader || id == mpeg::kGopStart) {
            if (havePicture) {
                end = code;
                break;
            }
            if (id == mpeg::kSequenceHeader) {
                sequenceHeader = true;
                sequenceStart = code;
            } else {
                gopHeader = true;
            }
        } else if (id == mpeg::kSequenceEnd) {
            if (havePicture) {
                end = code + 4;
                break;
            }
        } else if (id == mpeg::kExtensionStart && havePicture && fields == 1 && !extensionSeen) {
            const mpeg::PictureCodingExtension* extension = pictureCodingExtension(code);
            if (extension) {
                extensionSeen = true;
                fieldPicture = extension->structure != mpeg::kFramePicture;
                pairing.next(extension, display);
            }
        }
        position = code + 4;
    }
    if (type < kPictureI || type > kPictureB)
        throw std::runtime_error("picture of unknown coding type " + std::to_string(type));
    picture.data = buffer_.data() + begin_;
    picture.size = end - begin_;
    picture.type = type;
    picture.temporalReference = temporalReference;
    picture.hasSequenceHeader = sequenceHeader;
    picture.hasGopHeader = gopHeader;
    begin_ = end;
    return true;
}

}  // namespace framesource
