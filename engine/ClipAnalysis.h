#pragma once
// The clip analysis (analysis/ClipFigures.h) over an engine's frame source and settings,
// for the callers that hold a JobEngine: the batch's program, the clip report, the
// preview program and the dialog. The value types alone are in analysis/Analysis.h.

#include <string>

#include "engine/JobEngine.h"
#include "engine/analysis/Analysis.h"
#include "engine/analysis/BorderScan.h"
#include "engine/analysis/ClipFigures.h"
#include "engine/analysis/ClipFlags.h"
#include "engine/settings/ClipChoices.h"
#include "engine/settings/SettingsChecks.h"

// analyseClip over `engine`'s frame source at its settings; the clip's choices file is
// read first.
ClipAnalysis analyseClip(JobEngine& engine, const std::string& path, bool keepPictures = false);
// The same with `choices` taken in place of the clip's choices file.
ClipAnalysis analyseClip(JobEngine& engine, const std::string& path, const ClipChoices& choices,
                         bool keepPictures);
// sampleClip over `engine`'s frame source.
ClipAnalysis sampleClip(JobEngine& engine, const std::string& path, bool keepPictures,
                        bool judgeSource = false);
