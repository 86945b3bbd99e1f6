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
    open_ = reinterpret_cast<OpenMPEG2SourceFunction>(library_.symbol("openMPEG2Source"));
    getFrame_ = reinterpret_cast<GetFrameFunction>(library_.symbol("getFrame"));
    close_ = reinterpret_cast<CloseVideoFunction>(library_.symbol("closeVideo"));
    lastError_ = reinterpret_cast<GetLastErrorTextFunction>(library_.symbol("getLastErrorText"));
    if (!open_ || !getFrame_ || !close_) {
        throw std::runtime_error("Could not find Function in " + name + "!");
    }
}

FrameSourceLibrary::~FrameSourceLibrary() {
    if (close_) close_();
}

std::string FrameSourceLibrary::reason() const {
    if (!lastError_) return {};
    const int32_t length = lastError_(nullptr, 0);
    if (length <= 0) return {};
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    lastError_(text.data(), static_cast<int32_t>(text.size()));
    return text.data();
}

const ClipRecord& FrameSourceLibrary::open(const std::string& path) {
    const ClipRecord* record = open_(path.c_str());
    if (!record || record->width <= 0 || record->height <= 0) {
        const std::string why = reason();
        throw std::runtime_error("the clip " + path + " cannot be decoded" +
                                 (why.empty() ? std::string() : " (" + why + ")"));
    }
    record_ = *record;
    return record_;
}

const uint8_t* FrameSourceLibrary::frame(int32_t frame) {
    const unsigned char* planes = getFrame_(frame);
    if (!planes) {
        const std::string why = reason();
        throw std::runtime_error("frame " + std::to_string(frame) +
                                 " of the clip cannot be decoded" +
                                 (why.empty() ? std::string() : " (" + why + ")"));
    }
    return planes;
}

}  // namespace runner
