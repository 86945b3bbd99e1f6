// The library's C entry points. Each one catches everything: an error becomes the
// failure value, never an exception or a message across the boundary. Its words are
// kept for getLastErrorText. They are noexcept besides, so that an exception one of them
// failed to catch ends the process here instead of unwinding into a C caller.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "d2v/D2vProject.h"
#include "dgdecode.h"
#include "framesource/Clip.h"
#include "framesource/Spares.h"

namespace {

// What the process's clips keep for each other. Never destroyed: the clip still open at
// exit gives its decoders back to it as it goes, whatever the order of destruction.
framesource::Spares& spares() {
    static framesource::Spares* const kept = new framesource::Spares();
    return *kept;
}

std::unique_ptr<framesource::Clip> openClip;
// Why the last open or frame call failed; empty after one that succeeded. "Out of memory"
// fits in the string's own small buffer, so keeping it needs no allocation.
std::string lastError;

void silenceDecoder() {
    // FFmpeg reports damaged pictures on stderr by default; the caller owns the terminal.
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)once;
}

void remember(const char* text) noexcept {
    try {
        lastError = text;
    } catch (...) {
        lastError.clear();
    }
}

// The words of the exception being handled; `project` names the file whose text a
// FormatError is about (its message gives only the line).
void rememberCurrentError(const char* project = nullptr) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        remember("Out of memory");
    } catch (const d2v::FormatError& error) {
        try {
            lastError = project ? std::string(project) + ": " + error.what() : error.what();
        } catch (...) {
            remember("Out of memory");
        }
    } catch (const std::exception& error) {
        remember(error.what());
    } catch (...) {
        remember("unknown error");
    }
}

}  // namespace

extern "C" {

DGDECODE_API const ClipRecord* openMPEG2Source(const char* path) noexcept {
    try {
        silenceDecoder();
        lastError.clear();
        openClip.reset();
        if (!path) {
            remember("no project file named");
            return nullptr;
        }
        openClip = std::make_unique<framesource::Clip>(path, spares());
        return &openClip->record();
    } catch (...) {
        rememberCurrentError(path);
        openClip.reset();
        return nullptr;
    }
}

DGDECODE_API const unsigned char* getRGBFrame(int32_t frame) noexcept {
    try {
        lastError.clear();
        if (!openClip) {
            remember("no clip is open");
            return nullptr;
        }
        return openClip->rgbFrame(frame);
    } catch (...) {
        rememberCurrentError();
        return nullptr;
    }
}

DGDECODE_API const unsigned char* getFrame(int32_t frame) noexcept {
    try {
        lastError.clear();
        if (!openClip) {
            remember("no clip is open");
            return nullptr;
        }
        return openClip->yuvFrame(frame);
    } catch (...) {
        rememberCurrentError();
        return nullptr;
    }
}

DGDECODE_API int32_t getRGBFrames(const int32_t* frames, int32_t count,
                                  unsigned char* const* pictures) noexcept {
    try {
        lastError.clear();
        if (!openClip) {
            remember("no clip is open");
            return 0;
        }
        if (!frames || !pictures || count <= 0) return 0;
        for (int32_t i = 0; i < count; ++i)
            if (!pictures[i]) return 0;
        return openClip->rgbFrames(frames, count, pictures, &lastError);
    } catch (...) {
        rememberCurrentError();
        return 0;
    }
}

DGDECODE_API void closeVideo(void) noexcept {
    try {
        openClip.reset();
    } catch (...) {
    }
}

DGDECODE_API int32_t getLastErrorText(char* buffer, int32_t size) noexcept {
    const std::size_t length = lastError.size();
    if (buffer && size > 0) {
        const std::size_t copied = std::min(length, static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, lastError.data(), copied);
        buffer[copied] = '\0';
    }
    return static_cast<int32_t>(std::min<std::size_t>(length, INT32_MAX));
}

}  // extern "C"
