/*
 * Turns a clip's analysis into shapes to draw, without drawing them. marksOf collects one sample's
 * bars and crops, annotate turns such marks into shades, outlines and a label in frame pixels, and
 * shownBox and shownLines map boxes and outlines into a picture through a Placement. No state is
 * shared between calls.
 */
#include "preview/Annotation.h"

#include <algorithm>
#include <cmath>

namespace preview {
namespace {

Box boxOf(const CropRect& crop) {
    return Box{crop.left, crop.top, crop.left + crop.width, crop.top + crop.height};
}

bool hasArea(const std::optional<CropRect>& crop) {
    return crop && crop->width > 0 && crop->height > 0;
}

// The lower bound wins should the bounds ever cross, because max is applied last.
int32_t clamp(int32_t value, int32_t low, int32_t high) {
    return std::max(low, std::min(value, high));
}

}  // namespace

SampleMarks marksOf(const ClipAnalysis& clip, std::size_t index) {
    // at() throws std::out_of_range for an index past the last sample.
    const SampledFrame& sample = clip.samples.at(index);
    SampleMarks marks;
    marks.width = clip.width;
    marks.height = clip.height;
    marks.frameNumber = sample.number;
    marks.bars = sample.bars;
    if (clip.fitted.width > 0 && clip.fitted.height > 0) marks.crop = clip.fitted;
    if (clip.suggestion) marks.suggestion = clip.suggestion->crop;
    return marks;
}

Annotation annotate(const SampleMarks& marks) {
    Annotation a;
    const int32_t w = std::max(0, marks.width), h = std::max(0, marks.height);
    // A black frame's bars may each reach past the centre: the top one is held to the
    // frame, the bottom one to what the top leaves, the sides to the rows between, so no
    // pixel is mixed twice and a black frame is shaded as evenly as a bar.
    const int32_t top = clamp(marks.bars.top, 0, h);
    // With h = 100 and both bars 100, top takes all rows and bottom is clamped to 0; its box and
    // both side boxes are then empty and get no shade.
    const int32_t bottom = clamp(marks.bars.bottom, 0, h - top);
    const int32_t left = clamp(marks.bars.left, 0, w);
    const int32_t right = clamp(marks.bars.right, 0, w - left);
    for (const Box& box : {Box{0, 0, w, top}, Box{0, h - bottom, w, h},
                           Box{0, top, left, h - bottom}, Box{w - right, top, w, h - bottom}}) {
        if (!box.empty()) a.shades.push_back(Shade{box, colours::bar, colours::barOpacity});
    }

    const auto outline = [&](const CropRect& crop, Colour colour, int32_t width) {
        a.outlines.push_back(Outline{boxOf(crop), colour, width, width, width, width});
    };
    if (hasArea(marks.crop)) outline(*marks.crop, colours::crop, cropLineWidth);
    if (hasArea(marks.suggestion)) outline(*marks.suggestion, colours::suggestion, cropLineWidth);
    if (hasArea(marks.editedArea) && marks.selectedEdge != Edge::None) {
        outline(*marks.editedArea, colours::editedArea, areaLineWidth);
        // The reference holds only until outlines grows again, so the edge is widened before
        // anything else is added.
        Outline& area = a.outlines.back();
        switch (marks.selectedEdge) {
            case Edge::Top:
                area.top = selectedLineWidth;
                break;
            case Edge::Bottom:
                area.bottom = selectedLineWidth;
                break;
            case Edge::Left:
                area.left = selectedLineWidth;
                break;
            case Edge::Right:
                area.right = selectedLineWidth;
                break;
            case Edge::None:
                break;
        }
    }
    a.labels.push_back(Label{"frame " + std::to_string(marks.frameNumber), colours::text});
    return a;
}

Box shownBox(const Box& box, const Placement& p) {
    // Edges are scaled, not widths: at a scale of 0.5 the edges 3 and 5 become 2 and 3, so the
    // boxes [0, 3) and [3, 5) still meet at 2.
    const auto x = [&](int32_t v) {
        return p.x + static_cast<int32_t>(std::lround(static_cast<double>(v) * p.sx));
    };
    const auto y = [&](int32_t v) {
        return p.y + static_cast<int32_t>(std::lround(static_cast<double>(v) * p.sy));
    };
    return Box{x(box.left), y(box.top), x(box.right), y(box.bottom)};
}

std::array<Box, 4> shownLines(const Outline& outline, const Placement& placement) {
    const Box b = shownBox(outline.box, placement);
    return {Box{b.left, b.top, b.right, std::min(b.bottom, b.top + outline.top)},
            Box{b.left, std::max(b.top, b.bottom - outline.bottom), b.right, b.bottom},
            Box{b.left, b.top, std::min(b.right, b.left + outline.left), b.bottom},
            Box{std::max(b.left, b.right - outline.right), b.top, b.right, b.bottom}};
}

}  // namespace preview
