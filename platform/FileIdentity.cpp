// The portable half of the file tests; sameFile is in FileIdentityPosix.cpp and
// FileIdentityWin.cpp.

#include "platform/FileIdentity.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::string refusalAsInput(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status own = fs::symlink_status(path, error);
    // A missing name may set error as well, so this test has to come before the one on error.
    if (own.type() == fs::file_type::not_found) return {};
    if (error) return path + ": " + error.message();
    // A link is judged by what it leads to; anything else keeps the status already read, with
    // error still clear.
    const fs::file_status followed = fs::is_symlink(own) ? fs::status(path, error) : own;
    if (followed.type() == fs::file_type::not_found) return path + ": a link to nothing";
    if (error) return path + ": " + error.message();
    if (!fs::is_regular_file(followed)) return path + ": not a regular file";
    return {};
}

}  // namespace platform
