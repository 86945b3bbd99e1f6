/*
 * Makes the pipe with mkfifo, for its owner alone, and the link with std::filesystem; an existing
 * path gives false.
 */
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "support/FileKinds.h"

namespace testsupport {

bool makeNamedPipe(const std::string& path) {
    return mkfifo(path.c_str(), 0600) == 0;
}

bool makeSymlink(const std::string& target, const std::string& link) {
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    return !error;
}

}  // namespace testsupport
