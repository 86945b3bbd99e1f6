#pragma once
// Splitting the text of a file the program reads (config.ini, a clip's choices, the job
// template, the job list) into lines.

#include <algorithm>
#include <string>
#include <vector>

namespace textlines {

// The lines of `text` without their LF or CR LF terminators. A last line without
// terminator counts; nothing is added after the last terminator. The vector has room for
// `room` more lines, for a caller that adds to them.
inline std::vector<std::string> split(const std::string& text, std::size_t room = 0) {
    std::vector<std::string> lines;
    // Counted first: a long file (the job list) would otherwise leave the copies its
    // growing vector outgrew, each larger than the last, behind in the process's memory.
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1 + room);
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

// The lines of a settings file a user may have written with any editor: a UTF-8 byte
// order mark at its start is dropped, and a CR alone ends a line as LF and CR LF do.
inline std::vector<std::string> splitSettings(const std::string& text) {
    const std::string bom = "\xEF\xBB\xBF";
    std::string plain = text.compare(0, bom.size(), bom) == 0 ? text.substr(bom.size()) : text;
    for (std::size_t at = plain.find('\r'); at != std::string::npos;
         at = plain.find('\r', at + 1)) {
        if (at + 1 == plain.size() || plain[at + 1] != '\n') plain[at] = '\n';
    }
    return split(plain);
}

}  // namespace textlines
