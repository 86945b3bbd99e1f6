#pragma once
// The limits a setting and the output it gives must keep: values config.ini can store and
// give back, and output sizes a video can have. Shared by config.ini, the batch, the
// dialog and the preview program, so that all of them refuse the same things in the same
// words.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/Geometry.h"
#include "engine/settings/JobSettings.h"

namespace settingschecks {

// The fewest and the most pixels an output frame may have each way.
inline constexpr int32_t smallestDimension = 16;
inline constexpr int32_t largestDimension = 8192;

// Empty when `value`, written as config.ini writes it (narrowed to single precision,
// "%f") and read back, comes back as a positive number within half a percent of it. A
// positive value that does not gives the reason, e.g. "would be written back as
// 0.000000". Zero, negative and non-numbers give an empty string: they are refused as
// not positive where they are used.
std::string savedFormProblem(double value);

// Throws std::runtime_error naming the input aspect ratio when it is not a positive
// finite number or would not come back from config.ini.
void checkInputAspectRatio(double ratio);

// Throws std::runtime_error naming the quality when it is not a positive finite number
// or would not come back from config.ini.
void checkQuality(double quality);

// Throws std::runtime_error when `size` is not a size a video can have (each side from
// smallestDimension to largestDimension pixels) or when its target size at `quality` for
// a clip whose last frame is `lastFrame` does not fit the codec data's 32-bit kilobytes,
// or is below one kilobyte ("Couldn't calculate AVI-filesize!", as the job writer says).
// `chosenCrop`: the clip's own chosen crop, which the message of a size no video has
// names first, as the likelier cause.
void checkOutputSize(const OutputSize& size, double quality, int32_t lastFrame,
                     const std::optional<CropRect>& chosenCrop = std::nullopt);

}  // namespace settingschecks

// Throws std::runtime_error with a clear message when the settings cannot make sense
// (aspect or quality not a positive finite number, or one that config.ini would not give
// back; output width negative or wider than a video can be).
void checkSettings(const JobSettings& settings);

// A display aspect ratio as the user types it: a positive number ("1.85") or a ratio
// "W:H" of two positive numbers ("16:9", "2.35:1"); blanks around the parts are allowed.
// Returns 0 when the text is neither (the caller refuses it through checkSettings).
double parseAspectRatio(const std::string& text);
