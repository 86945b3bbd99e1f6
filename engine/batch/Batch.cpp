#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <stdexcept>

#include "engine/ClipAnalysis.h"
#include "engine/core/ClipNames.h"
#include "engine/core/FailureCauses.h"
#include "engine/JobEngine.h"
#include "engine/settings/SettingsChecks.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"

namespace {

// A commit rewrites the whole list. Waiting at least this long between commits keeps
// them to a few per second; waiting this many times the last commit's cost keeps the
// rewriting of a long list a small, constant share of the batch, however long it grows.
constexpr std::chrono::milliseconds shortestCommitInterval(250);
constexpr int commitCostFactor = 20;

}  // namespace

void JobEngine::processFiles(std::vector<std::string> paths, const ClipDoneHandler& onClipDone) {
    BatchOutcome outcome;
    processFiles(std::move(paths), BatchOptions{}, outcome, onClipDone);
}

void JobEngine::processFiles(std::vector<std::string> paths, const BatchOptions& options,
                             BatchOutcome& outcome, const ClipDoneHandler& onClipDone,
                             const ClipFailedHandler& onClipFailed) {
    outcome = BatchOutcome{};
    outcome.clips = paths.size();
    outcome.notProcessed = paths;
    // The settings and the template come first: faulty ones stop the batch before any
    // file is touched.
    checkSettings(settings);
    // A name the job list cannot carry would stop the batch half-way; refused now, the
    // clips before it are not left with their scripts and jobs from a batch cut short.
    for (const std::string& path : paths) {
        try {
            clipnames::refuseJobListName("The clip path", path);
        } catch (const std::runtime_error& error) {
            throw ClipError(path, error.what());
        }
    }
    loadJobTemplate();
    // So does a job list that cannot be continued or replaced. Each commit reads it
    // again under its lock; this look needs none and leaves no lock file behind a list
    // that is refused.
    auto state = std::make_unique<Batch>();
    state->jobListPath = settings.jobListPath;
    readJobList(state->jobListPath);
    checkJobListWritable(state->jobListPath);
    state->options = options;
    state->paths = std::move(paths);
    state->states.assign(state->paths.size(), ClipState::NotProcessed);
    state->outcome = &outcome;
    state->lastCommit = std::chrono::steady_clock::now();
    state->onClipDone = &onClipDone;
    state->onClipFailed = &onClipFailed;
    batch = std::move(state);

    // What is not written when the batch ends was either never reached or failed.
    const auto account = [this, &outcome] {
        outcome.notProcessed.clear();
        for (std::size_t i = 0; i < batch->paths.size(); ++i) {
            if (batch->states[i] == ClipState::NotProcessed) {
                outcome.notProcessed.push_back(batch->paths[i]);
            }
        }
        batch.reset();
    };

    try {
        for (std::size_t index = 0; index < batch->paths.size(); ++index) {
            const std::string& path = batch->paths[index];
            try {
                // The jobs are made before the script replaces the old one: a clip that
                // cannot have jobs (too few frames, no target size) keeps its script.
                ClipAnalysis clip;
                PendingClip pending;
                try {
                    clip = analyseClip(*this, path);
                    settingschecks::checkOutputSize(clip.size, settings.aviQuality, clipLastFrame);
                    pending.jobLines = prepareJobLines(path, clip.size.width, clip.size.height);
                } catch (const std::runtime_error& error) {
                    noteClipFailed(index, error.what());
                    throw ClipError(path, error.what());
                } catch (const std::bad_alloc&) {
                    // Said as what it is: the clip is not to blame.
                    const std::string message = causes::outOfMemoryWhile("while handling " + path);
                    noteClipFailed(index, message);
                    throw ClipError(path, message);
                }
                // The previous clip's script, still on its way, may fail: that is the
                // previous clip's failure, and this one goes on.
                try {
                    settleScript();
                } catch (const ClipError&) {
                    if (!batch->options.keepGoing) throw;
                }
                try {
                    writeScript(clip.fitted, clip.size, path);
                } catch (const std::runtime_error& error) {
                    noteClipFailed(index, error.what());
                    throw ClipError(path, error.what());
                }
                batch->indexInFlight = index;
                batch->states[index] = ClipState::Pending;
                pending.index = index;
                pending.summary.path = path;
                pending.summary.crop = clip.fitted;
                pending.summary.size = clip.size;
                pending.summary.frames = clipnames::frameCount(clipLastFrame);
                pending.summary.kilobytes = targetFileSize(clip.size.width, clip.size.height);
                pending.summary.warnings = clip.warnings;
                pending.summary.cropChosen = clip.cropChosen;
                batch->pending.push_back(std::move(pending));
                commitBatchJobs(false);
            } catch (const ClipError&) {
                if (!batch->options.keepGoing) throw;
            }
        }
        // The last script's failure is the last clip's, not the batch's.
        for (;;) {
            try {
                commitBatchJobs(true);
                break;
            } catch (const ClipError&) {
                if (!batch->options.keepGoing) throw;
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
            commitBatchJobs(true);
        } catch (const std::runtime_error&) {
        }
        account();
        std::rethrow_exception(error);
    }
    account();
}

void JobEngine::noteClipFailed(std::size_t index, const std::string& message) const {
    batch->states[index] = ClipState::Failed;
    const ClipFailure failure{batch->paths[index], message};
    batch->outcome->failed.push_back(failure);
    if (batch->options.keepGoing && *batch->onClipFailed) (*batch->onClipFailed)(failure);
}

void JobEngine::commitBatchJobs(bool now) {
    if (batch->pending.empty()) return;
    const auto start = std::chrono::steady_clock::now();
    const auto interval = std::max<std::chrono::steady_clock::duration>(
        shortestCommitInterval, batch->commitCost * commitCostFactor);
    if (!now && start - batch->lastCommit < interval) return;
    settleScript();

    std::vector<PendingClip> pending = std::move(batch->pending);
    batch->pending.clear();
    try {
        // The renames of the scripts become durable before a list that names them does.
        for (auto script = batch->unsyncedScripts.begin(); script != batch->unsyncedScripts.end();
             script = batch->unsyncedScripts.erase(script)) {
            std::string error;
            if (!platform::syncFolderOf(script->second, &error)) {
                throw std::runtime_error("Couldn't open " + script->second +
                                         " for write access! (" + error + ")");
            }
        }
        // Another batch may have added its jobs since the last look: they stay, and this
        // batch's jobs follow them.
        platform::FileLock lock(batch->jobListPath + ".lock");
        lockJobList(lock);
        JobListLines list = readJobList(batch->jobListPath);
        for (PendingClip& clip : pending) {
            const std::vector<int32_t> queued = queuedPlaces(list, clip.summary.path);
            if (!queued.empty()) {
                if (batch->options.replaceQueued) {
                    removeJobs(list, queued);
                } else {
                    clip.summary.warnings.push_back(queuedWarning(jobNumbers(list, queued)));
                }
            }
            addPreparedJobs(list, clip.jobLines);
        }
        writeJobList(batch->jobListPath, list);
    } catch (const std::runtime_error& error) {
        // None of these clips has its jobs on the disk.
        for (const PendingClip& clip : pending) noteClipFailed(clip.index, error.what());
        throw;
    }
    batch->lastCommit = std::chrono::steady_clock::now();
    batch->commitCost = batch->lastCommit - start;

    // Only now may the clips be announced: their scripts and jobs are on the disk.
    for (const PendingClip& clip : pending) {
        batch->states[clip.index] = ClipState::Written;
        ++batch->outcome->written;
        if (!clip.summary.warnings.empty()) ++batch->outcome->withWarnings;
        if (*batch->onClipDone) (*batch->onClipDone)(clip.summary);
    }
}
