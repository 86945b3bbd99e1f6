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
#include <stdexcept>
#include <string>
#include <vector>

#include "dgdecode.h"
#include "engine/BackgroundCommit.h"
#include "engine/Geometry.h"
#include "engine/SampleBuffers.h"
#include "platform/DynamicLibrary.h"

// The user's settings, copied by value between the dialog and the engine.
struct JobSettings {
    std::string jobListPath;        // VirtualDub directory + separator + "VirtualDub.jobs"
    int32_t prelines = 0;           // header lines of the job template
    int32_t postlines = 0;          // stored and edited, used by nothing
    double aviQuality = 0.0;        // bits per pixel and frame
    double inputAspectRatio = 0.0;  // display width over height of the whole source frame
    int32_t aviWidth = 0;           // output width; 0 means derived from the crop ("original")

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
    // what it held. Later calls do nothing.
    void close();
    // Ends the engine without writing config.ini (for tools that only read the settings).
    // Later calls of either do nothing.
    void closeWithoutSaving() noexcept;

    void setSettings(const JobSettings& newSettings);
    JobSettings getSettings() const;

    // config.ini in the working directory.
    void readConfig();
    void writeConfig() const;

    // Opens a .d2v clip and copies its width, height and last frame number.
    // Throws "Could not process .d2v file!", with the library's reason in parentheses
    // when it gives one; or "Out of memory (...)" / "Too many open files (...)" when
    // that was the reason.
    void openClip(const std::string& path);

    // Border detection on the clip opened last; closes the clip.
    CropRect detectBorders();
    // The same scan, also appending each of the 15 samples (number, black lines found
    // at each edge, and with `keepPictures` a copy of its RGB picture) to `samples`.
    CropRect detectBorders(std::vector<SampledFrame>& samples, bool keepPictures);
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

    // Job list. writeJobs adds the clip's jobs to the list at jobListPath: at once when
    // called on its own, in the batch's list in memory during processFiles. An existing
    // list must be readable and have a "// $numjobs" line before its "// $done" line;
    // otherwise, and when the list cannot be written, it throws and leaves the list as it
    // was ("Couldn't open VirtualDub.jobs for output!" with the reason, "Couldn't find
    // string // $numjobs in VirtualDub.Jobs!", "Couldn't find string // $done in
    // VirtualDub.Jobs!"), as it does for the errors of the clip's own lines.
    int32_t updateJobCount(std::vector<std::string>& lines, int32_t increment) const;
    void writeJobs(const std::string& path, int32_t width, int32_t height);

    // The whole batch, and the figures of one clip. `onClipDone`, when given, is called
    // (on the caller's thread, in clip order) for each clip whose script is on the disk
    // and whose jobs are in the batch's list. Settings that cannot make sense are
    // refused before anything is read or written; an error while a clip is handled is
    // thrown as ClipError with the engine's message.
    //
    // The batch reads the job list once, before the first clip, and keeps it in memory;
    // it replaces the file at most a few times per second (less often as the list grows,
    // so that rewriting it stays a small share of the time) and once at the end, also
    // when a clip fails, so the clips before the failing one keep their jobs. Every
    // script is on the disk before a job list that names it is committed, so an
    // interrupted batch leaves the old list or a newer complete one, with no job whose
    // script is missing. Each script's sync to the disk and rename run on a second
    // thread while the next clip is analysed. Returning normally means every job is in
    // the file.
    void processFiles(std::vector<std::string> paths, const ClipDoneHandler& onClipDone = nullptr);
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

    // A job list as writeJobs continues it: the lines before its first "// $done" line,
    // and that line with everything after it (dropped when the next clip is added).
    struct JobListLines {
        std::vector<std::string> existing;
        std::vector<std::string> rest;
        bool doneFound = false;
    };
    // The state of a running processFiles.
    struct Batch {
        std::string jobListPath;
        JobListLines jobs;
        bool jobsUncommitted = false;
        // Scripts on the disk whose folders are not yet synced, by folder.
        std::map<std::string, std::string> unsyncedScripts;
        std::chrono::steady_clock::time_point lastCommit;
        std::chrono::steady_clock::duration commitCost{};

        // The script of the latest clip, being committed while the next clip is analysed.
        BackgroundCommit scriptCommit;
        std::string scriptInFlight;
        std::string clipInFlight;  // the .d2v path of that script's clip
        // The latest clip's jobs and report, taken back or reported once its script is
        // settled: a clip counts as done only with its script on the disk.
        bool jobsInFlight = false;
        std::size_t existingBefore = 0;
        std::vector<std::string> restBefore;
        bool doneFoundBefore = false;
        std::size_t countIndex = 0;  // the count line before the clip's jobs
        std::string countBefore;
        bool summaryInFlight = false;
        ClipSummary summary;
        const ClipDoneHandler* onClipDone = nullptr;
    };
    std::unique_ptr<Batch> batch;

    JobListLines readJobList(const std::string& path) const;
    void writeJobList(const std::string& path, const JobListLines& list) const;
    void checkJobListWritable(const std::string& path) const;
    // Adds one clip's jobs to `list`; on any error `list` is left as it was.
    void addJobs(JobListLines& list, const std::string& path, int32_t width, int32_t height) const;
    std::vector<std::string> jobLines(const std::string& path, int32_t width, int32_t height,
                                      int32_t oldCount, bool listHasHeader) const;
    // Waits for the script under way: on success its clip is reported done; on failure
    // its clip's jobs are taken back and the script's error is thrown.
    void settleScript() const;
    // Syncs the folders of the scripts written since the last commit, then replaces the
    // job list with the batch's; without `now`, only when the last commit is long enough
    // ago. Nothing happens when no jobs were added since.
    void commitBatchJobs(bool now);

    void bindDecoder(const std::string& libraryFileName);
    // The library's reason for its last failure, empty when it gives none.
    std::string frameSourceReason() const;
    // The clip opened last, shown at the settings' ratio.
    geometry::SourceFrame sourceFrame() const;
    // Closes any clip still open, forgets the entry points and unloads the library.
    void unloadDecoder() noexcept;
};
