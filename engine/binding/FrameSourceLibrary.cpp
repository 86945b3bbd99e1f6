#include "engine/binding/FrameSourceLibrary.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/core/FailureCauses.h"
#include "engine/core/Format.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"

namespace {

// Closes the clip whichever way sampleFrames leaves, so that no clip stays open
// between operations even when a frame cannot be decoded.
class ClipCloser {
public:
    explicit ClipCloser(CloseVideoFunction close) : close_(close) {}
    ~ClipCloser() { close_(); }
    ClipCloser(const ClipCloser&) = delete;
    ClipCloser& operator=(const ClipCloser&) = delete;

private:
    CloseVideoFunction close_;
};

}  // namespace

void FrameSourceLibrary::bind(const std::string& libraryFileName) {
    const std::string name = platform::decoderLibraryName();
    platform::DynamicLibrary library(libraryFileName);
    if (!library.isLoaded()) {
        // Without memory or file handles no library loads: saying it is missing would
        // send the user looking for a file that is there.
        const std::string context = "while loading " + libraryFileName;
        switch (library.loadFailure()) {
            case platform::LoadFailure::OutOfMemory:
                throw std::runtime_error(causes::withCause(causes::outOfMemory, context));
            case platform::LoadFailure::TooManyOpenFiles:
                throw std::runtime_error(causes::withCause(causes::tooManyOpenFiles, context));
            case platform::LoadFailure::Other:
                // Found but not loaded (not a library, built for another machine, a
                // mapping that failed): the loader's words say why.
                throw std::runtime_error(
                    causes::withCause("Could not load " + name + "!", library.loadFailureText()));
            default:
                throw std::runtime_error("Could not find " + name + "!");
        }
    }

    // The library is taken only when every required entry point is there.
    DgDecodeApi api{};
    if (!dgdecodeFillApi(api, library)) {
        throw std::runtime_error("Could not find Function in " + name + "!");
    }

    unload();
    decoderLibrary = std::move(library);
    api_ = api;
}

std::string FrameSourceLibrary::reason() const {
    if (!api_.getLastErrorText) return {};
    char buffer[1024];
    const int32_t length = api_.getLastErrorText(buffer, static_cast<int32_t>(sizeof buffer));
    if (length <= 0) return {};
    if (static_cast<std::size_t>(length) < sizeof buffer) return std::string(buffer, length);
    // A longer reason (a deep path, say) is fetched whole.
    std::string reason(static_cast<std::size_t>(length) + 1, '\0');
    const int32_t again = api_.getLastErrorText(&reason[0], length + 1);
    reason.resize(static_cast<std::size_t>(std::max<int32_t>(0, std::min(again, length))));
    return reason;
}

void FrameSourceLibrary::unload() noexcept {
    if (!decoderLibrary.isLoaded()) return;
    // A clip left open by a failed operation would otherwise leak inside the library.
    api_.closeVideo();
    api_ = DgDecodeApi{};
    sampleBuffers.release();
    sparePictures.clear();
    decoderLibrary.reset();
}

const ClipInfo& FrameSourceLibrary::open(const std::string& path) {
    // The frame source would wait on a named pipe for a writer that may never come.
    const std::string refusal = platform::refusalAsInput(path);
    if (!refusal.empty())
        throw std::runtime_error("Could not process .d2v file! (" + refusal + ")");
    const ClipRecord* record = api_.openMPEG2Source(path.c_str());
    if (!record) {
        throw std::runtime_error(causes::frameSourceFailure("Could not process .d2v file!",
                                                            reason(), "while opening " + path));
    }
    clip_.width = record->width;
    clip_.height = record->height;
    clip_.lastFrame = record->lastFrame;
    return clip_;
}

void FrameSourceLibrary::reusePicture(std::vector<unsigned char>&& picture) {
    if (picture.capacity() == 0 || sparePictures.size() >= sampleCount) return;
    sparePictures.push_back(std::move(picture));
}

void FrameSourceLibrary::keptPicture(std::vector<unsigned char>& picture, std::size_t bytes) {
    // A picture given back keeps its pages, and its old bytes are all written over.
    if (picture.empty() && !sparePictures.empty()) {
        picture = std::move(sparePictures.back());
        sparePictures.pop_back();
    }
    picture.resize(bytes);
}

std::vector<int32_t> FrameSourceLibrary::sampleNumbers(int32_t lastFrame) {
    const int32_t step = lastFrame / 16;
    std::vector<int32_t> numbers(sampleCount);
    for (int32_t i = 0; i < sampleCount; ++i) numbers[i] = step * (i + 1);
    return numbers;
}

void FrameSourceLibrary::sampleFrames(bool keepPictures, const FrameHandler& onFrame) {
    sampleFrames(keepPictures, onFrame, {}, nullptr);
}

void FrameSourceLibrary::sampleFrames(bool keepPictures, const FrameHandler& onFrame,
                                      const std::vector<int32_t>& moreFrames,
                                      const FrameHandler& onMore) {
    ClipCloser closer(api_.closeVideo);
    const int32_t width = clip_.width;
    const int32_t height = clip_.height;
    if (width <= 0 || height <= 0) {
        // Without a picture there are no lines to test, and a frame buffer of that size
        // could not be read safely.
        throw std::runtime_error("The clip has no picture (frame size " + formatInt(width) + " x " +
                                 formatInt(height) + ")!");
    }
    if (!moreFrames.empty()) {
        sampleWithMore(keepPictures, onFrame, moreFrames, onMore);
        return;
    }
    // Fifteen samples spread over the clip; the step is taken first so that they never
    // reach the clip's last sixteenth.
    const int32_t step = clip_.lastFrame / 16;
    int32_t numbers[sampleCount];
    for (int32_t i = 0; i < sampleCount; ++i) numbers[i] = step * (i + 1);
    // With getRGBFrames the library decodes the samples side by side; without it, one
    // call per frame. Either way the frames are scanned in order and the first one that
    // cannot be decoded ends the detection.
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3;
    // Pictures that are kept are written by the library straight into the samples' own
    // buffers, which saves copying them out of the shared block; all fifteen are in
    // memory then anyway, so they are asked for in one call. Otherwise they go to the
    // kept block a few at a time (see framesPerCall).
    const int32_t framesPerCall = keepPictures ? sampleCount : FrameSourceLibrary::framesPerCall;
    std::vector<unsigned char> kept[sampleCount];
    std::vector<unsigned char> none;
    int32_t first = 0, delivered = 0;
    for (int32_t i = 0; i < sampleCount; ++i) {
        const int32_t number = numbers[i];
        const unsigned char* frame = nullptr;
        if (api_.getRGBFrames && i % framesPerCall == 0) {
            first = i;
            const int32_t count = std::min(framesPerCall, sampleCount - i);
            unsigned char* pictures[sampleCount];
            if (keepPictures) {
                for (int32_t k = 0; k < count; ++k) {
                    keptPicture(kept[k], frameBytes);
                    pictures[k] = kept[k].data();
                }
            } else {
                sampleBuffers.reserve(count, frameBytes);
                for (int32_t k = 0; k < count; ++k) pictures[k] = sampleBuffers.picture(k);
            }
            delivered = api_.getRGBFrames(numbers + i, count, pictures);
        }
        if (!api_.getRGBFrames)
            frame = api_.getRGBFrame(number);
        else if (i - first < delivered)
            frame = keepPictures ? kept[i - first].data() : sampleBuffers.picture(i - first);
        if (!frame) {
            throw std::runtime_error(causes::frameSourceFailure(
                "Frame " + formatInt(number) + " of the clip could not be decoded!", reason(),
                "while decoding frame " + formatInt(number)));
        }
        onFrame(number, frame, keepPictures && api_.getRGBFrames ? kept[i - first] : none);
    }
}

void FrameSourceLibrary::sampleWithMore(bool keepPictures, const FrameHandler& onFrame,
                                        const std::vector<int32_t>& moreFrames,
                                        const FrameHandler& onMore) {
    const int32_t width = clip_.width;
    const int32_t height = clip_.height;
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3;
    // The samples and the further frames in one display order: a frame just after a sample
    // comes from the decoder that has just served the sample, at the cost of a few more
    // pictures, where asked for after all the samples it would start again from its GOP.
    struct Wanted {
        int32_t number;
        bool sample;
    };
    std::vector<Wanted> wanted;
    const std::vector<int32_t> samples = sampleNumbers(clip_.lastFrame);
    std::vector<int32_t> more = moreFrames;
    std::stable_sort(more.begin(), more.end());
    std::size_t m = 0;
    for (const int32_t number : samples) {
        while (m < more.size() && more[m] < number) wanted.push_back({more[m++], false});
        wanted.push_back({number, true});
    }
    while (m < more.size()) wanted.push_back({more[m++], false});

    const std::size_t total = wanted.size();
    // As in sampleFrames: kept pictures in one call, the others a few at a time.
    const std::size_t perCall = keepPictures ? total : static_cast<std::size_t>(framesPerCall);
    std::vector<unsigned char> none;
    std::vector<int32_t> numbers(total);
    for (std::size_t i = 0; i < total; ++i) numbers[i] = wanted[i].number;
    for (std::size_t first = 0; first < total; first += perCall) {
        const std::size_t count = std::min(perCall, total - first);
        std::vector<std::vector<unsigned char>> kept(count);
        std::vector<unsigned char*> pictures(count);
        int32_t delivered = 0;
        if (api_.getRGBFrames) {
            sampleBuffers.reserve(count, frameBytes);
            for (std::size_t k = 0; k < count; ++k) {
                if (keepPictures && wanted[first + k].sample) {
                    keptPicture(kept[k], frameBytes);
                    pictures[k] = kept[k].data();
                } else {
                    pictures[k] = sampleBuffers.picture(k);
                }
            }
            delivered = api_.getRGBFrames(numbers.data() + first, static_cast<int32_t>(count),
                                          pictures.data());
        }
        for (std::size_t k = 0; k < count; ++k) {
            const int32_t number = numbers[first + k];
            const unsigned char* frame = nullptr;
            if (!api_.getRGBFrames)
                frame = api_.getRGBFrame(number);
            else if (static_cast<int32_t>(k) < delivered)
                frame = pictures[k];
            if (!frame) {
                throw std::runtime_error(causes::frameSourceFailure(
                    "Frame " + formatInt(number) + " of the clip could not be decoded!", reason(),
                    "while decoding frame " + formatInt(number)));
            }
            if (wanted[first + k].sample)
                onFrame(number, frame, kept[k]);
            else
                onMore(number, frame, none);
        }
    }
}
