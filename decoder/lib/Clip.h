#pragma once
// One opened .d2v clip: its project, frame map, stream and decoder, and the frames
// delivered to the caller.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decoder/D2vProject.h"
#include "decoder/lib/FrameMap.h"
#include "decoder/lib/VideoSource.h"
#include "dgdecode.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace dgdecode {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const;
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const;
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const;
};
struct SwsDeleter {
    void operator()(SwsContext* context) const;
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

class Clip {
public:
    // Reads the project at `path`, opens its source files and checks its first sequence
    // header. Throws std::runtime_error (d2v::FormatError for the project text) naming
    // what is wrong.
    explicit Clip(const std::string& path);
    ~Clip();

    const ClipRecord& record() const { return record_; }

    // Display frame `frame` (clamped to the clip) as packed RGB24 or planar YUV 4:2:0,
    // cropped by the project's Clipping. The buffer stays valid until the next call.
    // Throws std::runtime_error when the frame cannot be decoded.
    const uint8_t* rgbFrame(int32_t frame);
    const uint8_t* yuvFrame(int32_t frame);

private:
    // A decoded picture, kept by display index.
    struct Cached {
        uint32_t picture;
        FramePtr frame;
    };

    void decode(int32_t frame);
    void seekToLine(size_t line);
    bool feedOne();
    void sendPacket(const uint8_t* data, size_t size, int64_t pts);
    void receiveFrames();
    void assignDisplay(int64_t pts, int type);
    const AVFrame* cached(uint32_t index);
    const AVFrame* assemble(int32_t frame);
    void convert(const AVFrame* source, bool rgb, std::vector<uint8_t>& out);

    d2v::Project project_;
    FrameMap map_;
    std::unique_ptr<VideoSource> source_;
    std::unique_ptr<PictureReader> reader_;
    ClipRecord record_{};
    int streamWidth_ = 0;  // the decoded picture's size before Clipping
    int streamHeight_ = 0;

    CodecContextPtr codec_;
    PacketPtr packet_;
    FramePtr received_;
    FramePtr woven_;
    SwsPtr sws_;
    int swsKey_[4] = {-1, -1, -1, -1};

    // Decoding state: where the decoder stands in the project since its last seek.
    bool running_ = false;       // decoding continuously since the last seek
    bool drained_ = false;       // end of stream reached and the decoder flushed
    size_t currentLine_ = 0;     // line of the picture fed last
    size_t picturesInLine_ = 0;  // pictures of that line fed so far
    bool firstFed_ = false;      // the start line's I picture has been fed
    int skipLeft_ = 0;           // I pictures still to pass before the start line's
    bool primed_ = false;        // the decoder has seen a sequence header since the seek
    uint32_t nextDisplay_ = 0;   // display index the next B or held anchor gets
    int64_t heldAnchor_ = -1;    // pts of the I/P picture waiting for its display slot
    int heldType_ = 0;           // its PictureType
    bool lost_ = false;          // the stream left the index's picture types in this run
    int64_t nextPts_ = 0;
    uint32_t validFrom_ = 0;   // outputs before this display index are not decodable
    int64_t lastOutput_ = -1;  // display index output last
    uint32_t wantedFrom_ = 0;  // B pictures shown before this are passed over undecoded
    std::map<int64_t, uint32_t> displayOfPts_;
    std::list<Cached> cache_;  // most recently used first

    std::vector<uint8_t> whole_;  // the converted picture before clipping
    std::vector<uint8_t> rgb_;
    std::vector<uint8_t> yuv_;
    int64_t rgbFrame_ = -1;  // frame number in rgb_, -1 when none
    int64_t yuvFrame_ = -1;
};

}  // namespace dgdecode
