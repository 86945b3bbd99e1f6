#pragma once
// An advisory lock on a lock file, so that cooperating processes take turns at a shared
// file (the job list): whoever holds the lock may read the file and replace it. The lock
// file itself holds nothing and stays on the disk; removing it would let two processes
// lock two different files under the same name.

#include <string>

namespace platform {

class FileLock {
public:
    // Nothing is opened or locked yet.
    explicit FileLock(std::string lockPath);
    // Releases the lock and closes the lock file.
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    enum class Attempt {
        Locked,  // this object holds the lock now
        Busy,    // another process (or another FileLock object) holds it
        Failed,  // the lock file cannot be created or opened; error() says why
    };
    // Opens the lock file, creating it when missing, without taking the lock: false (with
    // error()) when it cannot be opened. A link in its place is refused, whether it leads
    // anywhere or not: following it would create or lock some other file.
    bool open();
    // Opens the lock file and tries to take the lock without waiting. Calling it while
    // holding the lock returns Locked.
    [[nodiscard]] Attempt tryLock();
    // Waits until the lock is taken; false (with error()) when it cannot be.
    bool lock();
    // Releases the lock; the lock file stays open for the next attempt.
    void unlock() noexcept;

    bool held() const noexcept { return held_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& error() const noexcept { return error_; }

private:
    std::string path_;
    std::string error_;
    bool held_ = false;
    // The system's handle of the open lock file (a descriptor or a HANDLE), -1 when closed.
    long long handle_ = -1;
};

// Keeps a process that writes to a closed pipe (`tavelkin ... | head -1`) alive: the
// write then fails with an error instead of ending the process, so a batch finishes its
// jobs. Does nothing where the system has no such signal.
void ignoreBrokenPipe();

// Turns a write beyond the user's file size limit (`ulimit -f`) into a failing write
// ("File too large") that the writer reports and cleans up after, instead of a signal
// that ends the process with its temporary file left behind. Does nothing where the
// system has no such signal.
void ignoreFileSizeLimit();

}  // namespace platform
