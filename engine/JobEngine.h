#pragma once
// The job engine: the one object the program, the dialog and the preview hold. It owns
// the user's settings (settings/) and the bound frame source (binding/), and its
// members hand them to the layers that do the work: the analysis (analysis/), the
// writers of the script, the job template and the job list (writers/) and the batch
// (batch/). Each layer can be used and tested without it.
//
// Every failure is thrown as std::runtime_error whose what() is the message shown to
// the user. The engine includes no toolkit header; its one information box goes through
// the Notifier its owner hands it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/batch/Batch.h"
#include "engine/binding/FrameSourceLibrary.h"
#include "engine/core/Format.h"
#include "engine/core/Geometry.h"
#include "engine/settings/JobSettings.h"
#include "engine/writers/JobList.h"

struct ClipAnalysis;  // engine/analysis/Analysis.h
struct SampledFrame;

class JobEngine {
public:
    // Reads config.ini from the working directory (or takes the defaults, telling the
    // notifier), then loads the frame source library by its bare platform name and binds
    // its entry points. Throws "Couldn't read settings from config.ini!" (with the line
    // or the key in parentheses), "Could not find <library>!" (with the loader's reason
    // when the library is there but cannot be loaded), "Could not find Function in
    // <library>!", or "Out of memory (...)" / "Too many open files (...)" when the
    // library could not be loaded for want of those.
    explicit JobEngine(Notifier& notifier);
    // The same with the library's file name or path given (tests use this).
    JobEngine(Notifier& notifier, const std::string& libraryFileName);
    // Calls close() when it was not called; never throws.
    ~JobEngine();

    JobEngine(const JobEngine&) = delete;
    JobEngine& operator=(const JobEngine&) = delete;

    // Ends the engine: writes config.ini (atomically), then unloads the library. Throws
    // "Could not open Config.ini for write access!" (the library is unloaded all the same).
    // Settings that cannot make sense (checkSettings) are not written: config.ini keeps
    // what it held. Neither is a config.ini that changed on the disk since it was last
    // read or written here (edited by hand, or by another run): it is kept, and the
    // notifier is told so. Later calls do nothing.
    void close();
    // Ends the engine without writing config.ini (for tools that only read the settings).
    // Later calls of either do nothing.
    void closeWithoutSaving() noexcept;

    void setSettings(const JobSettings& newSettings);
    JobSettings getSettings() const;

    // config.ini in the working directory.
    void readConfig();
    void writeConfig();

    // Opens a .d2v clip and copies its width, height and last frame number.
    // Throws "Could not process .d2v file!", with the library's reason in parentheses
    // when it gives one; or "Out of memory (...)" / "Too many open files (...)" when
    // that was the reason.
    void openClip(const std::string& path);

    // Border detection on the clip opened last; closes the clip.
    CropRect detectBorders();
    // The same scan, also appending each of the 15 samples (number, black lines found
    // at each edge, and with `keepPictures` a copy of its RGB picture) to `samples`. With
    // `profileEdges` each sample also gets the profile of its edges (SuggestedCrop.h).
    CropRect detectBorders(std::vector<SampledFrame>& samples, bool keepPictures,
                           bool profileEdges = true);
    bool isBlackRow(const unsigned char* frame, int32_t y) const;
    bool isBlackColumn(const unsigned char* frame, int32_t x) const;

    // Output geometry (core/Geometry.h) of the clip opened last at the settings.
    double cropAspect(const CropRect& crop) const;
    OutputSize computeOutputSize(const CropRect& crop) const;
    CropRect fitCrop(const CropRect& crop, const OutputSize& size) const;
    float aspectError(const CropRect& crop, const OutputSize& size) const;
    static double absoluteValue(double x);

    // Writes the AviSynth script beside the .d2v file; the script opens the clip by `path`
    // as given (a batch names the clip by its absolute path). Throws "Couldn't open <script> for
    // write access!" (with the system's reason), "Couldn't find \"DGDecode.dll\"!" or
    // "Couldn't find \"UnDot.dll\"!", leaving an existing script as it was.
    void writeScript(const CropRect& crop, const OutputSize& size, const std::string& path) const;

    // Job template, codec data and target size. loadJobTemplate refuses, with
    // "Job-Template could not be loaded!" and the reason in parentheses, a template that
    // is missing or unreadable, or that writeJobs could not use: the first `prelines`
    // lines (at least one) form the header and hold the template's only "// $numjobs"
    // line, at least one job line follows, and the last line, and only that, holds
    // "// $done". It throws the codec-data errors of checkCodecData as well.
    void loadJobTemplate();
    bool replacePlaceholder(const std::string& placeholder, const std::string& value,
                            std::string& line) const;
    void checkCodecData(const std::string& line) const;
    void patchCodecData(std::string& line, int32_t width, int32_t height) const;
    uint32_t targetFileSize(int32_t width, int32_t height) const;
    void decodeMimeToFile(const std::string& text) const;

    // Job list. writeJobs adds the clip's jobs to the list at jobListPath at once, naming
    // the clip's files after `path` as given (a batch names them by absolute paths). An
    // existing list must be readable and have a "// $numjobs" line before its "// $done"
    // line; otherwise, and when the list cannot be written, it throws and leaves the list
    // as it was ("Couldn't open VirtualDub.jobs for output!" with the reason, "Couldn't
    // find string // $numjobs in VirtualDub.Jobs!", "Couldn't find string // $done in
    // VirtualDub.Jobs!"), as it does for the errors of the clip's own lines.
    //
    // Every change of the list happens under the lock on "<list>.lock" beside it, from
    // reading the list to replacing it, so that several Tavelkins (or a user's tool that
    // takes the same lock) lose none of each other's jobs. Waiting for the lock for more
    // than a second says so once on standard error.
    int32_t updateJobCount(std::vector<std::string>& lines, int32_t increment) const;
    void writeJobs(const std::string& path, int32_t width, int32_t height);

    // The whole batch, and the figures of one clip. `onClipDone`, when given, is called
    // (on the caller's thread, in clip order) for each clip once its script is on the
    // disk and its jobs are in the job list on the disk. Settings that cannot make sense,
    // the template and a job list that cannot be continued or replaced are refused
    // before anything is read or written; an error while a clip is handled is thrown as
    // ClipError with the engine's message.
    //
    // The batch checks the job list before the first clip, then commits the jobs of the
    // clips done so far at most a few times per second (less often as the list grows, so
    // that rewriting it stays a small share of the time) and once at the end, also when
    // a clip fails, so the clips before the failing one keep their jobs. Each commit
    // re-reads the list under its lock and adds the clips' jobs after what is there then,
    // numbered on from its count. Every script is on the disk before a job list that
    // names it is committed, so an interrupted batch leaves the old list or a newer
    // complete one, with no job whose script is missing. A clip's jobs are made before its
    // script replaces the old one, so a clip whose jobs cannot be made keeps its old
    // script. Each script's sync to the disk and rename run on a second thread while the
    // next clip is analysed. Returning normally means every job is in the file (with
    // keepGoing: every job of the clips not reported failed). A clip given by a relative
    // path is named in its script and its jobs by its absolute path (platform::
    // absolutePath), since neither the script's consumer nor the job list's resolves it from
    // the folder the batch ran in; the summaries and messages keep the path as given.
    void processFiles(std::vector<std::string> paths, const ClipDoneHandler& onClipDone = nullptr);
    // The same with options. With keepGoing, a failing clip goes to `onClipFailed` and
    // the batch goes on; errors that concern every clip (the settings, the template, the
    // job list) still end it with an exception. `outcome` accounts for every clip, also
    // when the batch ends with an exception. A clip whose script opens jobs the list
    // holds already gets the warning queuedWarning() among its summary's warnings, or,
    // with replaceQueued, has those jobs replaced.
    void processFiles(std::vector<std::string> paths, const BatchOptions& options,
                      BatchOutcome& outcome, const ClipDoneHandler& onClipDone = nullptr,
                      const ClipFailedHandler& onClipFailed = nullptr);
    // The clips among `paths` whose scripts the job list on the disk opens in some job
    // (as the template writes the script's path, plain or with doubled backslashes), in
    // the order given. Throws the errors of a list that cannot be read.
    std::vector<QueuedClip> queuedClips(const std::vector<std::string>& paths) const;
    // "already queued in VirtualDub.jobs (jobs 3 and 4)".
    static std::string queuedWarning(const std::vector<int32_t>& jobs);
    std::vector<std::string> clipReport(const std::string& path);
    // The figures of a clip analysed already (analyseClip), without opening it again.
    std::vector<std::string> clipReport(const ClipAnalysis& clip) const;

    int32_t getClipWidth() const { return frames.clip().width; }
    int32_t getClipHeight() const { return frames.clip().height; }
    int32_t getClipLastFrame() const { return frames.clip().lastFrame; }
    const std::vector<std::string>& getTemplateLines() const { return templateLines; }

    // The frame source the analysis opens clips in.
    FrameSourceLibrary& frameSource() { return frames; }

private:
    FrameSourceLibrary frames;
    std::vector<std::string> templateLines;
    JobSettings settings;

    Notifier& notifier;
    bool closed = false;
    // config.ini as it was last read or written by this engine; empty when there was none.
    std::optional<std::string> configOnDisk;
    // The settings config.ini holds, as this engine would write them; empty when there was
    // no file. Settings that would be written alike leave the file alone.
    std::optional<std::string> configHolds;

    // The clip opened last, shown at the settings' ratio.
    geometry::SourceFrame sourceFrame() const;
};
