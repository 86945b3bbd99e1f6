#pragma once
// One decoder of an opened clip: its own stream reader, MPEG decoder, decoded pictures and
// frame converter, so that several can serve frames of the same clip side by side.
//
// Threads: none of its own. A FrameDecoder is used from one thread at a time; different
// ones may run at once, since they share only the clip's project and frame map, which
// nobody changes while the clip is open. The decoder kept for the next clip (see the
// destructor) is handed over under a lock.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "d2v/D2vProject.h"
#include "d2v/FrameMap.h"
#include "framesource/AvHandles.h"
#include "framesource/FrameConverter.h"
#include "framesource/VideoSource.h"

namespace framesource {

// How a clip's pictures become the frames the caller gets, the same for all its decoders.
struct Rendering {
    int pictureWidth = 0;  // the decoded picture's width, before Clipping
    Window window;         // the part of the picture delivered (Clipping)
    bool fullRangeRgb = false;
};

class FrameDecoder {
public:
    // Lines decoded forward from where the decoder stands before a seek is cheaper.
    static constexpr size_t kMaxLinesAhead = 2;

    // A decoder over `source` (the clip's stream, read by this decoder only) for the
    // pictures of `project` as `map` numbers them; both must outlive it. Throws
    // std::runtime_error when no MPEG decoder can be opened.
    FrameDecoder(const d2v::Project& project, const d2v::FrameMap& map,
                 std::unique_ptr<VideoSource> source, const Rendering& rendering);
    // Keeps the MPEG decoder, flushed, and the converter for the next clip: a new decoder
    // would fault in its whole picture pool again, and a new converter compute its tables.
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Display frame `frame` (within the clip), cropped by the project's Clipping: as
    // packed RGB24 into `out`, which holds exactly the window's width * height * 3 bytes,
    // or as planar YUV 4:2:0 into `yuv`. Throws std::runtime_error when the frame cannot
    // be decoded; `out` then holds unspecified bytes.
    void rgb(int32_t frame, uint8_t* out);
    void yuv(int32_t frame, std::vector<uint8_t>& out);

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

    const d2v::Project& project_;
    const d2v::FrameMap& map_;
    std::unique_ptr<VideoSource> source_;
    PictureReader reader_;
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
};

}  // namespace framesource
