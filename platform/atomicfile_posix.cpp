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

#include "platform/AtomicFileOs.h"

namespace platform {
namespace os {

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
bool giveUsualMode(int fd, const std::string& target) {
    struct stat old;
    mode_t mode;
    if (stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    return fchmod(fd, mode) == 0;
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

}  // namespace

bool resolveTarget(const std::string& target, std::string& resolved, std::string& error) {
    resolved = target;
    struct stat info;
    if (lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char* real = realpath(target.c_str(), nullptr);
        if (!real) {
            error = errorText("cannot follow the link " + target, errno);
            return false;
        }
        resolved = real;
        std::free(real);
    }
    // A file the user may not write to is not replaced behind their back: opening it for
    // writing would fail, and renaming over it must not succeed where that would.
    if (faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        error = errorText("cannot write " + resolved, errno);
        return false;
    }
    return true;
}

std::FILE* createTemporaryBeside(const std::string& target, std::string& name, std::string& error) {
    std::vector<char> pattern = temporaryPattern(target);
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = errorText("cannot create a temporary file beside " + target, errno);
        return nullptr;
    }
    name = pattern.data();
    std::FILE* file = giveUsualMode(fd, target) ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        error = errorText("cannot open " + name, errno);
        close(fd);
        unlink(name.c_str());
        name.clear();
    }
    return file;
}

bool syncToDisk(std::FILE* file, const std::string& name, std::string& error) {
    if (fsync(fileno(file)) == 0) return true;
    error = errorText("cannot write " + name, errno);
    return false;
}

bool replaceWith(const std::string& temporary, const std::string& target, std::string& error) {
    if (std::rename(temporary.c_str(), target.c_str()) == 0) return true;
    error = errorText("cannot replace " + target, errno);
    return false;
}

bool syncFolderOf(const std::string& path, std::string& error) {
    const std::string folder = folderOf(path);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errorText("cannot sync the folder " + folder, errno);
        return false;
    }
    const bool ok = fsync(fd) == 0;
    if (!ok) error = errorText("cannot sync the folder " + folder, errno);
    close(fd);
    return ok;
}

void removeTemporary(const std::string& name) noexcept {
    unlink(name.c_str());
}

}  // namespace os
}  // namespace platform
