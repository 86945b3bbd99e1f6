#include "engine/ClipAnalysis.h"
#include "engine/ClipNames.h"
#include "engine/JobEngine.h"

void JobEngine::processFiles(std::vector<std::string> paths, const ClipDoneHandler& onClipDone) {
    // The template comes first: a faulty one stops the batch before any file is touched.
    loadJobTemplate();
    for (const std::string& path : paths) {
        const ClipAnalysis clip = analyseClip(*this, path);
        writeScript(clip.fitted, clip.size, path);
        writeJobs(path, clip.size.width, clip.size.height);
        if (onClipDone) {
            ClipSummary summary;
            summary.path = path;
            summary.crop = clip.fitted;
            summary.size = clip.size;
            summary.frames = clipnames::frameCount(clipLastFrame);
            summary.kilobytes = targetFileSize(clip.size.width, clip.size.height);
            onClipDone(summary);
        }
    }
}
