#pragma once
// The figures of an analysed clip as the dialog lists them.

#include <string>
#include <vector>

#include "engine/analysis/Analysis.h"

// Source size, kept crop, output size, aspect error, frames, `quality` (bits per pixel
// and frame) and the expected file size of `clip`, one line each.
std::vector<std::string> clipReport(const ClipAnalysis& clip, double quality);

// The figures of the opt-in field handling and height rounding, for the dialog's field
// after the eight lines above: none under "as-coded" and "down", so that the field stays
// as it was without them.
std::vector<std::string> extraFigures(const ClipAnalysis& clip);

// The same for a one-line header: ", " and what the clip is ("video, top field first, one
// field kept"), the combing found and the picture trimmed; empty without them.
std::string extraFiguresText(const ClipAnalysis& clip);

// What the batch's line of the clip adds: what the clip is (under a field handling but
// "as-coded") and, under the height rounding "nearest", the share of the picture trimmed
// when it is over 1 %; joined by ", ", empty without them.
std::string lineFigures(const ClipAnalysis& clip);
