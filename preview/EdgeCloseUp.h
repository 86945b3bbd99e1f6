#pragma once
// An edge of the crop at full size: a square of the frame's own pixels around one edge of
// the detected crop, enlarged 2 times (each pixel a 2 x 2 block, so an edge a few pixels
// wide can be judged), taken from the sample in which that edge is least certain, with
// the detected crop's edge drawn in green and the suggestion's in light blue. The contact
// sheet shows the four edges in a strip under the samples; the preview window shows the
// selected one. No drawing library is used, so both show the same pixels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/analysis/Analysis.h"
#include "preview/Annotation.h"

namespace preview {

// Frame pixels on each side of a close-up, and how many shown pixels each one becomes.
constexpr int32_t closeUpSide = 120;
constexpr int32_t closeUpScale = 2;

struct EdgeCloseUp {
    Edge edge = Edge::None;
    std::size_t sample = 0;  // among the clip's samples
    Box window;              // the frame pixels shown
    // Where the edges cross the window: the first row (top, bottom) or column (left,
    // right) past the line, in frame pixels; none without a crop of that kind.
    std::optional<int32_t> detected, suggested;
    // The edge of the area being edited (the preview window), drawn in yellow over both.
    std::optional<int32_t> edited;
};

// Which sample shows `edge` (Top, Bottom, Left or Right), and where: the sample whose
// black lines at that edge differ most from the other samples' (the one that decided the
// rules' crop there: a logo, subtitles, a dark scene), and along the edge the stretch
// with the most picture between the detected and the suggested edge where they differ
// (the middle otherwise). Frames black to the centre are passed over.
// With `edited` (an area being edited), its edge is shown too: the window takes in all
// three edges where they fit, the edited one first where they do not.
EdgeCloseUp closeUpOf(const ClipAnalysis& clip, Edge edge,
                      const std::optional<CropRect>& edited = std::nullopt);

// The close-up's pixels: packed RGB, (window width x closeUpScale) x (window height x
// closeUpScale), rows top first, with the edges drawn 2 shown pixels wide. A sample
// without a picture is grey.
struct CloseUpPixels {
    int32_t width = 0, height = 0;
    std::vector<unsigned char> rgb;
};
CloseUpPixels drawCloseUp(const ClipAnalysis& clip, const EdgeCloseUp& closeUp);

// "top", "bottom", "left" or "right"
const char* edgeName(Edge edge);

}  // namespace preview
