#pragma once
// The analysis that the batch, the clip report, the preview program and the dialog's
// preview window share: open the clip, sample its 15 frames once, find the borders, size
// the output, fit the crop and judge whether the crop deserves a second look. Works over
// the frame source and the settings it is handed.

#include <string>
#include <vector>

#include "engine/analysis/Analysis.h"
#include "engine/binding/FrameSourceLibrary.h"
#include "engine/settings/ClipChoices.h"
#include "engine/settings/JobSettings.h"

// Opens `path` in `source`, samples its frames (which closes the clip), detects the
// borders, computes the output geometry and the warnings. With `keepPictures` each sample
// keeps a copy of its RGB picture; the frames are decoded once either way. Throws the
// frame source's errors, refuses settings that cannot make sense (checkSettings) before
// the clip is opened, and refuses a clip whose bars leave no picture (margins meeting at
// the centre) with a NoPictureError naming the path. Where the suggested crop differs
// from the detected one, `suggestion` is set and its warning ("suggested crop L,T,W,H
// (why)") comes after the others, unless the crop was chosen. The figures of any output
// size come back (the clip report shows them); what is written from them must pass
// settingschecks::checkOutputSize first.
//
// The clip's choices file (clipchoices::read) is read before the clip is opened: its
// aspect and width replace the settings' for this clip alone, and its crop replaces the
// detected one as the input of the fit (then no picture found by the detection is no
// error). Under the aspect "auto" the display aspect comes from the clip's Aspect_Ratio;
// a clip without a usable one is refused with a message naming it.
ClipAnalysis analyseClip(FrameSourceLibrary& source, const JobSettings& settings,
                         const std::string& path, bool keepPictures);
// The same with `choices` taken in place of the clip's choices file.
ClipAnalysis analyseClip(FrameSourceLibrary& source, const JobSettings& settings,
                         const std::string& path, const ClipChoices& choices, bool keepPictures);

// The part of analyseClip that decodes: opens the clip, samples it, detects the borders,
// reads its flags and finds the suggested crop; everything that depends on the samples
// alone. The size, the fit, the aspect and the warnings are left for applyChoices.
// With `judgeSource` it also reads the flags of every picture and measures combing on the
// samples (and on short runs after a few of them when the flags say interlaced video) into
// `source`, which applyChoices needs for any field handling but "as-coded".
ClipAnalysis sampleClip(FrameSourceLibrary& source, const std::string& path, bool keepPictures,
                        bool judgeSource = false);

// Border detection on the clip opened last in `source` (which closes it): appends each of
// the 15 samples (number, black lines found at each edge, with `keepPictures` a copy of
// its RGB picture, with `profileEdges` the profile of its edges) to `samples` and gives
// the crop of the smallest bars.
// With `judged` (whose counts are read), the combing of each sample, and of the runs its
// flags call for, goes into it.
CropRect detectBorders(FrameSourceLibrary& source, std::vector<SampledFrame>& samples,
                       bool keepPictures, bool profileEdges = true, SourceType* judged = nullptr);

// Works out the size, the fitted crop, the aspect error and the warnings of `clip` (whose
// samples, flags and detected crop are there already) anew for the settings `settings`
// and the clip's `choices`, without decoding anything. Throws std::runtime_error naming
// `path` (a chosen crop outside the frame, "auto" without a usable flag, and as a
// NoPictureError no picture found and no crop chosen); `clip` is then left as it was.
void applyChoices(ClipAnalysis& clip, const JobSettings& settings, const ClipChoices& choices,
                  const std::string& path);

// The dialog's extra line after the clip figures (empty string when there is no warning).
std::string warningLine(const ClipAnalysis& analysis);
