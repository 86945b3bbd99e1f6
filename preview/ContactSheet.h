#pragma once
// The contact sheet of a clip: a header with the clip's figures and warnings, then its 15
// sampled frames scaled down, each with the bars found in it shaded, the fitted crop
// drawn as a rectangle (green), the suggested crop, if any, as a second one (light blue)
// and its frame number in a corner.

#include <string>
#include <vector>

#include "engine/analysis/Analysis.h"
#include "preview/BitmapFont.h"

namespace preview {

// The header's lines: the title, then "<source> source, crop ..., output ..., aspect error
// ..., <n> frames" (for a clip without a picture between its bars, what it has), then one
// line per warning.
std::vector<std::string> headerLines(const ClipAnalysis& clip, const std::string& title);

// Draws the sheet. `clip` must have been analysed with its pictures kept; a sample
// without a picture is drawn grey. Throws std::runtime_error for a clip without a size.
Picture renderContactSheet(const ClipAnalysis& clip, const std::string& title);

// The PNG file of `picture` (8-bit RGB). Throws std::runtime_error when the encoder fails.
std::string encodePng(const Picture& picture);

}  // namespace preview
