#pragma once
// One opened .d2v clip: its project, frame map, stream and decoder, and the frames
// delivered to the caller.
//
// Threads: none of its own. The decoder runs on the calling thread (one decoding thread,
// for bounded memory and ordered output). A clip is used from one thread at a time; the
// decoder kept for the next clip (see the destructor) is handed over under a lock.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decoder/D2vProject.h"
#include "decoder/lib/AvHandles.h"
#include "decoder/lib/FrameConverter.h"
#include "decoder/lib/FrameMap.h"
#include "decoder/lib/VideoSource.h"
#include "dgdecode.h"

namespace dgdecode {

class Clip {
public:
    // Reads the project at `path`, opens its source files and checks its first sequence
    // header. Throws std::runtime_error (d2v::FormatError for the project text) naming
    // what is wrong.
    explicit Clip(const std::string& path);
    // Keeps the decoder, flushed, for the next clip: a new one would fault in its whole
    // picture pool again.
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
    bool enterNextLine();
    void sendPacket(const uint8_t* data, size_t size, int64_t pts);
    void receiveFrames();
    bool numberFromFlags(const CodedPicture& picture, int64_t pts, uint32_t& slot);
    void numberHeld(int64_t pts, int type);
    bool passed(uint32_t picture) const;
    const AVFrame* cached(uint32_t index);
    const AVFrame* assemble(int32_t frame);

    d2v::Project project_;
    FrameMap map_;
    std::unique_ptr<VideoSource> source_;
    std::unique_ptr<PictureReader> reader_;
    ClipRecord record_{};
    int streamWidth_ = 0;  // the decoded picture's size before Clipping
    int streamHeight_ = 0;
    std::unique_ptr<FrameConverter> converter_;

    int codecId_ = 0;
    CodecContextPtr codec_;
    PacketPtr packet_;
    FramePtr received_;
    std::vector<uint8_t> joined_;  // a sequence header and a picture, for a fresh decoder

    // How pictures get their display slots. With the picture types in the index, each
    // picture takes the next slot of its type at once, and the decoder hands out I and P
    // pictures as soon as they are decoded. Without them an I or P picture takes the slot
    // the count has reached when the next one arrives, and the decoder holds it that long.
    bool fromFlags_ = false;

    // Decoding state: where the decoder stands in the project since its last seek.
    bool running_ = false;       // decoding continuously since the last seek
    bool drained_ = false;       // end of stream reached and the decoder flushed
    size_t currentLine_ = 0;     // line of the picture fed last
    size_t picturesInLine_ = 0;  // pictures of that line fed so far
    bool firstFed_ = false;      // the start line's I picture has been fed
    int skipLeft_ = 0;           // I pictures still to pass before the start line's
    bool primed_ = false;        // the decoder has seen a sequence header since the seek
    bool lost_ = false;          // the stream left the index's picture types in this run
    // Numbering from the flags: the next slots to look at for a B and for an I or P
    // picture, and the slots of the last two I or P pictures of the line (-1: none).
    uint32_t nextB_ = 0;
    uint32_t nextAnchor_ = 0;
    int64_t lastAnchorSlot_ = -1;
    int64_t prevAnchorSlot_ = -1;
    // The slot of the current GOP's temporal reference 0, once known in this run.
    int64_t gopBase_ = 0;
    bool gopBaseKnown_ = false;
    // Numbering by count: the slot the next B or held picture gets, and the held one.
    uint32_t nextDisplay_ = 0;
    int64_t heldAnchor_ = -1;  // pts of the I/P picture waiting for its display slot
    int heldType_ = 0;         // its PictureType
    int64_t lastOutput_ = -1;  // display index output last
    int64_t nextPts_ = 0;
    uint32_t validFrom_ = 0;   // outputs before this display index are not decodable
    uint32_t wantedFrom_ = 0;  // B pictures shown before this are passed over undecoded
    std::map<int64_t, uint32_t> displayOfPts_;
    std::list<Cached> cache_;  // most recently used first

    std::vector<uint8_t> rgb_;
    std::vector<uint8_t> yuv_;
    int64_t rgbFrame_ = -1;  // frame number in rgb_, -1 when none
    int64_t yuvFrame_ = -1;
};

}  // namespace dgdecode
