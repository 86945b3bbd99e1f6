#include <windows.h>

#include "platform/FileIdentity.h"
#include "platform/WideTextWin.h"

namespace platform {

namespace {

// The volume and the file number of the file `path` leads to; false when it cannot be
// opened for its attributes.
bool identityOf(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Backup semantics let a folder be opened too; no access right beyond the attributes
    // is asked for, so a file open elsewhere is examined all the same.
    const HANDLE handle = CreateFileW(os::wide(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return ok;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    if (!identityOf(a, first) || !identityOf(b, second)) return false;
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace platform
