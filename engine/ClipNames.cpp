/*
 * Prepares path text for file names and quoted script or job lines: backslashes can be doubled,
 * while double quotes and line breaks are refused with an exception.
 */
#include "engine/ClipNames.h"

#include <stdexcept>

namespace clipnames {

std::string clipBaseName(const std::string& path) {
    const auto dot = path.rfind('.');
    // Only the last dot counts: "a.b.d2v" gives "a.b".
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string doubleBackslashes(const std::string& text) {
    std::string doubled;
    // Leaves room for eight doubled backslashes before the string may have to grow.
    doubled.reserve(text.size() + 8);
    for (char c : text) {
        doubled += c;
        if (c == '\\') doubled += '\\';
    }
    return doubled;
}

bool breaksQuotedLine(const std::string& text) {
    return text.find_first_of("\"\r\n") != std::string::npos;
}

void refuseUnquotablePath(const std::string& what, const std::string& text) {
    if (breaksQuotedLine(text)) {
        throw std::runtime_error(what + " \"" + text +
                                 "\" contains a double quote or a line break, which cannot be "
                                 "written between the quotes of a script or job line!");
    }
}

}  // namespace clipnames
