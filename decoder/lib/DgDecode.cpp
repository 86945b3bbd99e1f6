// The library's C entry points. Each one catches everything: an error becomes the
// failure value, never an exception or a message across the boundary.

#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "decoder/lib/Clip.h"
#include "dgdecode.h"

namespace {

std::unique_ptr<dgdecode::Clip> openClip;

void silenceDecoder() {
    // FFmpeg reports damaged pictures on stderr by default; the caller owns the terminal.
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)once;
}

}  // namespace

extern "C" {

DGDECODE_API const ClipRecord* openMPEG2Source(const char* path) {
    try {
        silenceDecoder();
        openClip.reset();
        if (!path) return nullptr;
        openClip = std::make_unique<dgdecode::Clip>(path);
        return &openClip->record();
    } catch (...) {
        openClip.reset();
        return nullptr;
    }
}

DGDECODE_API const unsigned char* getRGBFrame(int32_t frame) {
    try {
        return openClip ? openClip->rgbFrame(frame) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

DGDECODE_API const unsigned char* getFrame(int32_t frame) {
    try {
        return openClip ? openClip->yuvFrame(frame) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

DGDECODE_API int32_t getRGBFrames(const int32_t* frames, int32_t count,
                                  unsigned char* const* pictures) {
    try {
        if (!openClip || !frames || !pictures || count <= 0) return 0;
        for (int32_t i = 0; i < count; ++i)
            if (!pictures[i]) return 0;
        return openClip->rgbFrames(frames, count, pictures);
    } catch (...) {
        return 0;
    }
}

DGDECODE_API void closeVideo(void) {
    try {
        openClip.reset();
    } catch (...) {
    }
}

}  // extern "C"
