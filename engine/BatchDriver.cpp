#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "engine/ClipAnalysis.h"
#include "engine/ClipNames.h"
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
    // The template comes first: a faulty one stops the batch before any file is touched.
    loadJobTemplate();
    // So does a job list that cannot be continued or replaced.
    auto state = std::make_unique<Batch>();
    state->jobListPath = settings.jobListPath;
    state->jobs = readJobList(state->jobListPath);
    checkJobListWritable(state->jobListPath);
    state->lastCommit = std::chrono::steady_clock::now();
    batch = std::move(state);

    try {
        for (const std::string& path : paths) {
            const ClipAnalysis clip = analyseClip(*this, path);
            writeScript(clip.fitted, clip.size, path);
            writeJobs(path, clip.size.width, clip.size.height);
            if (onClipDone) {
                ClipSummary summary;
                summary.path = path;
                summary.crop = clip.fitted;
                summary.size = clip.size;
                summary.frames = clipnames::frameCount(clipLastFrame);
                summary.kilobytes = targetFileSize(clip.size.width, clip.size.height);
                onClipDone(summary);
            }
            commitBatchJobs(false);
        }
        commitBatchJobs(true);
    } catch (...) {
        // The clips before the failing one keep their jobs. The error that ended the
        // batch is the one reported, also when this last commit fails as well.
        try {
            commitBatchJobs(true);
        } catch (const std::runtime_error&) {
        }
        batch.reset();
        throw;
    }
    batch.reset();
}

void JobEngine::commitBatchJobs(bool now) {
    if (!batch->jobsUncommitted) return;
    const auto start = std::chrono::steady_clock::now();
    const auto interval = std::max<std::chrono::steady_clock::duration>(
        shortestCommitInterval, batch->commitCost * commitCostFactor);
    if (!now && start - batch->lastCommit < interval) return;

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
