#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/AtomicFileSystem.h"
#include "platform/WideTextWin.h"

namespace platform {
namespace os {

namespace {

std::string windowsError(const std::string& what, DWORD error) {
    return os::systemError(what, error);
}

// A virus scanner or an indexer may hold a file open for a moment just after it was
// written; the rename then fails with a sharing or access error that goes away by itself.
bool isPassingLock(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

}  // namespace

bool resolveTarget(const std::string& target, std::string& resolved, std::string& error) {
    // MoveFileEx replaces a read-only target (and the attribute goes with it), so the
    // refusal has to happen here, before anything is written.
    const DWORD attributes = GetFileAttributesW(wide(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        error = windowsError("cannot write " + target, ERROR_ACCESS_DENIED);
        return false;
    }
    resolved = target;
    return true;
}

std::FILE* createTemporaryBeside(const std::string& target, std::string& name, std::string& error) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The temporary file is the target's name with a suffix, in the target's folder, so the
    // rename stays on one volume and a left-over file tells whose it was.
    uint64_t seed = GetTickCount64() ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
                    reinterpret_cast<uintptr_t>(&name);
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD code = ERROR_FILE_EXISTS;
    std::string candidate;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        candidate = target + ".tmp";
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            candidate += letters[(seed >> 33) % (sizeof letters - 1)];
        }
        handle = CreateFileW(wide(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            code = GetLastError();
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        error = windowsError("cannot create a temporary file beside " + target, code);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!file) {
        error = "cannot open " + candidate;
        if (fd < 0) {
            CloseHandle(handle);
        } else {
            _close(fd);
        }
        DeleteFileW(wide(candidate).c_str());
        return nullptr;
    }
    name = candidate;
    return file;
}

bool syncToDisk(std::FILE* file, const std::string& name, std::string& error) {
    if (_commit(_fileno(file)) == 0) return true;
    error = "cannot flush " + name;
    return false;
}

bool replaceWith(const std::string& temporary, const std::string& target, std::string& error) {
    const std::wstring from = wide(temporary);
    const std::wstring to = wide(target);
    DWORD code = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        code = GetLastError();
        if (!isPassingLock(code)) break;
        Sleep(50u << attempt);
    }
    error = windowsError("cannot replace " + target, code);
    return false;
}

// MOVEFILE_WRITE_THROUGH already returns only once the rename is on the disk.
bool syncFolderOf(const std::string&, std::string&) {
    return true;
}

void removeTemporary(const std::string& name) noexcept {
    DeleteFileW(wide(name).c_str());
}

}  // namespace os

}  // namespace platform
