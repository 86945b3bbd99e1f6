#include "engine/batch/BackgroundCommit.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/core/FailureCauses.h"

BackgroundCommit::BackgroundCommit() {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
        // The system's words ("Resource temporarily unavailable") do not say which
        // resource: a thread needs memory for its stack and a place among the threads.
        throw std::runtime_error(causes::withCause(
            "Out of memory or threads", std::string("cannot start a thread: ") + error.what()));
    }
}

BackgroundCommit::~BackgroundCommit() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundCommit::start(std::unique_ptr<platform::AtomicFileWriter> writer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writer_ = std::move(writer);
        pending_ = true;
        done_ = false;
    }
    busy_ = true;
    changed_.notify_all();
}

bool BackgroundCommit::finish(std::unique_ptr<platform::AtomicFileWriter>& writer) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    busy_ = false;
    done_ = false;
    writer = std::move(writer_);
    return result_;
}

void BackgroundCommit::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A commit handed over is carried out even when stopping: the owner waits for it.
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_) return;
        pending_ = false;
        platform::AtomicFileWriter* writer = writer_.get();
        lock.unlock();
        const bool ok = writer->commit(platform::FolderSync::Deferred);
        lock.lock();
        result_ = ok;
        done_ = true;
        changed_.notify_all();
    }
}
