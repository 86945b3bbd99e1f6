#pragma once
// What the analysis of a clip finds: the samples with their bars, the clip's flags, the
// detected and suggested crops, the output figures and the warnings. Value types only,
// for the callers that show them (the contact sheet, the preview window) without the
// engine behind them.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/analysis/SourceType.h"
#include "engine/analysis/SuggestedCrop.h"
#include "engine/core/Geometry.h"
#include "engine/settings/ClipChoices.h"

// Black lines found at each edge of one sampled frame (the counts of the line scans,
// before the one-line growth and the rounding to even).
struct FrameBars {
    int32_t top = 0, bottom = 0, left = 0, right = 0;
};

struct SampledFrame {
    int32_t number = 0;  // display frame number in the clip
    FrameBars bars;
    std::vector<unsigned char>
        rgb;            // width*height*3, top row first; empty unless pictures were kept
    EdgeProfile edges;  // the lines near its edges, measured during the scan
};

// What the clip's own .d2v says about its pictures, read from the file's text.
struct ClipFlags {
    std::string aspectRatio;  // the Aspect_Ratio value as written ("16:9"); empty when absent
    bool interlaced = false;  // the pictures sampled from the data lines are not progressive
    // An older project whose data does not end as written: it may be cut short.
    bool endMissing = false;
};

struct ClipAnalysis {
    CropRect detected;                  // the crop that removes the black bars
    OutputSize size;                    // the output size of the resize
    CropRect fitted;                    // the detected crop narrowed towards the output's ratio
    int32_t width = 0, height = 0;      // source frame size
    int32_t frames = 0;                 // frame count
    float aspectError = 0;              // as the clip report shows it
    ClipFlags flags;                    // from the .d2v text
    std::vector<SampledFrame> samples;  // the 15 samples in order
    std::vector<std::string> warnings;  // doubtful-crop warnings; empty for a clean crop
    // A different picture area worth the user's look; empty where it agrees with `detected`.
    std::optional<SuggestedCrop> suggestion;
    // The clip's own choices the figures were made with (empty without a choices file),
    // and what came of them.
    ClipChoices choices;
    bool cropChosen = false;   // the chosen crop took the detected one's place
    double displayAspect = 0;  // display width over height of the source frame as used

    // What the clip is, judged when a field handling other than "as-coded" may need it
    // (kind Unknown otherwise), and what the script does with its fields.
    SourceType source;
    FieldHandling fieldHandling = FieldHandling::AsCoded;  // as used for this clip
    // The script's lines between mpeg2source(...) and the crop, and the crop it writes (the
    // fitted crop, or in a kept field's lines); empty and the fitted crop under "as-coded".
    std::vector<std::string> fieldLines;
    CropRect scriptCrop;
    // What the clip's line says of its source ("film 100 % (forced: ...)"); empty under
    // "as-coded".
    std::string sourceText;
    // The height rounding used, and the share of the picture, in percent, that the fit
    // trims off the crop.
    HeightRounding heightRounding = HeightRounding::Down;
    double trimmedShare = 0;
};

// The samples' bars leave no picture by the rules, so the clip cannot be converted as it
// is. The message is the batch's; `partial` holds what was found all the same (samples,
// sizes, flags, the suggestion when the samples show a picture, and its warning), for a
// preview that shows the user what there is.
class NoPictureError : public std::runtime_error {
public:
    NoPictureError(const std::string& message, std::shared_ptr<const struct ClipAnalysis> partial)
        : std::runtime_error(message), partial_(std::move(partial)) {}
    const ClipAnalysis& partial() const { return *partial_; }

private:
    std::shared_ptr<const ClipAnalysis> partial_;
};
