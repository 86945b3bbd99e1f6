#pragma once
// Path rules and per-user defaults that differ between Windows and POSIX.

#include <string>

namespace platform {

#ifdef _WIN32
inline constexpr char pathSeparator = '\\';
#else
inline constexpr char pathSeparator = '/';
#endif

// File name of the frame source library, loaded by bare name: "DGDecode.dll" on
// Windows, "libdgdecode.so" elsewhere.
std::string decoderLibraryName();

// Default folder of the job list: C:\Programme\VirtualDub on Windows, $HOME/VirtualDub
// elsewhere (HOME as the environment gives it).
std::string defaultVirtualDubDirectory();

// Where the Mime64 tool writes its bytes: C:\Decoded.dat on Windows, $HOME/Decoded.dat
// elsewhere.
std::string decodedFilePath();

// The process's current working directory, without a trailing separator except at a
// root ("/" or "C:\"). Empty when it cannot be determined.
std::string currentDirectory();

// True when `path` names an existing regular file (a directory does not count).
bool isRegularFile(const std::string& path);

}  // namespace platform
