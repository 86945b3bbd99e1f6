#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <stdexcept>

#include "engine/ClipAnalysis.h"
#include "engine/ClipNames.h"
#include "engine/FailureCauses.h"
#include "engine/JobEngine.h"
#include "platform/AtomicFile.h"

namespace {

// A commit rewrites the whole list. Waiting at least this long between commits keeps
// them to a few per second; waiting this many times the last commit's cost keeps the
// rewriting of a long list a small, constant share of the batch, however long it grows.
constexpr std::chrono::milliseconds shortestCommitInterval(250);
constexpr int commitCostFactor = 20;

}  // namespace

void JobEngine::processFiles(std::vector<std::string> paths, const ClipDoneHandler& onClipDone) {
    // The settings and the template come first: faulty ones stop the batch before any
    // file is touched.
    checkSettings(settings);
    loadJobTemplate();
    // So does a job list that cannot be continued or replaced.
    auto state = std::make_unique<Batch>();
    state->jobListPath = settings.jobListPath;
    state->jobs = readJobList(state->jobListPath);
    checkJobListWritable(state->jobListPath);
    state->lastCommit = std::chrono::steady_clock::now();
    state->onClipDone = &onClipDone;
    batch = std::move(state);

    try {
        for (const std::string& path : paths) {
            ClipAnalysis clip;
            try {
                clip = analyseClip(*this, path);
                writeScript(clip.fitted, clip.size, path);
                writeJobs(path, clip.size.width, clip.size.height);
            } catch (const ClipError&) {
                throw;  // about the previous clip, whose script was still on its way
            } catch (const std::runtime_error& error) {
                throw ClipError(path, error.what());
            } catch (const std::bad_alloc&) {
                throw ClipError(path, causes::outOfMemoryWhile("while handling " + path));
            }
            // Reported once the script is on the disk (settleScript).
            batch->summary.path = path;
            batch->summary.crop = clip.fitted;
            batch->summary.size = clip.size;
            batch->summary.frames = clipnames::frameCount(clipLastFrame);
            batch->summary.kilobytes = targetFileSize(clip.size.width, clip.size.height);
            batch->summary.warnings = clip.warnings;
            batch->summaryInFlight = true;
            commitBatchJobs(false);
        }
        commitBatchJobs(true);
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
        batch.reset();
        std::rethrow_exception(error);
    }
    batch.reset();
}

void JobEngine::commitBatchJobs(bool now) {
    if (!batch->jobsUncommitted) return;
    const auto start = std::chrono::steady_clock::now();
    const auto interval = std::max<std::chrono::steady_clock::duration>(
        shortestCommitInterval, batch->commitCost * commitCostFactor);
    if (!now && start - batch->lastCommit < interval) return;
    settleScript();

    // The renames of the scripts become durable before a list that names them does.
    for (auto script = batch->unsyncedScripts.begin(); script != batch->unsyncedScripts.end();
         script = batch->unsyncedScripts.erase(script)) {
        std::string error;
        if (!platform::syncFolderOf(script->second, &error)) {
            throw std::runtime_error("Couldn't open " + script->second + " for write access! (" +
                                     error + ")");
        }
    }
    writeJobList(batch->jobListPath, batch->jobs);
    batch->jobsUncommitted = false;
    batch->lastCommit = std::chrono::steady_clock::now();
    batch->commitCost = batch->lastCommit - start;
}
