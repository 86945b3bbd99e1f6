/*
 * Names the decoder library and builds two default paths below HOME, read anew at each call.
 */
#include <cstdlib>

#include "platform/Paths.h"

namespace platform {

namespace {

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    // std::string must not be built from a null pointer.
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

}  // namespace platform
