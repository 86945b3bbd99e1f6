#pragma once
// Commits one complete AtomicFileWriter at a time on a thread of its own, so that the wait
// for the disk (the data's sync and the rename) overlaps the batch's next clip.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/AtomicFile.h"

class BackgroundCommit {
public:
    // Starts the thread. Throws std::runtime_error "Out of memory or threads (...)" when
    // the system cannot start it.
    BackgroundCommit();
    // Waits for a commit under way, then ends the thread.
    ~BackgroundCommit();

    BackgroundCommit(const BackgroundCommit&) = delete;
    BackgroundCommit& operator=(const BackgroundCommit&) = delete;

    // Starts committing `writer` (folder sync deferred). The previous writer must have
    // been collected with finish().
    void start(std::unique_ptr<platform::AtomicFileWriter> writer);
    // True between start() and finish().
    bool busy() const noexcept { return busy_; }
    // Waits for the writer started last and hands it back (for its lastError()), with
    // whether its commit succeeded. Only while busy().
    bool finish(std::unique_ptr<platform::AtomicFileWriter>& writer);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<platform::AtomicFileWriter> writer_;
    bool busy_ = false;     // touched by the owner's thread only
    bool pending_ = false;  // a writer waits for its commit
    bool done_ = false;     // its commit is over
    bool result_ = false;
    bool stopping_ = false;
    std::thread thread_;  // started once everything above is set up
};
