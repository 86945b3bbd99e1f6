#pragma once
// A second opinion on a clip's picture area, found from the same samples as the detected
// crop: where the two disagree, the user is shown this one as a suggestion.

#include <string>

#include "engine/Geometry.h"

struct SuggestedCrop {
    CropRect crop;    // the picture area in source pixels (left, top, width, height)
    std::string why;  // a short reason for the user, e.g. "subtitles in the bottom bar"
};
