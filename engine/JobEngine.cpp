// The facade's members: each hands the engine's settings, frame source or template to
// the layer that does the work.

#include "engine/JobEngine.h"

#include <cmath>
#include <stdexcept>

#include "engine/analysis/Analysis.h"
#include "engine/analysis/BorderScan.h"
#include "engine/analysis/ClipFigures.h"
#include "engine/analysis/ClipReport.h"
#include "engine/core/dlgFunctions.h"
#include "engine/settings/Config.h"
#include "engine/settings/SettingsChecks.h"
#include "engine/writers/JobTemplate.h"
#include "engine/writers/ScriptWriter.h"
#include "platform/Paths.h"

// Ties the settings, the bound frame source and the loaded job template together and passes them
// to free functions in other layers. Construction reads the settings and then binds the library,
// and close() undoes this by saving the settings if needed and unloading. Members that work on the
// current clip take its size and last frame from the binding, so openClip() must come before them.
// The geometry, job and report members also read the settings as they stand at the call, so a
// setSettings() in between changes their results.
JobEngine::JobEngine(Notifier& notifier) : JobEngine(notifier, platform::decoderLibraryName()) {}

// When either step throws, no destructor runs for the engine, so a failed construction never
// rewrites config.ini.
JobEngine::JobEngine(Notifier& notifier, const std::string& libraryFileName) : notifier(notifier) {
    // A broken config.ini ends the construction before the library is touched.
    readConfig();
    frames.bind(libraryFileName);
}

JobEngine::~JobEngine() {
    if (closed) return;
    // An exception leaving a destructor would terminate the program, so a failed save ends here.
    try {
        close();
    } catch (...) {
        // The owner that wants to hear about a failed config.ini write calls close().
    }
}

void JobEngine::close() {
    if (closed) return;
    // Set before the work starts, so that after a failed save neither a second close() nor the
    // destructor tries again.
    closed = true;
    try {
        // Nonsense settings would replace the user's file with figures no later run
        // accepts; the refusal was shown when they were used.
        bool sensible = true;
        // Only a std::runtime_error counts as a refusal of the settings; anything else reaches the
        // outer handler, which unloads the library and rethrows.
        try {
            checkSettings(settings);
        } catch (const std::runtime_error&) {
            sensible = false;
        }
        // The disk is compared first, because writing first would overwrite an edit made from
        // outside.
        if (sensible && config::changedOnDisk(configOnDisk)) {
            notifier.information(
                "config.ini changed while Tavelkin ran; your changes there are kept and this "
                "run's settings were not saved",
                "Info");
        } else if (sensible && configHolds != config::format(settings)) {
            // A file that holds these settings already is not rewritten: a read-only
            // working folder is no failure then, and the file keeps its own layout.
            writeConfig();
        }
    } catch (...) {
        // The library is released on the failure path too, since later calls return at the closed
        // check and would never reach the unload.
        frames.unload();
        throw;
    }
    frames.unload();
}

void JobEngine::closeWithoutSaving() noexcept {
    if (closed) return;
    // Marks the engine as ended, which also keeps the destructor from saving afterwards.
    closed = true;
    frames.unload();
}

// Takes the settings unchecked and leaves the disk alone; they are checked and saved at close(),
// or written as they are by writeConfig().
void JobEngine::setSettings(const JobSettings& newSettings) {
    settings = newSettings;
}

JobSettings JobEngine::getSettings() const {
    return settings;
}

void JobEngine::readConfig() {
    config::Loaded loaded = config::read(notifier);
    settings = loaded.settings;
    configOnDisk = std::move(loaded.text);
    // Formats the parsed settings instead of keeping the raw text, so a file with a different
    // layout but equal values does not count as changed in close().
    if (configOnDisk) configHolds = config::format(settings);
}

// Both records must follow each write: with a stale configOnDisk, close() would take the engine's
// own write for an outside edit.
void JobEngine::writeConfig() {
    configOnDisk = config::write(settings);
    configHolds = config::format(settings);
}

void JobEngine::openClip(const std::string& path) {
    // The figures stay in the binding, where the facade's getters read them (clip()).
    static_cast<void>(frames.open(path));
}

CropRect JobEngine::detectBorders() {
    std::vector<SampledFrame> samples;
    return detectBorders(samples, false, false);
}

CropRect JobEngine::detectBorders(std::vector<SampledFrame>& samples, bool keepPictures,
                                  bool profileEdges) {
    // The leading :: is needed, as the plain name would find the member functions, which hide the
    // free one.
    return ::detectBorders(frames, samples, keepPictures, profileEdges);
}

// Expects a picture of the open clip's size, three bytes per pixel, and y within its height. Up to
// a fiftieth of the row may be bright: at width 720 that is 720 / 50 = 14 pixels, and a 15th makes
// the row not black.
bool JobEngine::isBlackRow(const unsigned char* frame, int32_t y) const {
    return ::isBlackRow(frame, getClipWidth(), y);
}

// The limit comes from the height here: a column of 576 pixels stays black with up to 11 bright
// ones.
bool JobEngine::isBlackColumn(const unsigned char* frame, int32_t x) const {
    return ::isBlackColumn(frame, getClipWidth(), getClipHeight(), x);
}

double JobEngine::cropAspect(const CropRect& crop) const {
    return geometry::cropAspect(sourceFrame(), crop);
}

OutputSize JobEngine::computeOutputSize(const CropRect& crop) const {
    return geometry::computeOutputSize(sourceFrame(), settings.aviWidth, crop);
}

CropRect JobEngine::fitCrop(const CropRect& crop, const OutputSize& size) const {
    return geometry::fitCrop(sourceFrame(), crop, size);
}

float JobEngine::aspectError(const CropRect& crop, const OutputSize& size) const {
    return geometry::aspectError(sourceFrame(), crop, size);
}

double JobEngine::absoluteValue(double x) {
    return std::fabs(x);
}

// Built anew for each call, so no geometry result can rest on an earlier clip or ratio.
geometry::SourceFrame JobEngine::sourceFrame() const {
    return geometry::SourceFrame{getClipWidth(), getClipHeight(), settings.inputAspectRatio};
}

void JobEngine::writeScript(const CropRect& crop, const OutputSize& size,
                            const std::string& path) const {
    scriptwriter::write(crop, size, path,
                        {config::fileName, dlgFunctions::templateFileName, settings.jobListPath});
}

// Fills templateLines, which writeJobs() builds its jobs from, so it has to run before that.
void JobEngine::loadJobTemplate() {
    jobtemplate::load(settings.prelines, templateLines);
}

bool JobEngine::replacePlaceholder(const std::string& placeholder, const std::string& value,
                                   std::string& line) const {
    return jobtemplate::replacePlaceholder(placeholder, value, line);
}

void JobEngine::checkCodecData(const std::string& line) const {
    jobtemplate::checkCodecData(line);
}

// The size put into the line follows from the given dimensions, the quality setting and the last
// frame of the open clip.
void JobEngine::patchCodecData(std::string& line, int32_t width, int32_t height) const {
    jobtemplate::patchCodecData(line, targetFileSize(width, height));
}

uint32_t JobEngine::targetFileSize(int32_t width, int32_t height) const {
    return geometry::targetFileSize(width, height, settings.aviQuality, getClipLastFrame());
}

void JobEngine::decodeMimeToFile(const std::string& text) const {
    jobtemplate::decodeMimeToFile(text);
}

int32_t JobEngine::updateJobCount(std::vector<std::string>& lines, int32_t increment) const {
    return joblist::updateJobCount(lines, increment);
}

void JobEngine::writeJobs(const std::string& path, int32_t width, int32_t height) {
    // The list is looked at before the clip's lines are made, so that its errors come first.
    joblist::read(settings.jobListPath);
    // The clip's lines are complete before addJobs() starts, so an error in making them leaves the
    // list untouched.
    joblist::addJobs(settings.jobListPath,
                     jobtemplate::jobLines(templateLines, path, width, height, getClipLastFrame(),
                                           settings.aviQuality),
                     settings.prelines);
}

// For callers that need no account of the batch: the outcome is dropped on return and no failure
// handler is set.
void JobEngine::processFiles(std::vector<std::string> paths, const ClipDoneHandler& onClipDone) {
    BatchOutcome outcome;
    processFiles(std::move(paths), BatchOptions{}, outcome, onClipDone);
}

void JobEngine::processFiles(std::vector<std::string> paths, const BatchOptions& options,
                             BatchOutcome& outcome, const ClipDoneHandler& onClipDone,
                             const ClipFailedHandler& onClipFailed) {
    runBatch(frames, settings, std::move(paths), options, outcome, templateLines, onClipDone,
             onClipFailed);
}

std::vector<QueuedClip> JobEngine::queuedClips(const std::vector<std::string>& paths) const {
    return joblist::queuedClips(settings.jobListPath, paths);
}

std::string JobEngine::queuedWarning(const std::vector<int32_t>& jobs) {
    return joblist::queuedWarning(jobs);
}

// Not const, unlike the overload below, because the analysis works through the engine's own frame
// source.
std::vector<std::string> JobEngine::clipReport(const std::string& path) {
    return clipReport(analyseClip(frames, settings, path, false));
}

std::vector<std::string> JobEngine::clipReport(const ClipAnalysis& clip) const {
    return ::clipReport(clip, settings.aviQuality);
}
