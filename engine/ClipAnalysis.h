#pragma once
// The analysis that the batch and the clip report share: open, find the borders, size
// the output and fit the crop.

#include <string>

#include "engine/JobEngine.h"

struct ClipAnalysis {
    CropRect detected;  // the crop that removes the black bars
    OutputSize size;    // the output size of the resize
    CropRect fitted;    // the detected crop narrowed towards the output's ratio
};

// Opens `path` with `engine`, detects its borders (which closes the clip) and computes
// the output geometry. Throws the engine's errors, and refuses a clip whose bars leave
// no picture (margins meeting at the centre) with a message naming the path, before
// its figures reach the geometry.
ClipAnalysis analyseClip(JobEngine& engine, const std::string& path);
