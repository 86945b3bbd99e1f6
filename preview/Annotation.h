#pragma once
// What is drawn over a sampled frame, decided once for every picture that shows one: the
// contact sheet of tavelkin-preview (drawn with cairo) and the dialog's preview window
// (drawn with the toolkit). No drawing library is used here, so both draw the same bars,
// outlines and labels in the same colours by the same rounding.
//
// Shapes are given in the frame's own pixels (source pixels, before any scaling); line
// widths and label places are in the pixels of the picture as shown. A renderer maps the
// frame onto its picture with a Placement and draws, in this order, the shades, the
// outlines (each over the ones before it) and the labels.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ClipAnalysis.h"

namespace preview {

struct Colour {
    unsigned char r = 0, g = 0, b = 0;
};

inline bool operator==(const Colour& a, const Colour& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The colours every preview uses.
namespace colours {
// Bars are mixed half-way towards this red, so a dark picture under them stays visible.
constexpr Colour bar{255, 64, 0};
constexpr double barOpacity = 0.5;
// The crop the script keeps.
constexpr Colour crop{0, 230, 0};
// The suggested crop, where there is one.
constexpr Colour suggestion{64, 200, 255};
// The picture area being edited in the preview window, and its selected edge.
constexpr Colour editedArea{255, 220, 0};
// Labels and the text around the pictures.
constexpr Colour text{235, 235, 235};
}  // namespace colours

// The widths of the lines, in shown pixels.
constexpr int32_t cropLineWidth = 2;
constexpr int32_t areaLineWidth = 1;
constexpr int32_t selectedLineWidth = 3;

// A rectangle of frame pixels: [left, right) x [top, bottom).
struct Box {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

inline bool operator==(const Box& a, const Box& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A translucent fill: each pixel becomes pixel + (colour - pixel) * opacity.
struct Shade {
    Box box;
    Colour colour;
    double opacity = 1;
};

// A rectangle's outline drawn inside `box`: each edge a line of its own width (top,
// bottom, left, right; 0 draws no line there).
struct Outline {
    Box box;
    Colour colour;
    int32_t top = 0, bottom = 0, left = 0, right = 0;
};

// Text set outside the frame: below its bottom edge, starting at its left edge. Outside,
// so that it hides nothing of the picture (subtitles in a bottom bar stay readable).
struct Label {
    std::string text;
    Colour colour;
};

struct Annotation {
    std::vector<Shade> shades;  // never overlapping
    std::vector<Outline> outlines;
    std::vector<Label> labels;
};

enum class Edge { None, Top, Bottom, Left, Right };

// What one sampled frame is annotated with.
struct SampleMarks {
    int32_t width = 0, height = 0;  // the frame's size
    int32_t frameNumber = 0;
    FrameBars bars;                      // black lines found at each edge
    std::optional<CropRect> crop;        // the crop the script keeps
    std::optional<CropRect> suggestion;  // the suggested crop
    std::optional<CropRect> editedArea;  // the picture area being edited (preview window)
    Edge selectedEdge = Edge::None;      // drawn thicker on the edited area
};

// The marks of sample `index` of `clip`: its bars and frame number, the fitted crop when it
// has an area, the suggestion when there is one. Nothing is edited. `index` must be a
// sample of the clip.
SampleMarks marksOf(const ClipAnalysis& clip, std::size_t index);

// The shapes for `marks`: the bars shaded without overlap (held to the frame, so bars that
// meet shade the frame once), the crop outlined in green, the suggestion in light blue
// over it, the edited area in yellow over both with its selected edge thicker, and the
// label "frame N". Crops without an area are left out.
Annotation annotate(const SampleMarks& marks);

// Where a frame lies in a picture that shows it: its top left corner and the scale of each
// axis from frame pixels to shown pixels.
struct Placement {
    int32_t x = 0, y = 0;
    double sx = 1, sy = 1;
};

// A box of frame pixels in shown pixels, [left, right) x [top, bottom): each edge at the
// nearest shown pixel, so that boxes sharing an edge share it when shown.
Box shownBox(const Box& box, const Placement& placement);

// The lines of `outline` in shown pixels: its top, bottom, left and right line, each inside
// the shown box and as wide as the outline says (empty for a width of 0).
std::array<Box, 4> shownLines(const Outline& outline, const Placement& placement);

}  // namespace preview
