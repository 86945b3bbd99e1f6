#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/FileLock.h"

namespace platform {

FileLock::FileLock(std::string lockPath) : path_(std::move(lockPath)) {}

FileLock::~FileLock() {
    unlock();
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool FileLock::open() {
    if (handle_ >= 0) return true;
    // No O_TRUNC and no writes: the file only names the lock. O_NONBLOCK keeps a named
    // pipe put in its place from blocking the open; O_NOFOLLOW keeps a link in its place
    // (one that leads nowhere would have the open create a file where it points).
    const int fd =
        ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat own;
        const bool link = error == ELOOP && lstat(path_.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
        error_ = "cannot open the lock file " + path_ + ": " +
                 (link ? std::string("it is a link, which is not followed") : std::strerror(error));
        return false;
    }
    handle_ = fd;
    return true;
}

FileLock::Attempt FileLock::tryLock() {
    if (held_) return Attempt::Locked;
    if (!open()) return Attempt::Failed;
    for (;;) {
        if (flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return Attempt::Locked;
        }
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Attempt::Busy;
        error_ = "cannot lock " + path_ + ": " + std::strerror(errno);
        return Attempt::Failed;
    }
}

bool FileLock::lock() {
    if (held_) return true;
    if (!open()) return false;
    for (;;) {
        if (flock(static_cast<int>(handle_), LOCK_EX) == 0) {
            held_ = true;
            return true;
        }
        if (errno == EINTR) continue;
        error_ = "cannot lock " + path_ + ": " + std::strerror(errno);
        return false;
    }
}

void FileLock::unlock() noexcept {
    if (!held_) return;
    flock(static_cast<int>(handle_), LOCK_UN);
    held_ = false;
}

void ignoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

void ignoreFileSizeLimit() {
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
