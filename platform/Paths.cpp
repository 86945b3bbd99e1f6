// The path functions that the standard library gives alike on every system.

#include "platform/Paths.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::string currentDirectory() {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    return error ? std::string() : directory.string();
}

bool isRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace platform
