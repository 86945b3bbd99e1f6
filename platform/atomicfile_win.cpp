#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/AtomicFileOs.h"

namespace platform {
namespace os {

namespace {

std::string windowsError(const std::string& what, DWORD error) {
    return what + " (error " + std::to_string(error) + ")";
}

std::string folderOf(const std::string& path) {
    const auto separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return ".";
    return path.substr(0, separator + 1);
}

}  // namespace

bool resolveTarget(const std::string& target, std::string& resolved, std::string& error) {
    // MoveFileEx replaces a read-only target (and the attribute goes with it), so the
    // refusal has to happen here, before anything is written.
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        error = windowsError("cannot write " + target, ERROR_ACCESS_DENIED);
        return false;
    }
    resolved = target;
    return true;
}

std::FILE* createTemporaryBeside(const std::string& target, std::string& name, std::string& error) {
    char buffer[MAX_PATH];
    // Creates a unique empty file in the target's folder, so the rename stays on one volume.
    if (GetTempFileNameA(folderOf(target).c_str(), "tav", 0, buffer) == 0) {
        const DWORD code = GetLastError();
        error = windowsError("cannot create a temporary file beside " + target, code);
        return nullptr;
    }
    std::FILE* file = std::fopen(buffer, "wb");
    if (!file) {
        error = "cannot open " + std::string(buffer);
        DeleteFileA(buffer);
        return nullptr;
    }
    name = buffer;
    return file;
}

bool syncToDisk(std::FILE* file, const std::string& name, std::string& error) {
    if (_commit(_fileno(file)) == 0) return true;
    error = "cannot flush " + name;
    return false;
}

bool replaceWith(const std::string& temporary, const std::string& target, std::string& error) {
    if (MoveFileExA(temporary.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    const DWORD code = GetLastError();
    error = windowsError("cannot replace " + target, code);
    return false;
}

// MOVEFILE_WRITE_THROUGH already returns only once the rename is on the disk.
bool syncFolderOf(const std::string&, std::string&) {
    return true;
}

void removeTemporary(const std::string& name) noexcept {
    DeleteFileA(name.c_str());
}

}  // namespace os
}  // namespace platform
