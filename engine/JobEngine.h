#pragma once
// The job engine: binds the frame source library, holds the user's settings and the
// figures of the clip opened last, analyses clips and writes scripts and jobs.
//
// Every failure is thrown as std::runtime_error whose what() is the message shown to
// the user. The engine includes no toolkit header; its one information box goes through
// the Notifier its owner hands it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dgdecode.h"
#include "engine/batch/BackgroundCommit.h"
#include "engine/core/Geometry.h"
#include "engine/framesource/SampleBuffers.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileLock.h"

// The user's settings, copied by value between the dialog and the engine.
struct JobSettings {
    std::string jobListPath;        // VirtualDub directory + separator + "VirtualDub.jobs"
    int32_t prelines = 0;           // header lines of the job template
    int32_t postlines = 0;          // stored and edited, used by nothing
    double aviQuality = 0.0;        // bits per pixel and frame
    double inputAspectRatio = 0.0;  // display width over height of the whole source frame
    int32_t aviWidth = 0;           // output width; 0 means derived from the crop ("original")
    // "auto": each clip's display aspect comes from its .d2v flag; inputAspectRatio is
    // then unused (0).
    bool aspectFromClip = false;

    bool operator==(const JobSettings& other) const;
    bool operator!=(const JobSettings& other) const { return !(*this == other); }
};

// What one clip of a batch became, for a caller that reports progress.
struct ClipSummary {
    std::string path;                   // the .d2v path as given
    CropRect crop;                      // the fitted crop written into the script
    OutputSize size;                    // the output size of the resize
    int32_t frames = 0;                 // frame count (last frame number + 1)
    uint32_t kilobytes = 0;             // target file size of the jobs
    std::vector<std::string> warnings;  // doubtful-crop warnings; empty for a clean crop
    bool cropChosen = false;            // the crop came from the clip's choices file
};

// An error while one clip of a batch was handled; what() is the message as the user
// sees it, clipPath() the clip it concerns.
class ClipError : public std::runtime_error {
public:
    ClipError(const std::string& clipPath, const std::string& message)
        : std::runtime_error(message), path_(clipPath) {}
    const std::string& clipPath() const { return path_; }

private:
    std::string path_;
};
using ClipDoneHandler = std::function<void(const ClipSummary&)>;

// How a batch treats its clips.
struct BatchOptions {
    // A clip that fails is reported (onClipFailed) and the batch goes on with the next;
    // without it the first failing clip ends the batch.
    bool keepGoing = false;
    // Jobs already in the list for a clip's script are replaced by its new ones (and
    // the list's jobs renumbered) instead of the new ones being appended beside them.
    bool replaceQueued = false;
};

// A clip of a batch that was not written, and why (the message as the user sees it).
struct ClipFailure {
    std::string path;
    std::string message;
};
using ClipFailedHandler = std::function<void(const ClipFailure&)>;

// What became of a batch's clips, filled in also when the batch ends with an error.
struct BatchOutcome {
    std::size_t clips = 0;         // clips given
    std::size_t written = 0;       // scripts and jobs on the disk
    std::size_t withWarnings = 0;  // of those written
    std::vector<ClipFailure> failed;
    std::vector<std::string> notProcessed;  // in the order given
    bool succeeded() const { return written == clips; }
};

// The jobs a job list holds already for one clip's script, by the numbers in their names
// ("// $job "Job 3"" is job 3).
struct QueuedClip {
    std::string path;
    std::vector<int32_t> jobs;
};

struct SampledFrame;  // engine/ClipAnalysis.h
struct ClipAnalysis;

// sprintf "%d".
std::string formatInt(int32_t value);
// sprintf "%f" of a single-precision value (callers holding a double narrow it first).
std::string formatFloat(float value);

// Receives the engine's information messages (the missing config.ini). The program
// shows a message box; tests record the calls; headless runs print them.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void information(const std::string& message, const std::string& caption) = 0;
};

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

    // Output geometry (engine/Geometry.h) of the clip opened last at the settings.
    double cropAspect(const CropRect& crop) const;
    OutputSize computeOutputSize(const CropRect& crop) const;
    CropRect fitCrop(const CropRect& crop, const OutputSize& size) const;
    float aspectError(const CropRect& crop, const OutputSize& size) const;
    static double absoluteValue(double x);

    // Writes the AviSynth script beside the .d2v file. Throws "Couldn't open <script> for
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

    // Job list. writeJobs adds the clip's jobs to the list at jobListPath at once. An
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
    // keepGoing: every job of the clips not reported failed).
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

    int32_t getClipWidth() const { return clipWidth; }
    int32_t getClipHeight() const { return clipHeight; }
    int32_t getClipLastFrame() const { return clipLastFrame; }
    const std::vector<std::string>& getTemplateLines() const { return templateLines; }

private:
    OpenMPEG2SourceFunction openMPEG2Source = nullptr;
    CloseVideoFunction closeVideo = nullptr;
    GetFrameFunction getFrame = nullptr;
    GetRGBFrameFunction getRGBFrame = nullptr;
    // Optional: libraries without it (a user's own) serve the samples one call at a time.
    GetRGBFramesFunction getRGBFrames = nullptr;
    // Optional: why the library refused a clip or a frame; without it the messages give
    // no reason.
    GetLastErrorTextFunction getLastErrorText = nullptr;
    // The samples' pictures as getRGBFrames writes them, kept from clip to clip (fresh
    // buffers of this size cost more to fault in than decoding the frames) until the
    // library is unloaded.
    SampleBuffers sampleBuffers;
    int32_t clipWidth = 0;
    int32_t clipHeight = 0;
    int32_t clipLastFrame = 0;
    std::vector<std::string> templateLines;
    platform::DynamicLibrary decoderLibrary;
    JobSettings settings;

    Notifier& notifier;
    bool closed = false;
    // config.ini as it was last read or written by this engine; empty when there was none.
    std::optional<std::string> configOnDisk;
    // True when config.ini is no longer what configOnDisk says, so that writing it would
    // undo someone else's change. A file that cannot be read now is left to writeConfig,
    // which refuses what it may not replace.
    bool configChangedOnDisk() const;

    // A job list as writeJobs continues it: the lines before its first "// $done" line,
    // and that line with everything after it (dropped when the next clip is added).
    struct JobListLines {
        std::vector<std::string> existing;
        std::vector<std::string> rest;
        bool doneFound = false;
    };
    // A clip of a running batch whose jobs are not yet in the list on the disk.
    struct PendingClip {
        std::size_t index = 0;  // among the batch's paths
        ClipSummary summary;
        // The clip's lines for a new list (the template's header first), numbered as the
        // first jobs of a list; renumbered when added.
        std::vector<std::string> jobLines;
    };
    enum class ClipState { NotProcessed, Pending, Written, Failed };
    // The state of a running processFiles.
    struct Batch {
        std::string jobListPath;
        BatchOptions options;
        std::vector<std::string> paths;
        std::vector<ClipState> states;
        BatchOutcome* outcome = nullptr;
        const ClipDoneHandler* onClipDone = nullptr;
        const ClipFailedHandler* onClipFailed = nullptr;
        std::vector<PendingClip> pending;
        // Scripts on the disk whose folders are not yet synced, by folder.
        std::map<std::string, std::string> unsyncedScripts;
        std::chrono::steady_clock::time_point lastCommit;
        std::chrono::steady_clock::duration commitCost{};

        // The script of the latest clip, being committed while the next clip is analysed.
        BackgroundCommit scriptCommit;
        std::string scriptInFlight;
        std::string clipInFlight;  // the .d2v path of that script's clip
        std::size_t indexInFlight = 0;
    };
    std::unique_ptr<Batch> batch;

    JobListLines readJobList(const std::string& path) const;
    void writeJobList(const std::string& path, const JobListLines& list) const;
    void checkJobListWritable(const std::string& path) const;
    std::vector<std::string> jobLines(const std::string& path, int32_t width, int32_t height) const;
    // The lines a clip adds to a list: jobLines for a new list, numbered from 0, made
    // before its script is written so that a clip whose jobs cannot be made keeps its
    // old script.
    std::vector<std::string> prepareJobLines(const std::string& path, int32_t width,
                                             int32_t height) const;
    // Adds prepared lines to `list`, numbered on from its count.
    void addPreparedJobs(JobListLines& list, const std::vector<std::string>& prepared) const;
    // The places (from 1) of the jobs in `list` whose lines open the script of `path`.
    static std::vector<int32_t> queuedPlaces(const JobListLines& list, const std::string& path);
    // The numbers in the names of the jobs at those places ("// $job "Job 7"" is 7; a job
    // named otherwise gives its place).
    static std::vector<int32_t> jobNumbers(const JobListLines& list,
                                           const std::vector<int32_t>& places);
    // Removes the jobs at those places, lowers the count by what queuing them raised it
    // (2 per clip's worth of the template's jobs) and numbers the jobs after them down by
    // as much.
    void removeJobs(JobListLines& list, const std::vector<int32_t>& places) const;
    // Takes the lock beside the job list (waiting, with a notice after a second), or
    // throws "Couldn't open VirtualDub.jobs for output!" with the reason.
    static void lockJobList(platform::FileLock& lock);

    // Waits for the script under way: on failure its clip is noted failed, its jobs are
    // dropped and the script's error is thrown as ClipError.
    void settleScript() const;
    // Syncs the folders of the scripts written since the last commit, then, under the
    // list's lock, re-reads the list, adds the pending clips' jobs and replaces it; then
    // reports the clips. Without `now`, only when the last commit is long enough ago.
    // Nothing happens when no clip is pending.
    void commitBatchJobs(bool now);
    // Notes clip `index` of the batch as failed (and tells onClipFailed with keepGoing).
    void noteClipFailed(std::size_t index, const std::string& message) const;

    void bindDecoder(const std::string& libraryFileName);
    // The library's reason for its last failure, empty when it gives none.
    std::string frameSourceReason() const;
    // The clip opened last, shown at the settings' ratio.
    geometry::SourceFrame sourceFrame() const;
    // Closes any clip still open, forgets the entry points and unloads the library.
    void unloadDecoder() noexcept;
};
