/*
 * Binds the analysis to a JobEngine by forwarding to the overloads that take a frame source
 * directly; the analyseClip forms also pass the engine's current settings, while sampleClip works
 * without them.
 */
#include "engine/ClipAnalysis.h"

ClipAnalysis analyseClip(JobEngine& engine, const std::string& path, bool keepPictures) {
    return analyseClip(engine.frameSource(), engine.getSettings(), path, keepPictures);
}

ClipAnalysis analyseClip(JobEngine& engine, const std::string& path, const ClipChoices& choices,
                         bool keepPictures) {
    return analyseClip(engine.frameSource(), engine.getSettings(), path, choices, keepPictures);
}

ClipAnalysis sampleClip(JobEngine& engine, const std::string& path, bool keepPictures,
                        bool judgeSource) {
    return sampleClip(engine.frameSource(), path, keepPictures, judgeSource);
}
