#include "engine/ClipAnalysis.h"
#include "engine/ClipNames.h"
#include "engine/JobEngine.h"

void JobEngine::processFiles(std::vector<std::string> paths, const ClipDoneHandler& onClipDone) {
    // The settings and the template come first: faulty ones stop the batch before any
    // file is touched.
    checkSettings(settings);
    loadJobTemplate();
    for (const std::string& path : paths) {
        ClipAnalysis clip;
        try {
            clip = analyseClip(*this, path);
            writeScript(clip.fitted, clip.size, path);
            writeJobs(path, clip.size.width, clip.size.height);
        } catch (const std::runtime_error& error) {
            throw ClipError(path, error.what());
        }
        if (onClipDone) {
            ClipSummary summary;
            summary.path = path;
            summary.crop = clip.fitted;
            summary.size = clip.size;
            summary.frames = clipnames::frameCount(clipLastFrame);
            summary.kilobytes = targetFileSize(clip.size.width, clip.size.height);
            summary.warnings = clip.warnings;
            onClipDone(summary);
        }
    }
}
