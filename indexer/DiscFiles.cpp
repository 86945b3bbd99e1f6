/*
 * Builds and matches file names for the disc code, comparing them without regard to letter case.
 */
#include "indexer/DiscFiles.h"

#include <cctype>
#include <cstdio>
#include <system_error>

namespace indexer {

namespace fs = std::filesystem;

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

fs::path findEntry(const fs::path& folder, const std::string& name) {
    std::error_code error;
    // An exact match wins over other spellings; otherwise the first match in directory order is
    // taken, and an unreadable folder yields an empty path.
    if (fs::exists(folder / name, error)) return folder / name;
    const std::string wanted = lowerCase(name);
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (lowerCase(it->path().filename().string()) == wanted) return it->path();
    return {};
}

std::string twoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace indexer
