#pragma once
// How GoogleTest prints the engine's value types in a failed assertion: by field, instead
// of as a dump of bytes. Found by argument-dependent lookup, so they live beside the types
// (the global namespace).

#include <ostream>

#include "engine/JobEngine.h"

inline void PrintTo(const CropRect& crop, std::ostream* out) {
    *out << "crop " << crop.left << "," << crop.top << "," << crop.width << "," << crop.height;
}

inline void PrintTo(const OutputSize& size, std::ostream* out) {
    *out << size.width << "x" << size.height;
}

inline void PrintTo(const JobSettings& s, std::ostream* out) {
    // Enough digits that two different doubles never print the same.
    out->precision(17);
    *out << "{jobListPath \"" << s.jobListPath << "\", prelines " << s.prelines << ", postlines "
         << s.postlines << ", aviQuality " << s.aviQuality << ", inputAspectRatio "
         << s.inputAspectRatio << ", aviWidth " << s.aviWidth << "}";
}
