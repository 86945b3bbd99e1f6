#pragma once
// A clip's own choices, kept beside its .d2v in "<clip base>.tavelkin.ini": the display
// aspect, the output width and the picture area. Each one present replaces the setting of
// config.ini for that clip alone; a key that is absent falls back to config.ini, and a clip
// without the file is handled by the settings alone.
//
// The file holds up to five lines, CR LF ended, in config.ini's style:
//
//   Input-Aspect-Ratio = "4:3"      (a named ratio in quotes, "auto", or a number)
//   Avi-Width = "original"          (or a number of pixels)
//   Crop = 8,72,704,432             (left, top, width, height of the picture area in
//                                    source pixels, before the fit to the output size)
//   Field-Handling = "auto"         (opt-in: "as-coded", "auto", or the clip's class
//                                    "film", "video-tff", "video-bff", "progressive")
//   Height-Rounding = "nearest"     (opt-in: "down" or "nearest")
//
// tavelkin-run's keys of the clip's audio (Run-Audio, Run-Audio-Track) may stand in the same
// file: reading passes over them, writing keeps them after the choices.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/Geometry.h"
#include "engine/settings/FieldSettings.h"
#include "engine/settings/JobSettings.h"

// A display aspect as a setting: a ratio, or the clip's own flag ("auto").
struct AspectChoice {
    bool fromClip = false;
    double ratio = 0;  // width over height; unused when fromClip

    bool operator==(const AspectChoice& o) const {
        return fromClip == o.fromClip && (fromClip || ratio == o.ratio);
    }
};

struct ClipChoices {
    std::optional<AspectChoice> aspect;
    std::optional<int32_t> aviWidth;  // 0: "original"
    std::optional<CropRect> crop;
    std::optional<FieldHandling> fieldHandling;
    std::optional<HeightRounding> heightRounding;

    bool empty() const {
        return !aspect && !aviWidth && !crop && !fieldHandling && !heightRounding;
    }
    bool operator==(const ClipChoices& o) const {
        return aspect == o.aspect && aviWidth == o.aviWidth && crop == o.crop &&
               fieldHandling == o.fieldHandling && heightRounding == o.heightRounding;
    }
};

namespace clipchoices {

extern const char aspectKey[];  // "Input-Aspect-Ratio"
extern const char widthKey[];   // "Avi-Width"
extern const char cropKey[];    // "Crop"

// "<clip base>.tavelkin.ini" for the clip at `clipPath`.
std::string choicesPath(const std::string& clipPath);

// One value as the user or the file writes it, checked on its own. Each throws
// std::runtime_error naming the key and the value: "Input-Aspect-Ratio = "x" ...".
// The aspect is "auto", a named ratio, "W:H" or a positive number (quotes allowed); the
// width "original" or a positive whole number (quotes allowed around "original"); the crop
// four whole numbers "L,T,W,H", none negative, width and height above 0, all even (the
// script's picture format halves the colour planes, so an odd edge cannot be cut).
AspectChoice parseAspect(const std::string& text);
int32_t parseWidth(const std::string& text);
CropRect parseCrop(const std::string& text);

// The choices in `text` (LF or CR LF lines, "Key = value", blank lines allowed). Throws
// std::runtime_error naming the key of a value that is refused, or the line that is no
// known key.
ClipChoices parse(const std::string& text);
// The file's text for `choices`, in the order aspect, width, crop, field handling, height
// rounding, CR LF ended.
std::string format(const ClipChoices& choices);

// The choices of the clip at `clipPath`: nothing when it has no choices file. Throws
// std::runtime_error naming the file when it exists but cannot be read or holds a value
// that is refused.
std::optional<ClipChoices> read(const std::string& clipPath);
// Replaces the clip's choices file atomically with `choices`; empty choices remove it.
// Throws std::runtime_error naming the file, leaving the old one as it was.
void write(const std::string& clipPath, const ClipChoices& choices);
// Removes the clip's choices file; true when there was one. Throws when it cannot.
bool remove(const std::string& clipPath);

// Throws std::runtime_error naming the key when `crop` does not lie inside a frame of
// `width` x `height` pixels.
void checkInsideFrame(const CropRect& crop, int32_t width, int32_t height);

// `settings` with the clip's aspect, width, field handling and height rounding put in place
// of config.ini's.
JobSettings settingsFor(const JobSettings& settings, const ClipChoices& choices);

// "L,T,W,H".
std::string cropText(const CropRect& crop);

}  // namespace clipchoices
