/*
 * Lets processes take turns through an exclusive LockFileEx lock on one byte of the lock file.
 * open() obtains the handle once, and both tryLock() and lock() go through it first; they differ
 * in whether LockFileEx gives up at once or waits. held_ records the outcome, so a repeated lock
 * request or a surplus unlock() returns without a system call.
 */
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/FileLock.h"
#include "platform/WideTextWin.h"

namespace platform {

namespace {

HANDLE asHandle(long long handle) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

std::string windowsError(const std::string& what, DWORD error) {
    return os::systemError(what, error);
}

}  // namespace

FileLock::FileLock(std::string lockPath) : path_(std::move(lockPath)) {}

FileLock::~FileLock() {
    unlock();
    if (handle_ != -1) CloseHandle(asHandle(handle_));
}

bool FileLock::open() {
    if (handle_ != -1) return true;
    // Others may open, read and write the file meanwhile: the lock is on a byte range.
    // A link in its place is opened as itself, and refused: following it would create or
    // lock some other file.
    const HANDLE file =
        CreateFileW(os::wide(path_).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error_ = windowsError("cannot open the lock file " + path_, GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    // The attributes are read from the open handle, so they describe the very file that would be
    // locked, even if the name is changed meanwhile. On refusal handle_ stays -1, and a later call
    // tries again.
    if (GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(file);
        error_ = "cannot open the lock file " + path_ + ": it is a link, which is not followed";
        return false;
    }
    handle_ = static_cast<long long>(reinterpret_cast<intptr_t>(file));
    return true;
}

FileLock::Attempt FileLock::tryLock() {
    if (held_) return Attempt::Locked;
    if (!open()) return Attempt::Failed;
    // The zeroed OVERLAPPED puts the range at offset 0, and its length is 1. Windows lets a lock
    // lie beyond the end of a file, so an empty lock file will do.
    OVERLAPPED where = {};
    if (LockFileEx(asHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &where)) {
        held_ = true;
        return Attempt::Locked;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Attempt::Busy;
    error_ = windowsError("cannot lock " + path_, code);
    return Attempt::Failed;
}

bool FileLock::lock() {
    if (held_) return true;
    if (!open()) return false;
    // The handle was opened without FILE_FLAG_OVERLAPPED, so this call returns only once the lock
    // is granted or has failed.
    OVERLAPPED where = {};
    if (LockFileEx(asHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where)) {
        held_ = true;
        return true;
    }
    error_ = windowsError("cannot lock " + path_, GetLastError());
    return false;
}

void FileLock::unlock() noexcept {
    if (!held_) return;
    OVERLAPPED where = {};
    // The range has to match the locked one exactly: offset 0, length 1.
    UnlockFileEx(asHandle(handle_), 0, 1, 0, &where);
    held_ = false;
}

void ignoreBrokenPipe() {}

void ignoreFileSizeLimit() {}

}  // namespace platform
