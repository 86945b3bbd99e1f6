// A frame source for benchmarks: every frame of a clip is the same 720 x 576 picture,
// rendered once when the clip is opened. A path containing "bars" gets letterbox bars
// of 71 lines and pillarbox bars of 7 columns; any other path gets a grey picture.

#include <cstring>
#include <vector>

#include "dgdecode.h"

namespace {

ClipRecord record{720, 576, 25, 1, 44999};
std::vector<unsigned char> frame;

}  // namespace

extern "C" {

DGDECODE_API const ClipRecord* openMPEG2Source(const char* path) noexcept {
    try {
        const int width = record.width, height = record.height;
        frame.assign(static_cast<std::size_t>(width) * height * 3, 128);
        if (path && std::strstr(path, "bars")) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    if (y < 71 || y >= height - 71 || x < 7 || x >= width - 7) {
                        std::memset(&frame[(static_cast<std::size_t>(y) * width + x) * 3], 0, 3);
                    }
                }
            }
        }
        return &record;
    } catch (...) {
        return nullptr;
    }
}

DGDECODE_API const unsigned char* getRGBFrame(int32_t) noexcept {
    return frame.empty() ? nullptr : frame.data();
}

DGDECODE_API const unsigned char* getFrame(int32_t) noexcept {
    return nullptr;
}

DGDECODE_API void closeVideo(void) noexcept {}

}  // extern "C"
