#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/Paths.h"

namespace platform {

std::string decoderLibraryName() {
    return "DGDecode.dll";
}

std::string defaultVirtualDubDirectory() {
    return "C:\\Programme\\VirtualDub";
}

std::string decodedFilePath() {
    return "C:\\Decoded.dat";
}

std::string currentDirectory() {
    // The first call asks for the size including the terminating NUL.
    DWORD size = GetCurrentDirectoryA(0, nullptr);
    if (size == 0) return std::string();
    std::string buffer(size, '\0');
    DWORD length = GetCurrentDirectoryA(size, &buffer[0]);
    if (length == 0 || length >= size) return std::string();
    buffer.resize(length);
    return buffer;
}

bool isRegularFile(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void sleepMilliseconds(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
