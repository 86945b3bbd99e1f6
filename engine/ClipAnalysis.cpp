#include "engine/ClipAnalysis.h"

#include <stdexcept>

ClipAnalysis analyseClip(JobEngine& engine, const std::string& path) {
    engine.openClip(path);
    ClipAnalysis result;
    result.detected = engine.detectBorders();
    if (result.detected.width <= 0 || result.detected.height <= 0) {
        // Sampled frames black over half the picture or more from two opposite sides
        // leave nothing to crop to; the ratios of such a crop are not defined.
        throw std::runtime_error(
            "No picture found in " + path +
            ": the black borders of its sampled frames cover the whole frame (crop " +
            formatInt(result.detected.width) + " x " + formatInt(result.detected.height) + ")!");
    }
    result.size = engine.computeOutputSize(result.detected);
    result.fitted = engine.fitCrop(result.detected, result.size);
    return result;
}
