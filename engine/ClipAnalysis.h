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

#include "engine/settings/ClipChoices.h"
#include "engine/JobEngine.h"
#include "engine/analysis/SuggestedCrop.h"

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
    // The clip's own choices the figures were made with (empty without a choices file),
    // and what came of them.
    ClipChoices choices;
    bool cropChosen = false;   // the chosen crop took the detected one's place
    double displayAspect = 0;  // display width over height of the source frame as used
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
// warning ("suggested crop L,T,W,H (why)") comes after the others, unless the crop was
// chosen. The figures of any output size come back (the clip report shows them); what is
// written from them must pass settingschecks::checkOutputSize first.
//
// The clip's choices file (clipchoices::read) is read before the clip is opened: its
// aspect and width replace the settings' for this clip alone, and its crop replaces the
// detected one as the input of the fit (then no picture found by the detection is no
// error). Under the aspect "auto" the display aspect comes from the clip's Aspect_Ratio;
// a clip without a usable one is refused with a message naming it.
ClipAnalysis analyseClip(JobEngine& engine, const std::string& path, bool keepPictures = false);
// The same with `choices` taken in place of the clip's choices file.
ClipAnalysis analyseClip(JobEngine& engine, const std::string& path, const ClipChoices& choices,
                         bool keepPictures);

// The part of analyseClip that decodes: opens the clip, samples it, detects the borders,
// reads its flags and finds the suggested crop; everything that depends on the samples
// alone. The size, the fit,
// the aspect and the warnings are left for applyChoices. Throws the engine's errors.
ClipAnalysis sampleClip(JobEngine& engine, const std::string& path, bool keepPictures);

// Works out the size, the fitted crop, the aspect error and the warnings of `clip` (whose
// samples, flags and detected crop are there already) anew for the settings `settings`
// and the clip's `choices`, without decoding anything. Throws std::runtime_error naming
// `path` (a chosen crop outside the frame, "auto" without a usable flag, and as a
// NoPictureError no picture found and no crop chosen); `clip` is then left as it was.
void applyChoices(ClipAnalysis& clip, const JobSettings& settings, const ClipChoices& choices,
                  const std::string& path);

// The crop that border detection gives when `bars` are the smallest bars of a frame of
// `width` x `height` pixels: each bar one line larger, then made even. A crop without
// width or height when the bars meet.
CropRect cropOfBars(const FrameBars& bars, int32_t width, int32_t height);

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
