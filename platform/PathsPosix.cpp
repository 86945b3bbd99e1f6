/*
 * Gives the POSIX answers: default places under HOME, absolute paths worked out by name, and
 * settings text passed through as bytes apart from a leading byte order mark.
 */
#include <cstdlib>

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

int firstArgumentOutsideCodePage() {
    return 0;
}

bool settingsTextFromFile(const std::string& bytes, std::string& text) {
    const char bom[] = "\xEF\xBB\xBF";
    // Text shorter than three bytes compares unequal to the mark and is kept whole.
    text = bytes.compare(0, 3, bom) == 0 ? bytes.substr(3) : bytes;
    return true;
}

bool settingsTextForFile(const std::string& text, std::string& bytes) {
    bytes = text;
    return true;
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    const std::string folder = currentDirectory();
    if (folder.empty() || folder[0] != '/') return path;
    // The root is the single "/". An empty path comes this far too and yields the working folder
    // itself.
    return joinByName(folder, 1, path);
}

}  // namespace platform
