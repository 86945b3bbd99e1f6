#pragma once
// What the script does with a clip's fields, from its field handling and the source type
// the analysis found: the lines between mpeg2source(...) and the crop, the crop and size
// they need, the words of the clip's line and the warnings.
//
// The script forms, one per case (each line CR LF ended in the script):
//   as-coded, progressive, forced film, unforced film, hybrid, telecine: none
//   video, output at most one field high:   AssumeTFF() or AssumeBFF()
//                                           SeparateFields()
//                                           SelectEven()
//                                           (the crop's top and height halved, kept even)
//   video, output taller than one field:    AssumeTFF() or AssumeBFF()
//                                           (the crop's height a multiple of 16 and the
//                                           output's height; the width from the aspect)

#include <string>

#include "engine/analysis/Analysis.h"
#include "engine/core/Geometry.h"

namespace fieldplan {

// Applies `handling` to `clip`, whose size, fitted crop and source type are worked out
// already for the crop `input` within `frame`: sets fieldHandling, fieldLines, scriptCrop
// and sourceText, and for video kept at its full height the size and the fitted crop anew;
// appends its warnings to clip.warnings. Under "as-coded" the script crop is the fitted
// crop and nothing else changes.
void apply(ClipAnalysis& clip, FieldHandling handling, const geometry::SourceFrame& frame,
           const CropRect& input);

// Whether the "interlaced and resized vertically" warning of a clip's head flags still
// holds under `handling` for a clip judged `kind`: only where the script keeps the
// frames as they are coded and the clip may hold interlaced pictures.
bool resizeWarningHolds(FieldHandling handling, SourceClass kind);

}  // namespace fieldplan
