#pragma once
// Path rules and per-user defaults that differ between Windows and POSIX.

#include <cstddef>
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

// `path` made absolute for a program that does not share this process's working folder:
// an absolute path is given back byte for byte; a relative one is joined to the working
// folder (currentDirectory), with "." and ".." taken by name and no link followed, so the
// result names the place the user meant even where a folder on the way is a link. On
// Windows a path relative to the current drive's root ("\clip.d2v") gets that drive, and
// one relative to a drive's own folder ("D:clip.d2v") that folder. When the working folder
// cannot be determined the path is given back as it is.
std::string absolutePath(const std::string& path);

// `relative` resolved against the absolute folder `folder`, whose first `rootLength`
// characters are its root ("/", "C:\"): each "." is dropped, each ".." drops the name
// before it (never the root), empty names are dropped, and the names are joined with
// pathSeparator after the root. Both separators count on Windows.
std::string joinByName(const std::string& folder, std::size_t rootLength,
                       const std::string& relative);

// config.ini is UTF-8 text. The program's paths are 8-bit text in the system's code page
// (the ANSI code page on Windows; on Linux the bytes the file system knows), so its text
// is converted on the way in and out where the two differ (Windows); elsewhere it is kept
// as it is. A file that is not UTF-8 (an earlier version wrote the ANSI code page) is
// read as the code page, and a leading UTF-8 byte order mark is dropped. false when the
// text holds a character the code page cannot hold.
bool settingsTextFromFile(const std::string& bytes, std::string& text);
bool settingsTextForFile(const std::string& text, std::string& bytes);

// The position (from 1, after the program's name) of the first of the process's
// command-line arguments that the system's 8-bit code page cannot hold, 0 when all fit.
// Only Windows has the arguments in another form (wide text, from which the 8-bit ones
// are made with question marks); elsewhere the arguments are the bytes given: 0.
int firstArgumentOutsideCodePage();

// True when `path` names an existing regular file (a directory does not count).
bool isRegularFile(const std::string& path);

}  // namespace platform
