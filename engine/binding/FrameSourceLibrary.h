#pragma once
// The frame source library as the engine uses it: bound by name, a clip opened, and its
// sample frames decoded into buffers kept from clip to clip. Knows nothing of what the
// pictures are for.
//
// Every failure is thrown as std::runtime_error whose what() is the message shown to
// the user.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dgdecode.h"
#include "engine/binding/SampleBuffers.h"
#include "platform/DynamicLibrary.h"

// The figures of the clip opened last.
struct ClipInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t lastFrame = 0;
};

class FrameSourceLibrary {
public:
    // The frames sampled from every clip.
    static constexpr int32_t sampleCount = 15;

    // How many samples one getRGBFrames call asks for when their pictures go to the kept
    // block. Within a call the library shares the frames out between its two threads, and
    // a call of a few frames leaves one thread idle at its end; every picture of a call
    // needs a buffer of its own, which memory traffic makes dear. A tuning constant: it
    // changes only after a measured round, and its history is in docs/performance.md.
    static constexpr int32_t framesPerCall = 8;

    FrameSourceLibrary() = default;
    // Unloads the library.
    ~FrameSourceLibrary() { unload(); }
    FrameSourceLibrary(const FrameSourceLibrary&) = delete;
    FrameSourceLibrary& operator=(const FrameSourceLibrary&) = delete;

    // Loads the library (a bare platform name or a path) and binds its entry points.
    // Throws "Could not find <library>!" (with the loader's reason when the library is
    // there but cannot be loaded), "Could not find Function in <library>!", or "Out of
    // memory (...)" / "Too many open files (...)" when the library could not be loaded for
    // want of those.
    void bind(const std::string& libraryFileName);

    // Opens a .d2v clip and keeps its width, height and last frame number. Throws "Could
    // not process .d2v file!", with the library's reason in parentheses when it gives one;
    // or "Out of memory (...)" / "Too many open files (...)" when that was the reason.
    [[nodiscard]] const ClipInfo& open(const std::string& path);
    // The clip opened last (zeros before the first).
    const ClipInfo& clip() const { return clip_; }

    // Decodes the sample frames of the clip opened last, spread over the clip and never
    // reaching its last sixteenth, and hands each RGB picture (width*height*3 bytes, top
    // row first, valid during the call) to `onFrame` in order. With `keepPictures` the
    // library decodes each picture into a buffer of its own where it can, handed over as
    // `own` for the caller to take (empty where the picture is in a shared buffer). Closes
    // the clip whichever way it leaves. Throws "The clip has no picture (...)!" for a clip
    // without a frame size, and "Frame N of the clip could not be decoded!" (with the
    // library's reason) for the first frame that cannot be decoded; what `onFrame` throws
    // passes through.
    using FrameHandler = std::function<void(int32_t number, const unsigned char* rgb,
                                            std::vector<unsigned char>& own)>;
    void sampleFrames(bool keepPictures, const FrameHandler& onFrame);
    // The same with the frames `moreFrames` (clamped to the clip) decoded among the
    // samples in display order, each handed to `onMore` with an empty `own`; the samples
    // still reach `onFrame` in their order.
    void sampleFrames(bool keepPictures, const FrameHandler& onFrame,
                      const std::vector<int32_t>& moreFrames, const FrameHandler& onMore);
    // The numbers of the samples of a clip whose last frame is `lastFrame`, in order.
    static std::vector<int32_t> sampleNumbers(int32_t lastFrame);
    // Takes back a picture handed over as `own` that its keeper no longer needs: the
    // next sampleFrames with `keepPictures` decodes into it instead of into fresh memory
    // (a selection in the dialog faults in 15 pictures' pages otherwise). As many as one
    // call hands over are kept; the rest are freed.
    void reusePicture(std::vector<unsigned char>&& picture);

    // Closes any clip still open, forgets the entry points and unloads the library.
    void unload() noexcept;

private:
    // sampleFrames with further frames, taken in display order among the samples.
    void sampleWithMore(bool keepPictures, const FrameHandler& onFrame,
                        const std::vector<int32_t>& moreFrames, const FrameHandler& onMore);
    // The library's reason for its last failure, empty when it gives none.
    std::string reason() const;

    // The library's entry points; getRGBFrames and getLastErrorText may be null (a
    // user's own library): the samples then come one call at a time, and the messages
    // without the library's reason.
    DgDecodeApi api_{};
    // The samples' pictures as getRGBFrames writes them, kept from clip to clip (fresh
    // buffers of this size cost more to fault in than decoding the frames) until the
    // library is unloaded.
    SampleBuffers sampleBuffers;
    // Pictures given back by reusePicture, for the next kept pictures.
    std::vector<std::vector<unsigned char>> sparePictures;
    // Makes `picture` `bytes` long, in a picture given back where there is one.
    void keptPicture(std::vector<unsigned char>& picture, std::size_t bytes);
    ClipInfo clip_;
    platform::DynamicLibrary decoderLibrary;
};
