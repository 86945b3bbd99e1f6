#pragma once
// The editing of a clip's picture area in the preview window, without a toolkit: which
// edge is selected, where an edge may go, what the keys do, and the checks a crop must
// pass before it is saved. The window turns mouse and key events into these calls and
// draws what they leave.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/analysis/Analysis.h"
#include "engine/core/Geometry.h"
#include "preview/Annotation.h"

namespace preview {

// The smallest picture area an edge can leave, in source pixels.
inline constexpr int32_t smallestArea = 16;
// How far Shift and an arrow key move the selected edge, in source pixels.
inline constexpr int32_t edgeStep = 2;

// A key as the editor sees it; the window maps the toolkit's codes.
enum class EditKey { Other, T, B, L, R, Left, Right, Up, Down };

class CropEditor {
public:
    // A frame of `width` x `height` source pixels; the area is held to its even part.
    void setFrame(int32_t width, int32_t height);
    // The area as it stands (the chosen crop, or the detected one while none is chosen).
    void setArea(const CropRect& area) { m_area = area; }
    const CropRect& area() const { return m_area; }

    void select(Edge edge) { m_edge = edge; }
    Edge selected() const { return m_edge; }

    // The area with `edge` at `position` (source pixels from the frame's left or top),
    // made even, held inside the frame and at least smallestArea from the opposite edge;
    // nothing when that leaves the area as it is.
    std::optional<CropRect> placed(Edge edge, int32_t position) const;
    // The area with the selected edge moved by edgeStep in the arrow's direction along
    // its own axis; nothing when no edge is selected or the arrow is across its axis.
    std::optional<CropRect> moved(EditKey arrow) const;

    // A key: T, B, L and R select an edge (true: taken); with `shift`, an arrow moves the
    // selected edge and the new area is put in `changed`. Other keys are not taken.
    bool key(EditKey key, bool shift, std::optional<CropRect>& changed);

private:
    int32_t m_width = 0, m_height = 0;  // even
    CropRect m_area;
    Edge m_edge = Edge::None;
};

// Why `analysis` (the figures Save would write the choices of) is refused by the checks
// the batch and tavelkin-preview --crop make: a chosen crop that is not even or not inside
// the frame, an output size outside 16 to 8192 pixels on a side, a target size that does
// not fit the codec data. The message names the chosen crop; empty when Save may write.
std::string saveRefusal(const ClipAnalysis& analysis, double quality);

// "crop 0,72,720,430 (detected), fitted 0,82,720,410 -> 720x288": the picture area as Save
// writes it (the chosen crop; the detected one is written as no crop at all), then what
// the fit to the output's ratio makes of it, where that differs, and the output size.
std::string cropHeader(const ClipAnalysis& analysis);

}  // namespace preview
