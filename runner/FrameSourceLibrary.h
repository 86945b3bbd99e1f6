#pragma once
// The frame source library (libdgdecode.so) as the runner uses it: a clip opened and its
// frames served as planar YUV 4:2:0, exactly the frames the script's mpeg2source serves.
// The library holds one clip per process, so one runner process serves one clip.

#include <cstdint>
#include <string>

#include "dgdecode.h"
#include "platform/DynamicLibrary.h"

namespace runner {

class FrameSourceLibrary {
public:
    // Loads the library by its bare name (found beside the program) and binds it. Throws
    // std::runtime_error naming the library and the loader's reason.
    FrameSourceLibrary();
    ~FrameSourceLibrary();
    FrameSourceLibrary(const FrameSourceLibrary&) = delete;
    FrameSourceLibrary& operator=(const FrameSourceLibrary&) = delete;

    // Opens the .d2v project; throws "the clip <path> cannot be decoded (reason)".
    const ClipRecord& open(const std::string& path);
    // Frame `frame` of the open clip as Y, U and V planes one after the other. Throws
    // "frame N of the clip cannot be decoded (reason)".
    const uint8_t* frame(int32_t frame);

private:
    std::string reason() const;

    platform::DynamicLibrary library_;
    DgDecodeApi api_{};
    ClipRecord record_{};
};

}  // namespace runner
