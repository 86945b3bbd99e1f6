#pragma once
// FFmpeg's error codes as the runner reports them.

#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace runner {

inline std::string ffmpegReason(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

// Throws "could not <what> (<reason>)" for a negative status; gives the status otherwise.
inline int check(int status, const std::string& what) {
    if (status < 0)
        throw std::runtime_error("could not " + what + " (" + ffmpegReason(status) + ")");
    return status;
}

}  // namespace runner
