#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/AtomicFile.h"

namespace platform {

namespace {

std::string errorText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// mkstemp creates the file with mode 0600. The replacement should look like the file it
// replaces, or like any new file the user creates when there was none.
void giveUsualMode(int fd, const std::string& target) {
    struct stat old;
    mode_t mode;
    if (stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
}

// A target that is a symbolic link (a job list kept elsewhere, say) stays a link: the
// file it points to is the one replaced.
std::string resolveLink(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// The temporary file's name: the target's with a suffix. A target name that is already
// near the longest a folder entry may be is shortened first; otherwise a name the target
// itself may carry would leave no room for the temporary file.
std::vector<char> temporaryPattern(const std::string& target) {
    const char suffix[] = ".tmpXXXXXX";
    const auto slash = target.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t room = NAME_MAX - (sizeof suffix - 1);
    const std::size_t nameLength = std::min(target.size() - nameStart, room);
    std::vector<char> pattern(target.begin(), target.begin() + nameStart + nameLength);
    pattern.insert(pattern.end(), suffix, suffix + sizeof suffix);  // with the NUL
    return pattern;
}

// A file the user may not write to is not replaced behind their back: opening it for
// writing would fail, and renaming over it must not succeed where that would.
bool existsButIsNotWritable(const std::string& path, int& error) {
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return false;
    error = errno;
    return true;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const std::string& target) : target_(resolveLink(target)) {
    int error = 0;
    if (existsButIsNotWritable(target_, error)) {
        lastError_ = errorText("cannot write " + target_, error);
        failed_ = true;
        return;
    }
    std::vector<char> name = temporaryPattern(target_);
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        lastError_ = errorText("cannot create a temporary file beside " + target_, errno);
        failed_ = true;
        return;
    }
    temporary_ = name.data();
    giveUsualMode(fd, target_);
    file_ = fdopen(fd, "wb");
    if (!file_) {
        lastError_ = errorText("cannot open " + temporary_, errno);
        close(fd);
        unlink(temporary_.c_str());
        temporary_.clear();
        failed_ = true;
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (file_) std::fclose(static_cast<std::FILE*>(file_));
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

bool AtomicFileWriter::write(const void* data, std::size_t size) {
    if (failed_ || !file_) return false;
    if (size != 0 && std::fwrite(data, 1, size, static_cast<std::FILE*>(file_)) != size) {
        lastError_ = errorText("cannot write " + temporary_, errno);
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
    // The data must be on the disk before the rename makes it the target, or a crash
    // could leave an empty file under the old name.
    bool ok = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (!ok) lastError_ = errorText("cannot flush " + temporary_, errno);
    if (std::fclose(file) != 0 && ok) {
        lastError_ = errorText("cannot close " + temporary_, errno);
        ok = false;
    }
    if (ok && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        lastError_ = errorText("cannot replace " + target_, errno);
        ok = false;
    }
    if (!ok) {
        failed_ = true;
        unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    committed_ = true;
    // Make the rename itself durable; the file is already complete, so a failure here
    // is not reported.
    const int folder = open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

}  // namespace platform
