#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/Paths.h"

namespace platform {

namespace {

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

}  // namespace

std::string decoderLibraryName() {
    return "libdgdecode.so";
}

std::string defaultVirtualDubDirectory() {
    return homeDirectory() + "/VirtualDub";
}

std::string decodedFilePath() {
    return homeDirectory() + "/Decoded.dat";
}

std::string currentDirectory() {
    // PATH_MAX is not a real bound on every file system, so grow until getcwd fits.
    std::vector<char> buffer(256);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

bool isRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void sleepMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
