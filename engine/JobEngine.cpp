// Construction, ending, settings exchange and the frame source binding of JobEngine.
// The analysing and writing operations live in the other files of this folder.

#include "engine/JobEngine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "engine/ClipAnalysis.h"
#include "engine/core/FailureCauses.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"

bool JobSettings::operator==(const JobSettings& other) const {
    return jobListPath == other.jobListPath && prelines == other.prelines &&
           postlines == other.postlines && aviQuality == other.aviQuality &&
           inputAspectRatio == other.inputAspectRatio && aviWidth == other.aviWidth &&
           aspectFromClip == other.aspectFromClip;
}

std::string formatInt(int32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
    return buffer;
}

std::string formatFloat(float value) {
    // The largest float has 39 digits before the point; with sign, point and six
    // decimals that stays below 64.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    return buffer;
}

JobEngine::JobEngine(Notifier& notifier) : JobEngine(notifier, platform::decoderLibraryName()) {}

JobEngine::JobEngine(Notifier& notifier, const std::string& libraryFileName) : notifier(notifier) {
    // A broken config.ini ends the construction before the library is touched.
    readConfig();
    bindDecoder(libraryFileName);
}

JobEngine::~JobEngine() {
    if (closed) return;
    try {
        close();
    } catch (...) {
        // The owner that wants to hear about a failed config.ini write calls close().
    }
}

void JobEngine::bindDecoder(const std::string& libraryFileName) {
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
                throw std::runtime_error(
                    causes::withCause("Could not find " + name + "!", library.loadFailureText()));
            default:
                throw std::runtime_error("Could not find " + name + "!");
        }
    }

    // Everything goes into locals first: the engine takes the library only when every
    // required entry point is there.
    const auto open = reinterpret_cast<OpenMPEG2SourceFunction>(library.symbol("openMPEG2Source"));
    const auto close = reinterpret_cast<CloseVideoFunction>(library.symbol("closeVideo"));
    const auto frame = reinterpret_cast<GetFrameFunction>(library.symbol("getFrame"));
    const auto rgbFrame = reinterpret_cast<GetRGBFrameFunction>(library.symbol("getRGBFrame"));
    const auto rgbFrames = reinterpret_cast<GetRGBFramesFunction>(library.symbol("getRGBFrames"));
    const auto lastErrorText =
        reinterpret_cast<GetLastErrorTextFunction>(library.symbol("getLastErrorText"));
    if (!open || !close || !rgbFrame) {
        throw std::runtime_error("Could not find Function in " + name + "!");
    }

    decoderLibrary = std::move(library);
    openMPEG2Source = open;
    closeVideo = close;
    getFrame = frame;
    getRGBFrame = rgbFrame;
    getRGBFrames = rgbFrames;
    getLastErrorText = lastErrorText;
}

std::string JobEngine::frameSourceReason() const {
    if (!getLastErrorText) return {};
    char buffer[1024];
    const int32_t length = getLastErrorText(buffer, static_cast<int32_t>(sizeof buffer));
    if (length <= 0) return {};
    if (static_cast<std::size_t>(length) < sizeof buffer) return std::string(buffer, length);
    // A longer reason (a deep path, say) is fetched whole.
    std::string reason(static_cast<std::size_t>(length) + 1, '\0');
    const int32_t again = getLastErrorText(&reason[0], length + 1);
    reason.resize(static_cast<std::size_t>(std::max<int32_t>(0, std::min(again, length))));
    return reason;
}

void JobEngine::close() {
    if (closed) return;
    closed = true;
    try {
        // Nonsense settings would replace the user's file with figures no later run
        // accepts; the refusal was shown when they were used.
        bool sensible = true;
        try {
            checkSettings(settings);
        } catch (const std::runtime_error&) {
            sensible = false;
        }
        if (sensible && configChangedOnDisk()) {
            notifier.information(
                "config.ini changed while Tavelkin ran; your changes there are kept and this "
                "run's settings were not saved",
                "Info");
        } else if (sensible) {
            writeConfig();
        }
    } catch (...) {
        unloadDecoder();
        throw;
    }
    unloadDecoder();
}

void JobEngine::closeWithoutSaving() noexcept {
    if (closed) return;
    closed = true;
    unloadDecoder();
}

void JobEngine::unloadDecoder() noexcept {
    if (!decoderLibrary.isLoaded()) return;
    // A clip left open by a failed operation would otherwise leak inside the library.
    closeVideo();
    openMPEG2Source = nullptr;
    closeVideo = nullptr;
    getFrame = nullptr;
    getRGBFrame = nullptr;
    getRGBFrames = nullptr;
    getLastErrorText = nullptr;
    sampleBuffers.release();
    decoderLibrary.reset();
}

void JobEngine::setSettings(const JobSettings& newSettings) {
    settings = newSettings;
}

JobSettings JobEngine::getSettings() const {
    return settings;
}

void JobEngine::openClip(const std::string& path) {
    // The frame source would wait on a named pipe for a writer that may never come.
    const std::string refusal = platform::refusalAsInput(path);
    if (!refusal.empty())
        throw std::runtime_error("Could not process .d2v file! (" + refusal + ")");
    const ClipRecord* record = openMPEG2Source(path.c_str());
    if (!record) {
        throw std::runtime_error(causes::frameSourceFailure(
            "Could not process .d2v file!", frameSourceReason(), "while opening " + path));
    }
    clipWidth = record->width;
    clipHeight = record->height;
    clipLastFrame = record->lastFrame;
}
