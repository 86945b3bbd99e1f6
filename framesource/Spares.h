#pragma once
// What the frame source keeps from one clip for the next, in one owner with its limits
// listed together: a batch opens clip after clip, and without these each open would fault
// in fresh memory page by page and compute again what the last clip computed.
//
// The library makes one for the process (DgDecode.cpp) and hands it to every Clip, which
// hands it to its FrameDecoders; a test makes a fresh one for what it opens. Clips and
// decoders on several threads may use one Spares at once: everything it holds is taken
// and given back under its locks. It must outlive every Clip and FrameDecoder it was
// handed.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "d2v/D2vProject.h"
#include "framesource/AvHandles.h"
#include "framesource/FrameConverter.h"
#include "framesource/PicturePool.h"

namespace framesource {

struct SpareLimits {
    // The buffer a project's text was read into, and the line table of the clip closed
    // last: each kept while no larger than this (a 60-minute project's table is ~1 MB).
    size_t projectBytes = 16 * 1024 * 1024;
    // Flushed MPEG decoders, and RGB converters: one of each for each decoder a clip runs
    // at once; the oldest goes first.
    size_t decoders = 2;
    size_t converters = 2;
    // Pools of uncleared picture buffers, by picture size: the clips of a batch mostly
    // share one size, and a clip of another size should not make the next start again.
    // The pool of the size in use stays while it is in use, whatever this says.
    size_t pictureSizes = 2;
};

class Spares {
public:
    explicit Spares(const SpareLimits& limits = SpareLimits());
    // Frees what is kept. Every Clip and FrameDecoder handed this one must be gone.
    ~Spares();
    Spares(const Spares&) = delete;
    Spares& operator=(const Spares&) = delete;

    const SpareLimits& limits() const { return limits_; }

    // The text buffer and the line table kept last (empty when none), taken out.
    std::string takeText();
    d2v::LineTable takeLines();
    // Kept for the next open when within the limit; dropped otherwise.
    void keepText(std::string&& text) noexcept;
    void keepLines(d2v::LineTable&& lines) noexcept;

    // A kept decoder for `codecId` whose low-delay flag is `lowDelay`, taken out; null
    // when none is kept.
    CodecContextPtr takeDecoder(int codecId, bool lowDelay);
    // Keeps `codec`, flushed, for the next clip.
    void keepDecoder(int codecId, CodecContextPtr codec) noexcept;

    // A kept converter that converts as one made with these arguments, taken out; null
    // when none is kept.
    std::unique_ptr<FrameConverter> takeConverter(int pictureWidth, const Window& window,
                                                  bool fullRangeRgb);
    void keepConverter(std::unique_ptr<FrameConverter> converter) noexcept;

    // The pools the decoders take their pictures from (see usePicturePool).
    PicturePools& pictures() { return pictures_; }

private:
    const SpareLimits limits_;
    // Declared first, so that it goes last: the decoders kept below take their pictures
    // from it.
    PicturePools pictures_;
    std::mutex lock_;  // over everything below
    std::string text_;
    d2v::LineTable lines_;
    std::vector<std::pair<int, CodecContextPtr>> decoders_;  // codec id and decoder
    std::vector<std::unique_ptr<FrameConverter>> converters_;
};

}  // namespace framesource
