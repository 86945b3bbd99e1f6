#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/AtomicFile.h"

namespace platform {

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

AtomicFileWriter::AtomicFileWriter(const std::string& target) : target_(target) {
    // MoveFileEx replaces a read-only target (and the attribute goes with it), so the
    // refusal has to happen here, before anything is written.
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        lastError_ = windowsError("cannot write " + target, ERROR_ACCESS_DENIED);
        failed_ = true;
        return;
    }
    char name[MAX_PATH];
    // Creates a unique empty file in the target's folder, so the rename stays on one volume.
    if (GetTempFileNameA(folderOf(target).c_str(), "tav", 0, name) == 0) {
        const DWORD error = GetLastError();
        lastError_ = windowsError("cannot create a temporary file beside " + target, error);
        failed_ = true;
        return;
    }
    temporary_ = name;
    file_ = std::fopen(name, "wb");
    if (!file_) {
        lastError_ = "cannot open " + temporary_;
        DeleteFileA(name);
        temporary_.clear();
        failed_ = true;
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (file_) std::fclose(static_cast<std::FILE*>(file_));
    if (!committed_ && !temporary_.empty()) DeleteFileA(temporary_.c_str());
}

bool AtomicFileWriter::write(const void* data, std::size_t size) {
    if (failed_ || !file_) return false;
    if (size != 0 && std::fwrite(data, 1, size, static_cast<std::FILE*>(file_)) != size) {
        lastError_ = "cannot write " + temporary_;
        failed_ = true;
    }
    return !failed_;
}

bool AtomicFileWriter::commit() {
    if (committed_) return true;
    if (failed_ || !file_) {
        if (lastError_.empty()) lastError_ = "nothing to commit for " + target_;
        return false;
    }
    auto* file = static_cast<std::FILE*>(file_);
    file_ = nullptr;
    bool ok = std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
    if (!ok) lastError_ = "cannot flush " + temporary_;
    if (std::fclose(file) != 0 && ok) {
        lastError_ = "cannot close " + temporary_;
        ok = false;
    }
    if (ok && !MoveFileExA(temporary_.c_str(), target_.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        lastError_ = windowsError("cannot replace " + target_, error);
        ok = false;
    }
    if (!ok) {
        failed_ = true;
        DeleteFileA(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace platform
