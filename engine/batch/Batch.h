#pragma once
// The batch: every clip analysed, its script written and its jobs added to the job list,
// with what became of each clip reported as it is known.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/binding/FrameSourceLibrary.h"
#include "engine/core/Geometry.h"
#include "engine/settings/JobSettings.h"

// What one clip of a batch became, for a caller that reports progress.
struct ClipSummary {
    std::string path;                   // the .d2v path as given
    CropRect crop;                      // the fitted crop written into the script
    OutputSize size;                    // the output size of the resize
    int32_t frames = 0;                 // frame count (last frame number + 1)
    uint32_t kilobytes = 0;             // target file size of the jobs
    std::vector<std::string> warnings;  // doubtful-crop warnings; empty for a clean crop
    bool cropChosen = false;            // the crop came from the clip's choices file
    bool batchCrop = false;             // the crop is the area the batch's clips share
    // What the clip is and what the script does with its fields ("video, top field first,
    // one field kept"), and under the height rounding "nearest" a trim over 1 %; empty
    // without them.
    std::string source;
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
    // Asked on the batch's thread before clip `index` (of the paths given) is handled;
    // false ends the batch there: the clips done so far keep their jobs, and this one and
    // the rest are not processed. A window shows its progress and offers Cancel here.
    std::function<bool(std::size_t index)> beforeClip;
    // All clips are analysed before the first is written, and a clip without choices of
    // its own whose area differs from the one the batch's clips share takes that area.
    bool consensusCrop = false;
    // How long a commit waits for another program's lock on the job list before the batch
    // fails as with a list that cannot be written; none: as long as it takes.
    std::optional<std::chrono::seconds> lockTimeout;
};

// A clip of a batch that was not written, and why (the message as the user sees it).
struct ClipFailure {
    std::string path;
    std::string message;
};
using ClipFailedHandler = std::function<void(const ClipFailure&)>;

// A word about a written clip that only the whole batch could say (its crop differs from
// the one the other clips share).
struct ClipWarning {
    std::string path;
    std::string message;
};

// What became of a batch's clips, filled in also when the batch ends with an error.
struct BatchOutcome {
    std::size_t clips = 0;         // clips given
    std::size_t written = 0;       // scripts and jobs on the disk
    std::size_t withWarnings = 0;  // of those written
    std::vector<ClipFailure> failed;
    std::vector<std::string> notProcessed;  // in the order given
    // Once the batch's clips are analysed and written, in the order given.
    std::vector<ClipWarning> batchWarnings;
    // What in the job template would keep VirtualDub from running the jobs as written
    // (jobtemplate::virtualDubWarnings), found once when the batch loads it.
    std::vector<std::string> templateWarnings;
    // The job list's commits that succeeded: how many, their time together, the longest
    // one, and the longest wait from the batch's start or one commit's end to the next
    // one's (how long a clip done may go unannounced). For the batch's benchmark.
    std::size_t commits = 0;
    std::chrono::steady_clock::duration commitTime{};
    std::chrono::steady_clock::duration longestCommit{};
    std::chrono::steady_clock::duration longestCommitGap{};
    bool succeeded() const { return written == clips; }
};

// The refusals that come before any file is touched: settings that cannot make sense, a
// clip name the job list cannot carry, the template (loaded into `templateLines`) and a
// job list that cannot be continued or replaced. Throws what runBatch would throw.
void checkBatch(const JobSettings& settings, const std::vector<std::string>& paths,
                std::vector<std::string>& templateLines);

// Runs a batch over `paths` with the clips opened in `source` at `settings`; the job
// template is loaded into `templateLines` (which the caller keeps). JobEngine::processFiles
// says what a batch promises; in short:
//
// The settings, the clip names, the template and the job list are checked before any
// file is touched. Each clip is analysed, its jobs are made, and its script is written to
// a temporary file whose sync and rename run on a second thread while the next clip is
// analysed. A clip joins the clips whose jobs are to be committed only once its script is
// on the disk: a clip whose script fails never had jobs to take back. The pending clips'
// jobs are committed (the scripts' folders synced first, then the list re-read and
// replaced under its lock) at most a few times per second and once at the end, also when
// a clip fails; `onClipDone` hears of each clip only after that.
void runBatch(FrameSourceLibrary& source, const JobSettings& settings,
              std::vector<std::string> paths, const BatchOptions& options, BatchOutcome& outcome,
              std::vector<std::string>& templateLines, const ClipDoneHandler& onClipDone,
              const ClipFailedHandler& onClipFailed);
