/*
 * Returns fixed names: a bare DLL name and two absolute paths on drive C.
 */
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

}  // namespace platform
