#pragma once
// The analysis that the batch, the clip report, the preview program and the dialog's
// preview window share: open the clip, sample its 15 frames once, find the borders, size
// the output, fit the crop and judge whether the crop deserves a second look.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/JobEngine.h"
#include "engine/SuggestedCrop.h"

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

// Opens `path` with `engine`, samples its frames (which closes the clip), detects the
// borders exactly as JobEngine::detectBorders does, computes the output geometry and the
// warnings. With `keepPictures` each sample keeps a copy of its RGB picture; the frames
// are decoded once either way. Throws the engine's errors, refuses settings that cannot
// make sense (checkSettings) before the clip is opened, and refuses a clip whose bars
// leave no picture (margins meeting at the centre) with a NoPictureError naming the path.
// Where the suggested crop differs from the detected one, `suggestion` is set and its
// warning ("suggested crop L,T,W,H (why)") comes after the others. The figures of any
// output size come back (the clip report shows them); what is written from them must
// pass settingschecks::checkOutputSize first.
ClipAnalysis analyseClip(JobEngine& engine, const std::string& path, bool keepPictures = false);

// The dialog's extra line after the clip figures (empty string when there is no warning).
std::string warningLine(const ClipAnalysis& analysis);

// Throws std::runtime_error with a clear message when the settings cannot make sense
// (aspect or quality not a positive finite number, or one that config.ini would not give
// back; output width negative or wider than a video can be).
void checkSettings(const JobSettings& settings);

// A display aspect ratio as the user types it: a positive number ("1.85") or a ratio
// "W:H" of two positive numbers ("16:9", "2.35:1"); blanks around the parts are allowed.
// Returns 0 when the text is neither (the caller refuses it through checkSettings).
double parseAspectRatio(const std::string& text);

// The Aspect_Ratio and the interlacing of the clip at `path`, from its header and first
// data lines. A file that cannot be read gives empty flags (opening it reports the error).
ClipFlags readClipFlags(const std::string& path);
