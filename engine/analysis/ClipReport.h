#pragma once
// The figures of an analysed clip as the dialog lists them.

#include <string>
#include <vector>

#include "engine/analysis/Analysis.h"

// Source size, kept crop, output size, aspect error, frames, `quality` (bits per pixel
// and frame) and the expected file size of `clip`, one line each.
std::vector<std::string> clipReport(const ClipAnalysis& clip, double quality);
