#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/AtomicFileSystem.h"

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

// A replacement should look like the file it replaces. A new file is created with 0666,
// which the kernel narrows by the user's umask, as for any file the user creates; reading
// the umask instead would mean changing it, for every thread of the process at once.
bool keepModeOf(int fd, const std::string& target) {
    struct stat old;
    if (stat(target.c_str(), &old) != 0) return true;
    return fchmod(fd, old.st_mode & 07777) == 0;
}

// Fills the pattern's trailing "XXXXXX" with letters and digits, as mkstemp would.
void fillUniquePart(std::vector<char>& pattern) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t value =
        static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
        (static_cast<uint64_t>(getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    const std::size_t end = pattern.size() - 1;  // before the NUL
    for (std::size_t i = end - 6; i < end; ++i) {
        pattern[i] = letters[value % (sizeof letters - 1)];
        value /= sizeof letters - 1;
        value ^= value << 13;
    }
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
    const bool examined = lstat(target.c_str(), &info) == 0;
    // Whether it is a link must be known: taken for a plain file, a link would be
    // replaced by the new file instead of the file it leads to.
    if (!examined && errno != ENOENT) {
        error = errorText("cannot examine " + target, errno);
        return false;
    }
    if (examined && S_ISLNK(info.st_mode)) {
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
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        fillUniquePart(pattern);
        fd = open(pattern.data(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = errorText("cannot create a temporary file beside " + target, errno);
        return nullptr;
    }
    name = pattern.data();
    std::FILE* file = keepModeOf(fd, target) ? fdopen(fd, "wb") : nullptr;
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
