#pragma once
// The words for a file that could not be opened, from the errno of the attempt.

#include <cerrno>
#include <cstring>
#include <string>

namespace mpeg {

// Running out of file handles or memory is the process's trouble, not the file's: those
// texts start with "Too many open files" or "Out of memory" (the frame source's callers
// look for these words to report them as what they are). Any other error is appended
// to `what` as the system words it.
inline std::string openFailure(const std::string& what, int error) {
    if (error == EMFILE || error == ENFILE) return "Too many open files: " + what;
    if (error == ENOMEM) return "Out of memory: " + what;
    if (error == 0) return what;
    return what + ": " + std::strerror(error);
}

}  // namespace mpeg
