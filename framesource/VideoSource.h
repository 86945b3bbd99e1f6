#pragma once
// The video elementary stream of a project's source files, read forward from a byte
// position that a .d2v data line names, and cut into coded pictures for the decoder.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "d2v/D2vProject.h"
#include "mpeg/MpegStream.h"
#include "mpeg/MpegSyntax.h"

namespace framesource {

// Video elementary stream bytes, from a seek point onwards. The source files form one
// continuous stream: reading runs from one file into the next.
class VideoSource {
public:
    virtual ~VideoSource() = default;
    // Continues reading at byte `position` of source file `file`. Throws
    // std::runtime_error when the file cannot be read there.
    virtual void seek(size_t file, uint64_t position) = 0;
    // Fills `buffer` with up to `size` bytes of the video stream. Returns 0 only at the end
    // of the last file. Throws std::runtime_error on a read error.
    virtual size_t read(uint8_t* buffer, size_t size) = 0;
};

// A source for the stream type of `settings` over the resolved `files`. Throws
// std::runtime_error for a stream type that cannot be read or a file that cannot be opened.
std::unique_ptr<VideoSource> openVideoSource(const std::vector<std::string>& files,
                                             const d2v::Settings& settings);

using mpeg::kPictureB;
using mpeg::kPictureI;
using mpeg::kPictureP;

// One coded frame with the headers that precede it: a frame picture, or both fields of a
// field-coded frame. Its bytes are where the reader holds them, valid until the reader's
// next call.
struct CodedPicture {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int type = 0;  // PictureType of the (first) picture
    int temporalReference = 0;
    bool hasSequenceHeader = false;
    bool hasGopHeader = false;  // a GOP header precedes it: temporal references start over
};

// The figures of a sequence header (with its MPEG-2 extension, when present).
struct SequenceHeader {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;  // the header and its extensions, to prime a decoder with
};

// Cuts the stream of a VideoSource into coded pictures. Bytes before the first sequence
// header, GOP header or picture after a seek are passed over, so a seek may land
// anywhere before the wanted picture.
class PictureReader {
public:
    explicit PictureReader(VideoSource& source) : source_(source) {}

    // Forgets buffered bytes; call after seeking the source.
    void restart();
    // The next coded picture; false at the end of the stream. Throws std::runtime_error
    // when the data does not look like MPEG video within a sane size.
    bool next(CodedPicture& picture);
    // The sequence header seen last (empty `bytes` when none yet).
    const SequenceHeader& sequenceHeader() const { return sequence_; }

private:
    bool fill();
    size_t findStartCode(size_t from);
    void noteSequenceHeader(size_t start, size_t end);
    // The picture coding extension whose start code is at `code`, or null when it is
    // another extension or cut short.
    const mpeg::PictureCodingExtension* pictureCodingExtension(size_t code);
    // The picture coding extension right after the picture header at `picture`, or null
    // when the header is followed by anything else (an MPEG-1 picture).
    const mpeg::PictureCodingExtension* nextExtension(size_t picture);

    VideoSource& source_;
    mpeg::ByteBuffer buffer_;
    size_t begin_ = 0;  // buffer_ bytes before this are used up
    bool endOfStream_ = false;
    SequenceHeader sequence_;
    mpeg::PictureCodingExtension extension_;
};

}  // namespace framesource
