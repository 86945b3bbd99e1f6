#include "runner/FrameSourceLibrary.h"

#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "platform/Paths.h"

namespace runner {

namespace {

// The library belongs to the program: beside it in the build folder, in the private
// library folder of an installed tree. It is loaded by its full path where it is found
// there (a sanitizer's runtime leaves the program's own search path out of a bare name's
// search), else by its bare name.
std::string libraryPath() {
    const std::string name = platform::decoderLibraryName();
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) return name;
    self.resize(static_cast<std::size_t>(length));
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    for (const std::string& candidate :
         {folder + name, folder + TAVELKIN_BIN_TO_PRIVATE_LIBDIR + "/" + name}) {
        if (::access(candidate.c_str(), F_OK) == 0) return candidate;
    }
    return name;
}

}  // namespace

FrameSourceLibrary::FrameSourceLibrary() : library_(libraryPath()) {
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
