#include "runner/FrameSourceLibrary.h"

#include <stdexcept>
#include <vector>

#include "platform/Paths.h"

namespace runner {

FrameSourceLibrary::FrameSourceLibrary() : library_(platform::decoderLibraryName()) {
    const std::string name = platform::decoderLibraryName();
    if (!library_.isLoaded()) {
        std::string text = "Could not find " + name + "!";
        if (!library_.loadFailureText().empty()) text += " (" + library_.loadFailureText() + ")";
        throw std::runtime_error(text);
    }
    // The runner needs the pictures as they are coded, which the optional getFrame gives.
    if (!dgdecodeFillApi(api_, library_) || !api_.getFrame) {
        throw std::runtime_error("Could not find Function in " + name + "!");
    }
}

FrameSourceLibrary::~FrameSourceLibrary() {
    if (api_.closeVideo) api_.closeVideo();
}

std::string FrameSourceLibrary::reason() const {
    if (!api_.getLastErrorText) return {};
    const int32_t length = api_.getLastErrorText(nullptr, 0);
    if (length <= 0) return {};
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    api_.getLastErrorText(text.data(), static_cast<int32_t>(text.size()));
    return text.data();
}

const ClipRecord& FrameSourceLibrary::open(const std::string& path) {
    const ClipRecord* record = api_.openMPEG2Source(path.c_str());
    if (!record || record->width <= 0 || record->height <= 0) {
        const std::string why = reason();
        throw std::runtime_error("the clip " + path + " cannot be decoded" +
                                 (why.empty() ? std::string() : " (" + why + ")"));
    }
    record_ = *record;
    return record_;
}

const uint8_t* FrameSourceLibrary::frame(int32_t frame) {
    const unsigned char* planes = api_.getFrame(frame);
    if (!planes) {
        const std::string why = reason();
        throw std::runtime_error("frame " + std::to_string(frame) +
                                 " of the clip cannot be decoded" +
                                 (why.empty() ? std::string() : " (" + why + ")"));
    }
    return planes;
}

}  // namespace runner
