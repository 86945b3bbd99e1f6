// Tavelkin's answer for each clip of a shelf, one line per clip, for the shelf script
// (crop_shelf.py) to set beside the peers' answers and the truth:
//
//   crop_shelf CLIP.d2v...
//   <path> detected L,T,W,H suggested L,T,W,H|none (why)
//
// The analysis is the batch's (no pictures kept); a clip whose bars leave no picture by
// the rules gives "detected none".

#include <cstdio>
#include <string>

#include "bench/support/BenchSupport.h"
#include "engine/ClipAnalysis.h"

namespace {

std::string cropText(const CropRect& c) {
    return std::to_string(c.left) + "," + std::to_string(c.top) + "," + std::to_string(c.width) +
           "," + std::to_string(c.height);
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::SilentNotifier notifier;
    JobEngine engine(notifier, DGDECODE_LIBRARY);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        try {
            const ClipAnalysis clip = sampleClip(engine, path, false);
            const bool picture = clip.detected.width > 0 && clip.detected.height > 0;
            std::printf(
                "%s detected %s suggested %s\n", path.c_str(),
                picture ? cropText(clip.detected).c_str() : "none",
                clip.suggestion
                    ? (cropText(clip.suggestion->crop) + " (" + clip.suggestion->why + ")").c_str()
                    : "none");
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.what());
            status = 1;
        }
    }
    engine.closeWithoutSaving();
    return status;
}
