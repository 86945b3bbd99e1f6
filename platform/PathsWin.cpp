/*
 * Gives the Windows answers for default places, settings text and absolute paths. Settings text
 * passes through wide characters in both directions, because the code page and UTF-8 have no
 * direct conversion. absolutePath() sorts a path by its start (full, from a root, from a drive's
 * own folder, or plain relative), picks the folder it counts from, and leaves the joining to
 * joinByName(), with rootLength() telling which part ".." must not remove.
 */
#include <windows.h>

// Needs windows.h before it.
#include <shellapi.h>

#include <cctype>
#include <vector>

#include "platform/Paths.h"
#include "platform/WideTextWin.h"

namespace platform {

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool hasDrive(const std::string& path) {
    // The cast matters for code page bytes above 127: as a negative char they would be undefined
    // input to isalpha.
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// The length of the root of an absolute folder: "C:\" (3), or "\\server\share\" for a
// share.
std::size_t rootLength(const std::string& folder) {
    if (hasDrive(folder)) return folder.size() >= 3 && isSeparator(folder[2]) ? 3 : 2;
    if (folder.size() >= 2 && isSeparator(folder[0]) && isSeparator(folder[1])) {
        std::size_t at = 2;
        // Steps over the server and share names, each with its separator: for "\\srv\pub\x" the
        // position goes 2, 6, 10, so the root is "\\srv\pub\".
        for (int names = 0; names < 2 && at < folder.size(); ++names) {
            while (at < folder.size() && !isSeparator(folder[at])) ++at;
            if (at < folder.size()) ++at;
        }
        return at;
    }
    return isSeparator(folder[0]) ? 1 : 0;
}

// The folder the system keeps as current for `drive` ('D'); empty when it has none.
std::string currentFolderOfDrive(char drive) {
    const char name[] = {drive, ':', '\0'};
    std::vector<char> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length =
            GetFullPathNameA(name, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) return {};
        // On success the length leaves out the closing null and is below the buffer size; when the
        // buffer is too small, it is the size needed, null included. The call is repeated until
        // the answer fits, since the folder may change in between.
        if (length < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

}  // namespace

std::string decoderLibraryName() {
    return "DGDecode.dll";
}

std::string defaultVirtualDubDirectory() {
    return "C:\\Programme\\VirtualDub";
}

std::string decodedFilePath() {
    return "C:\\Decoded.dat";
}

int firstArgumentOutsideCodePage() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return 0;
    int outside = 0;
    std::string narrowed;
    // Index 0 is the program's name, so i is already the position to report; the loop ends at the
    // first argument that does not fit.
    for (int i = 1; i < count && outside == 0; ++i) {
        if (!os::narrow(arguments[i], narrowed)) outside = i;
    }
    // CommandLineToArgvW returns the array and its strings as one block, so a single LocalFree
    // releases everything.
    LocalFree(arguments);
    return outside;
}

bool settingsTextFromFile(const std::string& bytes, std::string& text) {
    const char bom[] = "\xEF\xBB\xBF";
    const std::string plain = bytes.compare(0, 3, bom) == 0 ? bytes.substr(3) : bytes;
    text = plain;
    if (plain.empty()) return true;
    // The flag makes an invalid sequence fail instead of being replaced, and that failure is how
    // code page text is recognised; text already holds the bytes by then. Plain ASCII passes as
    // UTF-8.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, plain.data(),
                                           static_cast<int>(plain.size()), nullptr, 0);
    if (length <= 0) return true;  // not UTF-8: the code page of earlier versions
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, plain.data(), static_cast<int>(plain.size()),
                        &wide[0], length);
    return os::narrow(wide, text);
}

bool settingsTextForFile(const std::string& text, std::string& bytes) {
    bytes.clear();
    // The conversion reports failure for a length of 0, so empty text has to succeed here.
    if (text.empty()) return true;
    const std::wstring wide = os::wide(text);
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0) return false;
    bytes.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &bytes[0], length,
                        nullptr, nullptr);
    return true;
}

std::string absolutePath(const std::string& path) {
    if (path.empty()) return path;
    // "C:\clip.d2v" and "\\server\share\clip.d2v" are absolute already.
    if (hasDrive(path) && path.size() >= 3 && isSeparator(path[2])) return path;
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return path;
    const std::string folder = currentDirectory();
    if (folder.empty()) return path;
    // Names starting with two separators have already returned, so this is a single one:
    // "\clip.d2v" with working folder "D:\work" is joined to "D:\" and gives "D:\clip.d2v".
    if (isSeparator(path[0])) {
        // From the root of the working folder's drive (or share).
        const std::size_t root = rootLength(folder);
        return joinByName(folder.substr(0, root), root, path);
    }
    if (hasDrive(path)) {
        const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        const bool sameDrive =
            hasDrive(folder) && std::toupper(static_cast<unsigned char>(folder[0])) == drive;
        // The working folder is current only for its own drive; for another drive the system is
        // asked. Both letters are compared in upper case, so "d:" matches "D:".
        const std::string driveFolder = sameDrive ? folder : currentFolderOfDrive(drive);
        if (!hasDrive(driveFolder)) return path;
        // The "D:" is cut off before joining: "D:clip.d2v" with that drive's folder at "D:\video"
        // becomes "D:\video\clip.d2v".
        return joinByName(driveFolder, rootLength(driveFolder), path.substr(2));
    }
    return joinByName(folder, rootLength(folder), path);
}

}  // namespace platform
