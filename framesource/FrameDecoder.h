#pragma once
// One decoder of an opened clip: its own stream reader, MPEG decoder, decoded pictures and
// frame converter, so that several can serve frames of the same clip side by side.
//
// Threads: none of its own. A FrameDecoder is used from one thread at a time; different
// ones may run at once, since they share only the clip's project and frame map, which
// nobody changes while the clip is open, and the Spares, which hands things out and takes
// them back under its locks.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "d2v/D2vProject.h"
#include "d2v/FrameMap.h"
#include "framesource/AvHandles.h"
#include "framesource/FrameConverter.h"
#include "framesource/PictureNumbering.h"
#include "framesource/VideoSource.h"

namespace framesource {

class Spares;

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
    // pictures of the project `project` heads as `map` numbers them, with an MPEG decoder
    // and a converter from `spares` where it keeps fitting ones; `map` and `spares` must
    // outlive it. Throws std::runtime_error when no MPEG decoder can be opened.
    FrameDecoder(const d2v::ProjectHeader& project, const d2v::FrameMap& map,
                 std::unique_ptr<VideoSource> source, const Rendering& rendering, Spares& spares);
    // Gives the MPEG decoder and the converter to the spares for the next clip: a new
    // decoder would fault in its whole picture pool again, and a new converter compute its
    // tables.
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
    // Sends `head` (may be empty) and `data` as one packet; no data flushes the decoder.
    void sendPacket(const uint8_t* head, size_t headSize, const uint8_t* data, size_t size,
                    int64_t pts);
    void receiveFrames();
    bool passed(uint32_t picture) const;
    const AVFrame* cached(uint32_t index);
    const AVFrame* assemble(int32_t frame);

    Spares& spares_;
    const d2v::FrameMap& map_;
    PictureNumbering numbering_{map_};  // pictures are keyed by the pts they are sent with
    std::unique_ptr<VideoSource> source_;
    PictureReader reader_;
    std::unique_ptr<FrameConverter> converter_;

    int codecId_ = 0;
    CodecContextPtr codec_;
    PacketPtr packet_;
    FramePtr received_;

    // Whether pictures are numbered from the types in the index: the decoder then hands
    // out I and P pictures as soon as they are decoded (see PictureNumbering).
    bool fromFlags_ = false;

    // Decoding state: where the decoder stands in the project since its last seek.
    // The line of the picture fed last, and whether the stream left the index's picture
    // types in this run, are the numbering's (numbering_.line(), numbering_.lost()).
    bool running_ = false;       // decoding continuously since the last seek
    bool drained_ = false;       // end of stream reached and the decoder flushed
    size_t picturesInLine_ = 0;  // pictures of the current line fed so far
    bool firstFed_ = false;      // the start line's I picture has been fed
    int skipLeft_ = 0;           // I pictures still to pass before the start line's
    bool primed_ = false;        // the decoder has seen a sequence header since the seek
    int64_t lastOutput_ = -1;    // display index output last
    int64_t nextPts_ = 0;
    uint32_t validFrom_ = 0;   // outputs before this display index are not decodable
    uint32_t wantedFrom_ = 0;  // B pictures shown before this are passed over undecoded
    std::list<Cached> cache_;  // most recently used first
};

}  // namespace framesource
