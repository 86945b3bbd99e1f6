#pragma once
// The contact sheet of a clip: a header with the clip's figures and warnings, then its 15
// sampled frames scaled down to their display shape, each annotated as every preview
// annotates a sample (preview/Annotation.h): the bars found in it shaded, the fitted crop
// outlined in green, the suggested crop, if any, in light blue, and its frame number
// below it. Drawn with cairo; text in the DejaVu Sans font.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ClipAnalysis.h"

namespace preview {

// A picture in memory: packed RGB, rows top first, no padding.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<unsigned char> rgb;

    Picture() = default;
    Picture(int32_t w, int32_t h) : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3) {}
};

// The header's lines: the title, then "<source> source, crop ..., output ..., aspect error
// ..., <n> frames" (for a clip without a picture between its bars, what it has), then one
// line per warning.
std::vector<std::string> headerLines(const ClipAnalysis& clip, const std::string& title);

// Draws the sheet. `clip` must have been analysed with its pictures kept; a sample
// without a picture is drawn grey. The title is shown as it is written, in UTF-8 (bytes
// that are not UTF-8 are shown as the replacement character). Throws std::runtime_error
// for a clip without a size or when cairo cannot draw the sheet.
Picture renderContactSheet(const ClipAnalysis& clip, const std::string& title);

// The PNG file of `picture` (8-bit RGB). Throws std::runtime_error when the encoder fails.
std::string encodePng(const Picture& picture);

}  // namespace preview
