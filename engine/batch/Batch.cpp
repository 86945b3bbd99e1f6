#include "engine/batch/Batch.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "engine/analysis/ClipFigures.h"
#include "engine/analysis/ClipReport.h"
#include "engine/batch/BatchConsensus.h"
#include "engine/core/ClipNames.h"
#include "engine/core/FailureCauses.h"
#include "engine/core/dlgFunctions.h"
#include "engine/settings/Config.h"
#include "engine/settings/SettingsChecks.h"
#include "engine/writers/JobList.h"
#include "engine/writers/JobTemplate.h"
#include "engine/writers/ScriptWriter.h"
#include "platform/AtomicFile.h"
#include "platform/Memory.h"
#include "platform/Paths.h"

namespace {

// A commit rewrites the whole list. Waiting at least this long between commits keeps
// them to a few per second; waiting this many times the last commit's cost keeps the
// rewriting of a long list a small, constant share of the batch, however long it grows.
constexpr std::chrono::milliseconds shortestCommitInterval(250);
constexpr int commitCostFactor = 20;
// Clips analysed between two returns of the allocator's free pages (releaseFreeMemory).
constexpr int clipsPerRelease = 32;

// A clip whose script and jobs are made, waiting for its jobs to be committed.
struct PendingClip {
    std::size_t index = 0;  // among the batch's paths
    ClipSummary summary;
    // The clip's path as its script and jobs name it: absolute (platform::absolutePath).
    std::string writtenPath;
    // The clip's lines for a new list (the template's header first), numbered as the
    // first jobs of a list; renumbered when added.
    std::vector<std::string> jobLines;
};

// The script of the latest clip, being committed while the next clip is analysed, and the
// clip that waits for it.
//
// The commit is a std::future of a task of its own: the data's sync and the rename are one
// call that either succeeds or not, so a future carries all there is to hand back. Where
// the system cannot start a thread, the script is committed on the batch's thread instead;
// the clip loses only the overlap.
struct ScriptInFlight {
    std::unique_ptr<platform::AtomicFileWriter> writer;  // outlives the task using it
    std::future<bool> committed;
    std::string scriptPath;
    PendingClip clip;
};

std::future<bool> commitInBackground(platform::AtomicFileWriter& writer) {
    const auto commit = [&writer] { return writer.commit(platform::FolderSync::Deferred); };
    try {
        return std::async(std::launch::async, commit);
    } catch (const std::system_error&) {
        std::promise<bool> done;
        done.set_value(commit());
        return done.get_future();
    }
}

// " The new scripts a.avs and b.avs have no jobs in the list.", for a failed commit of
// these clips; empty for none. A long batch names the first few.
std::string scriptsWithoutJobs(const std::vector<PendingClip>& clips) {
    if (clips.empty()) return {};
    constexpr std::size_t named = 5;
    std::string text = clips.size() == 1 ? " The new script " : " The new scripts ";
    for (std::size_t i = 0; i < clips.size() && i < named; ++i) {
        if (i > 0) text += i + 1 == clips.size() ? " and " : ", ";
        text += scriptwriter::scriptPath(clips[i].summary.path);
    }
    if (clips.size() > named) text += " and " + std::to_string(clips.size() - named) + " more";
    return text + (clips.size() == 1 ? " has" : " have") + " no jobs in the list.";
}

enum class ClipState { NotProcessed, Pending, Written, Failed };

// A clip analysed before any clip is written, for the batch's shared crop.
struct AnalysedClip {
    ClipAnalysis clip;
    bool batchCrop = false;  // took the batch's shared area
};

// The crop a clip's area is compared by: before the fit to the output size.
consensus::ClipArea areaOf(const ClipAnalysis& clip) {
    consensus::ClipArea area;
    area.area = clip.cropChosen && clip.choices.crop ? *clip.choices.crop : clip.detected;
    area.width = clip.width;
    area.height = clip.height;
    area.displayAspect = clip.displayAspect;
    return area;
}

class BatchRun {
public:
    BatchRun(FrameSourceLibrary& source, const JobSettings& settings,
             std::vector<std::string> paths, const BatchOptions& options, BatchOutcome& outcome,
             const std::vector<std::string>& templateLines, const ClipDoneHandler& onClipDone,
             const ClipFailedHandler& onClipFailed)
        : source_(source),
          settings_(settings),
          jobListPath_(settings.jobListPath),
          paths_(std::move(paths)),
          options_(options),
          outcome_(outcome),
          templateLines_(templateLines),
          onClipDone_(onClipDone),
          onClipFailed_(onClipFailed),
          states_(paths_.size(), ClipState::NotProcessed),
          areas_(paths_.size()),
          warned_(paths_.size(), false),
          batchCropped_(paths_.size(), false),
          analysed_(paths_.size()),
          lastCommit_(std::chrono::steady_clock::now()) {}

    void run();
    // What is not written when the batch ends was either never reached or failed.
    void account();

private:
    // Analyses clip `index`, makes its jobs and starts its script's commit.
    void handleClip(std::size_t index);
    // Waits for the script under way: on success its clip joins the pending ones; on
    // failure the clip is noted failed and the script's error is thrown as ClipError.
    void settleScript();
    // Syncs the folders of the scripts written since the last commit, then, under the
    // list's lock, re-reads the list, adds the pending clips' jobs and replaces it; then
    // reports the clips. Without `now`, only when the last commit is long enough ago.
    // Nothing happens when no clip is pending or under way.
    void commit(bool now);
    // Analyses every clip, then gives the clips without choices of their own whose area
    // differs from the batch's shared one that area; false when beforeClip stopped it.
    bool analyseAll();
    // Notes clip `index` as failed (and tells onClipFailed with keepGoing).
    void noteClipFailed(std::size_t index, const std::string& message);
    // Gives the allocator's free pages back to the system (glibc; elsewhere nothing).
    void releaseFreeMemory();

    FrameSourceLibrary& source_;
    const JobSettings& settings_;
    const std::string jobListPath_;  // as the batch began
    const std::vector<std::string> paths_;
    const BatchOptions options_;
    BatchOutcome& outcome_;
    const std::vector<std::string>& templateLines_;
    const ClipDoneHandler& onClipDone_;
    const ClipFailedHandler& onClipFailed_;

    std::vector<ClipState> states_;
    // Each analysed clip's area, for the batch's comparison at its end.
    std::vector<std::optional<consensus::ClipArea>> areas_;
    std::vector<bool> warned_;        // written with warnings of its own
    std::vector<bool> batchCropped_;  // written with the batch's shared area
    // With consensusCrop: every clip analysed before the first is written.
    std::vector<std::optional<AnalysedClip>> analysed_;
    std::optional<ScriptInFlight> inFlight_;
    std::vector<PendingClip> pending_;
    // Scripts on the disk whose folders are not yet synced, by folder.
    std::map<std::string, std::string> unsyncedScripts_;
    std::chrono::steady_clock::time_point lastCommit_;
    std::chrono::steady_clock::duration commitCost_{};
    int clipsSinceRelease_ = 0;
};

void BatchRun::run() {
    try {
        // A batch stopped while its clips are analysed writes none of them.
        const bool stopped = (options_.consensusCrop || settings_.batchConsensus) && !analyseAll();
        for (std::size_t index = 0; !stopped && index < paths_.size(); ++index) {
            if (options_.beforeClip && !options_.beforeClip(index)) break;
            try {
                handleClip(index);
                commit(false);
            } catch (const ClipError&) {
                if (!options_.keepGoing) throw;
            }
        }
        // The last script's failure is the last clip's, not the batch's.
        for (;;) {
            try {
                commit(true);
                break;
            } catch (const ClipError&) {
                if (!options_.keepGoing) throw;
            }
        }
    } catch (...) {
        // The clips before the failing one keep their jobs. A script still on its way is
        // settled first: its failure came before the error caught here and is the one
        // reported. The error that ended the batch is reported also when the last
        // commit fails as well.
        std::exception_ptr error = std::current_exception();
        try {
            settleScript();
        } catch (const std::runtime_error&) {
            error = std::current_exception();
        }
        try {
            commit(true);
        } catch (const std::runtime_error&) {
        }
        std::rethrow_exception(error);
    }
}

bool BatchRun::analyseAll() {
    for (std::size_t index = 0; index < paths_.size(); ++index) {
        // The run's window follows the analysis as well, and may stop it.
        if (options_.beforeClip && !options_.beforeClip(index)) return false;
        const std::string& path = paths_[index];
        try {
            AnalysedClip analysed;
            analysed.clip = analyseClip(source_, settings_, path, false);
            areas_[index] = areaOf(analysed.clip);
            analysed_[index] = std::move(analysed);
        } catch (const std::runtime_error& error) {
            noteClipFailed(index, error.what());
            if (!options_.keepGoing) throw ClipError(path, error.what());
        } catch (const std::bad_alloc&) {
            const std::string message = causes::outOfMemoryWhile("while handling " + path);
            noteClipFailed(index, message);
            if (!options_.keepGoing) throw ClipError(path, message);
        }
    }
    std::vector<consensus::ClipArea> areas;
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (!areas_[i]) continue;
        areas.push_back(*areas_[i]);
        indices.push_back(i);
    }
    const auto outliers = consensus::findOutliers(areas);
    for (std::size_t k = 0; k < indices.size(); ++k) {
        AnalysedClip& analysed = *analysed_[indices[k]];
        if (!outliers[k] || !analysed.clip.choices.empty()) continue;
        // The clip's figures made again around the shared area, as around a chosen crop.
        ClipChoices batchChoice;
        batchChoice.crop = outliers[k]->shared;
        try {
            applyChoices(analysed.clip, settings_, batchChoice, paths_[indices[k]]);
        } catch (const std::runtime_error& error) {
            noteClipFailed(indices[k], error.what());
            analysed_[indices[k]].reset();
            if (!options_.keepGoing) throw ClipError(paths_[indices[k]], error.what());
            continue;
        }
        analysed.clip.choices = ClipChoices{};
        analysed.clip.cropChosen = false;
        analysed.batchCrop = true;
    }
    return true;
}

void BatchRun::handleClip(std::size_t index) {
    const std::string& path = paths_[index];
    if (options_.consensusCrop || settings_.batchConsensus) {
        // Analysed already; a clip that failed then was reported then.
        if (!analysed_[index]) return;
    }
    // The script and the jobs are read by programs that do not run in this folder: the
    // script's consumer resolves a relative path from the script's own folder, the job
    // list's from wherever it was started. Both get the path made absolute.
    PendingClip pending;
    pending.writtenPath = platform::absolutePath(path);
    // The jobs are made before the script replaces the old one: a clip that cannot have
    // jobs (too few frames, no target size) keeps its script.
    ClipAnalysis clip;
    bool batchCrop = false;
    try {
        if (analysed_[index]) {
            clip = std::move(analysed_[index]->clip);
            batchCrop = analysed_[index]->batchCrop;
            analysed_[index].reset();
        } else {
            clip = analyseClip(source_, settings_, path, false);
            areas_[index] = areaOf(clip);
        }
        const int32_t lastFrame = clipnames::lastFrameNumber(clip.frames);
        settingschecks::checkOutputSize(clip.size, settings_.aviQuality, lastFrame,
                                        clip.choices.crop);
        pending.jobLines =
            jobtemplate::jobLines(templateLines_, pending.writtenPath, clip.size.width,
                                  clip.size.height, lastFrame, settings_.aviQuality);
    } catch (const std::runtime_error& error) {
        noteClipFailed(index, error.what());
        throw ClipError(path, error.what());
    } catch (const std::bad_alloc&) {
        // Said as what it is: the clip is not to blame.
        const std::string message = causes::outOfMemoryWhile("while handling " + path);
        noteClipFailed(index, message);
        throw ClipError(path, message);
    }
    // The previous clip's script, still on its way, may fail: that is the previous clip's
    // failure, and this one goes on.
    try {
        settleScript();
    } catch (const ClipError&) {
        if (!options_.keepGoing) throw;
    }
    ScriptInFlight script;
    try {
        script.writer = scriptwriter::prepare(
            clip.scriptCrop, clip.size, path, pending.writtenPath,
            {config::fileName, dlgFunctions::templateFileName, jobListPath_}, clip.fieldLines);
    } catch (const std::runtime_error& error) {
        noteClipFailed(index, error.what());
        throw ClipError(path, error.what());
    }
    pending.index = index;
    pending.summary.path = path;
    pending.summary.crop = clip.fitted;
    pending.summary.size = clip.size;
    pending.summary.frames = clip.frames;
    pending.summary.kilobytes =
        geometry::targetFileSize(clip.size.width, clip.size.height, settings_.aviQuality,
                                 clipnames::lastFrameNumber(clip.frames));
    pending.summary.warnings = clip.warnings;
    pending.summary.cropChosen = clip.cropChosen;
    pending.summary.batchCrop = batchCrop;
    pending.summary.source = lineFigures(clip);
    script.scriptPath = scriptwriter::scriptPath(path);
    script.clip = std::move(pending);
    // The data's sync and the rename overlap the next clip; the folder is synced once for
    // many scripts, before the job list that names them is committed.
    states_[index] = ClipState::Pending;
    inFlight_.emplace(std::move(script));
    inFlight_->committed = commitInBackground(*inFlight_->writer);
    // Between commits the allocator keeps about 200 KB of free pages for every clip the
    // batch handles (analyses alone do not); on a long list, whose commits are seconds
    // apart, that made hundreds of megabytes. Every few clips they go back, for a few
    // milliseconds.
    if (++clipsSinceRelease_ >= clipsPerRelease) releaseFreeMemory();
}

void BatchRun::releaseFreeMemory() {
    clipsSinceRelease_ = 0;
    platform::returnFreeMemory();
}

void BatchRun::settleScript() {
    if (!inFlight_) return;
    // Taken out first: whatever the wait throws, the script is no longer under way.
    ScriptInFlight script = std::move(*inFlight_);
    inFlight_.reset();
    const bool ok = script.committed.get();
    if (!ok) {
        // The clip's jobs never reach the list: a job must not name a script that is not
        // on the disk.
        const std::string message =
            scriptwriter::writeFailure(script.scriptPath, script.writer->lastError());
        noteClipFailed(script.clip.index, message);
        throw ClipError(paths_[script.clip.index], message);
    }
    const auto separator = script.scriptPath.rfind(platform::pathSeparator);
    const std::string folder =
        separator == std::string::npos ? std::string() : script.scriptPath.substr(0, separator);
    unsyncedScripts_.emplace(folder, script.scriptPath);
    pending_.push_back(std::move(script.clip));
}

void BatchRun::noteClipFailed(std::size_t index, const std::string& message) {
    states_[index] = ClipState::Failed;
    const ClipFailure failure{paths_[index], message};
    outcome_.failed.push_back(failure);
    if (options_.keepGoing && onClipFailed_) onClipFailed_(failure);
}

void BatchRun::commit(bool now) {
    if (pending_.empty() && !inFlight_) return;
    const auto start = std::chrono::steady_clock::now();
    const auto interval = std::max<std::chrono::steady_clock::duration>(
        shortestCommitInterval, commitCost_ * commitCostFactor);
    if (!now && start - lastCommit_ < interval) return;
    settleScript();

    std::vector<PendingClip> pending = std::move(pending_);
    pending_.clear();
    try {
        // The renames of the scripts become durable before a list that names them does.
        for (auto script = unsyncedScripts_.begin(); script != unsyncedScripts_.end();
             script = unsyncedScripts_.erase(script)) {
            std::string error;
            if (!platform::syncFolderOf(script->second, &error)) {
                throw std::runtime_error(scriptwriter::writeFailure(script->second, error));
            }
        }
        // Another batch may have added its jobs since the last look: they stay, and this
        // batch's jobs follow them.
        joblist::update(
            jobListPath_,
            [&](joblist::Lines& list) {
                std::vector<joblist::ClipJobs> clips;
                clips.reserve(pending.size());
                for (const PendingClip& clip : pending)
                    clips.push_back({clip.writtenPath, clip.jobLines});
                const std::vector<std::vector<int32_t>> queued = joblist::addClips(
                    list, clips, options_.replaceQueued, templateLines_, settings_.prelines);
                for (std::size_t i = 0; i < pending.size(); ++i) {
                    if (!queued[i].empty())
                        pending[i].summary.warnings.push_back(joblist::queuedWarning(queued[i]));
                }
            },
            options_.lockTimeout);
    } catch (const std::runtime_error& error) {
        // None of these clips has its jobs on the disk, but each has its new script: the
        // message names them, since jobs of an earlier run that open one of them would now
        // run it with this run's crop and size.
        const std::string message = error.what() + scriptsWithoutJobs(pending);
        for (const PendingClip& clip : pending) noteClipFailed(clip.index, message);
        throw std::runtime_error(message);
    }
    // Each commit reads and writes a list a little longer than the last: the allocator
    // keeps the pages of the buffers it outgrew, which grows the process by the list's
    // size again and again over a long batch. They go back to the system here.
    releaseFreeMemory();
    const auto end = std::chrono::steady_clock::now();
    commitCost_ = end - start;
    ++outcome_.commits;
    outcome_.commitTime += commitCost_;
    outcome_.longestCommit = std::max(outcome_.longestCommit, commitCost_);
    outcome_.longestCommitGap = std::max(outcome_.longestCommitGap, end - lastCommit_);
    lastCommit_ = end;

    // Only now may the clips be announced: their scripts and jobs are on the disk.
    for (const PendingClip& clip : pending) {
        states_[clip.index] = ClipState::Written;
        ++outcome_.written;
        warned_[clip.index] = !clip.summary.warnings.empty();
        batchCropped_[clip.index] = clip.summary.batchCrop;
        if (!clip.summary.warnings.empty()) ++outcome_.withWarnings;
        if (onClipDone_) onClipDone_(clip.summary);
    }
}

void BatchRun::account() {
    outcome_.notProcessed.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (states_[i] == ClipState::NotProcessed) outcome_.notProcessed.push_back(paths_[i]);
    }
    // Every analysed clip is compared, the written ones are warned about: a clip that
    // took the shared area says so in its line.
    std::vector<consensus::ClipArea> areas;
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (!areas_[i]) continue;
        areas.push_back(*areas_[i]);
        indices.push_back(i);
    }
    const auto outliers = consensus::findOutliers(areas);
    outcome_.batchWarnings.clear();
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const std::size_t i = indices[k];
        if (!outliers[k] || states_[i] != ClipState::Written || batchCropped_[i]) continue;
        outcome_.batchWarnings.push_back(
            {paths_[i], consensus::outlierWarning(areas[k].area, *outliers[k])});
        if (!warned_[i]) ++outcome_.withWarnings;
    }
}

}  // namespace

void checkBatch(const JobSettings& settings, const std::vector<std::string>& paths,
                std::vector<std::string>& templateLines) {
    // The settings and the template come first: faulty ones stop the batch before any
    // file is touched.
    checkSettings(settings);
    // A name the job list cannot carry would stop the batch half-way; refused now, the
    // clips before it are not left with their scripts and jobs from a batch cut short.
    for (const std::string& path : paths) {
        try {
            clipnames::refuseJobListName("The clip path", path);
            // The working folder joins the name in the job lines.
            const std::string written = platform::absolutePath(path);
            if (written != path) clipnames::refuseJobListName("The clip path", written);
        } catch (const std::runtime_error& error) {
            throw ClipError(path, error.what());
        }
    }
    jobtemplate::load(settings.prelines, templateLines);
    // So does a job list that cannot be continued or replaced. Each commit reads it
    // again under its lock; this look needs none and leaves no lock file behind a list
    // that is refused.
    joblist::read(settings.jobListPath);
    joblist::checkWritable(settings.jobListPath);
    // And a lock file that cannot be opened (another user's, a folder, a link), which
    // would otherwise fail the first commit after scripts were replaced.
    joblist::checkLockable(settings.jobListPath);
}

void runBatch(FrameSourceLibrary& source, const JobSettings& settings,
              std::vector<std::string> paths, const BatchOptions& options, BatchOutcome& outcome,
              std::vector<std::string>& templateLines, const ClipDoneHandler& onClipDone,
              const ClipFailedHandler& onClipFailed) {
    outcome = BatchOutcome{};
    outcome.clips = paths.size();
    outcome.notProcessed = paths;
    checkBatch(settings, paths, templateLines);
    // Said once for the batch, however many clips copy the faulty jobs; the batch goes on.
    outcome.templateWarnings = jobtemplate::virtualDubWarnings(templateLines);

    BatchRun batch(source, settings, std::move(paths), options, outcome, templateLines, onClipDone,
                   onClipFailed);
    try {
        batch.run();
    } catch (...) {
        batch.account();
        throw;
    }
    batch.account();
}
