#pragma once
// Splitting the text of a file the program reads (config.ini, the job template, the job
// list) into lines.

#include <string>
#include <vector>

namespace textlines {

// The lines of `text` without their LF or CR LF terminators. A last line without
// terminator counts; nothing is added after the last terminator.
inline std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        if (end > start && text[end - 1] == '\r') --end;
        lines.emplace_back(text, start, end - start);
        start = next;
    }
    return lines;
}

}  // namespace textlines
