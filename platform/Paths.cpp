// The path functions that the standard library gives alike on every system.

#include "platform/Paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

std::string currentDirectory() {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    return error ? std::string() : directory.string();
}

// The names are kept as a stack, so ".." undoes the last one pushed, whichever of the two texts it
// came from. With folder "/data/in", rootLength 1 and relative "../a.d2v", the stack goes data,
// in, then data, then data, a.d2v, and the result is "/data/a.d2v".
std::string joinByName(const std::string& folder, std::size_t rootLength,
                       const std::string& relative) {
    const auto isSeparator = [](char c) { return c == '/' || c == pathSeparator; };
    std::vector<std::string> names;
    const auto take = [&](const std::string& text, std::size_t from) {
        while (from < text.size()) {
            std::size_t end = from;
            while (end < text.size() && !isSeparator(text[end])) ++end;
            const std::string name = text.substr(from, end - from);
            if (name == "..") {
                // With no name left, ".." is ignored, which keeps the result from climbing above
                // the root.
                if (!names.empty()) names.pop_back();
            } else if (!name.empty() && name != ".") {
                names.push_back(name);
            }
            from = end + 1;
        }
    };
    rootLength = std::min(rootLength, folder.size());
    take(folder, rootLength);
    take(relative, 0);
    std::string result = folder.substr(0, rootLength);
    for (const std::string& name : names) {
        // A root such as "C:\" already ends in a separator; a bare "C:" does not and gets one
        // here.
        if (!result.empty() && !isSeparator(result.back())) result += pathSeparator;
        result += name;
    }
    return result;
}

bool isRegularFile(const std::string& path) {
    // Passing an error_code makes a failed examination answer false instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace platform
