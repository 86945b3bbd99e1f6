#pragma once
// What a clip's .d2v project says about its pictures beyond what the frame source
// reports: the display aspect flag and whether the pictures are interlaced.

#include <string>

#include "engine/analysis/Analysis.h"

// The Aspect_Ratio and the interlacing of the clip at `path`, read through the project
// file reader from its header and first data lines. A file that cannot be read or is no
// project gives empty flags (opening it reports the error).
ClipFlags readClipFlags(const std::string& path);
