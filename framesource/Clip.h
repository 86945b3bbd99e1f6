#pragma once
// One opened .d2v clip: its project, frame map and the decoders that serve its frames.
//
// Threads: a clip is used from one thread at a time. rgbFrames decodes on the calling
// thread and on at most one more thread, which it starts and joins before it returns;
// each thread has a FrameDecoder of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d2v/D2vProject.h"
#include "d2v/FrameMap.h"
#include "dgdecode.h"
#include "framesource/FrameDecoder.h"

namespace framesource {

class Spares;

class Clip {
public:
    // Reads the project at `path`, opens its source files and checks its first sequence
    // header, taking and leaving what clips keep for each other in `spares`, which must
    // outlive it. Throws std::runtime_error (d2v::FormatError for the project text) naming
    // what is wrong.
    Clip(const std::string& path, Spares& spares);
    ~Clip();

    const ClipRecord& record() const { return record_; }

    // Display frame `frame` (clamped to the clip) as packed RGB24 or planar YUV 4:2:0,
    // cropped by the project's Clipping. The buffer stays valid until the next call.
    // Throws std::runtime_error when the frame cannot be decoded.
    const uint8_t* rgbFrame(int32_t frame);
    const uint8_t* yuvFrame(int32_t frame);

    // Frames `frames[0..count)` (each clamped to the clip) as rgbFrame gives them, written
    // to the caller's buffers `pictures[i]` of width * height * 3 bytes each. Runs of
    // frames near each other in the stream go to one decoder in the order given; the
    // runs are shared out between up to two decoders on their own threads. Returns how
    // many frames from the first on were written: `count`, or the index of the first
    // frame that cannot be decoded (the buffers from there on hold unspecified bytes), with
    // why it cannot in `reason` when given.
    int32_t rgbFrames(const int32_t* frames, int32_t count, uint8_t* const* pictures,
                      std::string* reason = nullptr);

private:
    Clip(const std::string& path, d2v::PackedProject&& project, Spares& spares);
    std::unique_ptr<FrameDecoder> makeDecoder() const;
    int32_t clamp(int32_t frame) const;
    // Whether a decoder that has just served `before` goes on to `after` without a seek.
    bool near(int32_t before, int32_t after) const;
    // About how many pictures a decoder decodes for `frame` after a seek: what a run
    // costs, to share the runs out evenly.
    size_t decodedFor(int32_t frame) const;

    Spares& spares_;
    d2v::ProjectHeader project_;
    d2v::FrameMap map_;
    std::vector<std::string> files_;  // the source files, resolved
    Rendering rendering_;
    ClipRecord record_{};
    std::unique_ptr<FrameDecoder> main_;    // serves the calling thread
    std::unique_ptr<FrameDecoder> second_;  // serves the second thread, made when first needed

    std::vector<uint8_t> rgb_;
    std::vector<uint8_t> yuv_;
    int64_t rgbFrame_ = -1;  // frame number in rgb_, -1 when none
    int64_t yuvFrame_ = -1;
};

}  // namespace framesource
