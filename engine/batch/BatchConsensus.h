#pragma once
// The batch checks itself: the clips of one batch are usually one disc or one series, with
// the same frame size, aspect and bars. Each clip's picture area (its crop before the fit
// to the output size: the rules' or the clip's own) is compared with those of the other
// clips of the same frame size converted at the same aspect. Where at least three of them
// share an area within 4 pixels on every edge, a clip whose area is more than 8 pixels
// off it on some edge is worth a word, or, when the user asks, takes the shared area.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/Geometry.h"

namespace consensus {

// One analysed clip of the batch.
struct ClipArea {
    CropRect area;
    int32_t width = 0, height = 0;  // source frame
    double displayAspect = 0;       // display width over height of the frame as converted
};

// A clip whose area differs from the one its group shares.
struct Outlier {
    CropRect shared;           // the area the agreeing clips share (the median of each edge)
    std::size_t agreeing = 0;  // clips within 4 pixels of it on every edge
    std::size_t compared = 0;  // clips of the same frame size and aspect, this one included
};

// For each clip in order, whether it differs from its group's shared area.
std::vector<std::optional<Outlier>> findOutliers(const std::vector<ClipArea>& clips);

// "crop 0,24,720,478 differs from 11 of the 12 clips of this batch (0,72,720,432)"
std::string outlierWarning(const CropRect& area, const Outlier& outlier);

}  // namespace consensus
