#pragma once
// A job list loaded the way VirtualDub loads one, for tests that check the jobs a batch
// writes would run as reported: the lines split at CR, LF, CR LF, LF CR or NUL; a command
// line is blanks, "//", blanks, "$" and a keyword of letters and '_' (any case), one
// character skipped, then its value; a job joins the queue only at its "$endjob"; a job
// line outside a job is what VirtualDub crashes on, a malformed time what it throws on.
// The jobs' scripts are read by the script's own rules (escapes, numbers) as far as the
// tests need them: the clip opened, the frame range, the file saved.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

struct VirtualDubJob {
    std::string name;
    std::string input;
    std::string output;
    int state = 0;   // 0 when the job has no state line
    std::string id;  // empty when the job has none
    std::vector<std::string> script;
    // From the script: the first VirtualDub.Open path and VirtualDub.SaveAVI path, with
    // the string escapes applied, and the last VirtualDub.subset.AddRange.
    std::string opened;
    std::string saved;
    bool hasRange = false;
    long long rangeStart = 0;
    long long rangeCount = 0;
};

struct VirtualDubQueue {
    std::vector<VirtualDubJob> jobs;
    // Why VirtualDub would show no queue at all (a crash or a throw while loading); empty
    // when it loads.
    std::string failure;
};

namespace vdjobs {

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n' || c == '\0') {
            lines.push_back(line);
            line.clear();
            // CR LF and LF CR are one line end.
            if (i + 1 < text.size() && (c == '\r' || c == '\n') && text[i + 1] != c &&
                (text[i + 1] == '\r' || text[i + 1] == '\n')) {
                ++i;
            }
            continue;
        }
        line += c;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The keyword (lower case) and value of a command line; false for any other line.
inline bool command(const std::string& line, std::string& keyword, std::string& value) {
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (line.compare(at, 2, "//") != 0) return false;
    at += 2;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size() || line[at] != '$') return false;
    keyword.clear();
    for (++at; at < line.size() &&
               (std::isalpha(static_cast<unsigned char>(line[at])) || line[at] == '_');
         ++at) {
        keyword += static_cast<char>(std::tolower(static_cast<unsigned char>(line[at])));
    }
    // The one character after the keyword is skipped, whatever it is.
    value = at < line.size() ? line.substr(at + 1) : "";
    return !keyword.empty();
}

// A quoted value: from its first double quote to the next, no escapes.
inline std::string quoted(const std::string& value) {
    const auto open = value.find('"');
    if (open == std::string::npos) return value;
    const auto close = value.find('"', open + 1);
    return value.substr(open + 1,
                        close == std::string::npos ? std::string::npos : close - open - 1);
}

// The first string argument after `call` in a script line, escapes applied; false when the
// line has no such call or the string is not closed.
inline bool stringArgument(const std::string& line, const std::string& call, std::string& text) {
    auto at = line.find(call);
    if (at == std::string::npos) return false;
    at = line.find('"', at + call.size());
    if (at == std::string::npos) return false;
    text.clear();
    for (++at; at < line.size(); ++at) {
        char c = line[at];
        if (c == '"') return true;
        if (c == '\\' && at + 1 < line.size()) {
            c = line[++at];
            switch (c) {
                case 'a':
                    c = '\a';
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'v':
                    c = '\v';
                    break;
                case 'x':
                    if (at + 2 < line.size() &&
                        std::isxdigit(static_cast<unsigned char>(line[at + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(line[at + 2]))) {
                        c = static_cast<char>(
                            std::strtol(line.substr(at + 1, 2).c_str(), nullptr, 16));
                        at += 2;
                    }
                    break;
                default:
                    break;
            }
        }
        text += c;
    }
    return false;
}

// A script number: a leading 0 is octal, 0x hexadecimal; false for anything else.
inline bool number(const std::string& text, long long& value) {
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ') ++at;
    std::size_t end = text.size();
    while (end > at && text[end - 1] == ' ') --end;
    const std::string digits = text.substr(at, end - at);
    if (digits.empty()) return false;
    int base = 10;
    std::size_t from = 0;
    if (digits[0] == '0') {
        base = 8;
        from = 1;
        if (digits.size() > 1 && digits[1] == 'x') {
            base = 16;
            from = 2;
        }
    }
    if (base == 8 && from == digits.size()) {
        value = 0;  // "0" itself
        return true;
    }
    char* stop = nullptr;
    value = std::strtoll(digits.c_str() + from, &stop, base);
    return stop != digits.c_str() + from && stop == digits.c_str() + digits.size();
}

inline void readScriptLine(VirtualDubJob& job, const std::string& line) {
    std::string text;
    if (job.opened.empty() && stringArgument(line, "VirtualDub.Open(", text)) job.opened = text;
    if (job.saved.empty() && stringArgument(line, "VirtualDub.SaveAVI(", text)) job.saved = text;
    const std::string range = "VirtualDub.subset.AddRange(";
    const auto at = line.find(range);
    if (at == std::string::npos) return;
    const auto comma = line.find(',', at);
    const auto close = line.find(')', at);
    if (comma == std::string::npos || close == std::string::npos || comma > close) return;
    long long start = 0;
    long long count = 0;
    if (number(line.substr(at + range.size(), comma - at - range.size()), start) &&
        number(line.substr(comma + 1, close - comma - 1), count)) {
        job.hasRange = true;
        job.rangeStart = start;
        job.rangeCount = count;
    }
}

}  // namespace vdjobs

// Loads `text` as VirtualDub loads a job list.
inline VirtualDubQueue loadVirtualDubJobs(const std::string& text) {
    static const char* const jobKeywords[] = {
        "input",      "output",   "state", "id",     "runner_id", "runner_name", "revision",
        "start_time", "end_time", "error", "logent", "signature", "script",      "endjob"};
    VirtualDubQueue queue;
    bool inJob = false;
    bool inScript = false;
    VirtualDubJob job;
    const std::vector<std::string> lines = vdjobs::splitLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string keyword;
        std::string value;
        const bool isCommand = vdjobs::command(line, keyword, value);
        if (inScript && !(isCommand && keyword == "endjob")) {
            job.script.push_back(line);
            vdjobs::readScriptLine(job, line);
            continue;
        }
        if (!isCommand) continue;
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        if (keyword == "job") {
            // A job not ended is discarded without a word.
            job = VirtualDubJob{};
            job.name = vdjobs::quoted(value);
            inJob = true;
            continue;
        }
        bool isJobKeyword = false;
        for (const char* k : jobKeywords) isJobKeyword = isJobKeyword || keyword == k;
        if (!isJobKeyword) continue;  // $numjobs, $done and unknown ones are never read
        if (!inJob) {
            queue.jobs.clear();
            queue.failure = where + "\"$" + keyword + "\" outside a job crashes the load";
            return queue;
        }
        if (keyword == "input") {
            job.input = vdjobs::quoted(value);
        } else if (keyword == "output") {
            job.output = vdjobs::quoted(value);
        } else if (keyword == "state") {
            job.state = std::atoi(value.c_str());
            if (job.state == 1) job.state = 4;  // in progress when saved: aborted
        } else if (keyword == "id") {
            job.id = value;
        } else if (keyword == "start_time" || keyword == "end_time") {
            unsigned long high = 0;
            unsigned long low = 0;
            char extra = 0;
            if (std::sscanf(value.c_str(), "%lx %lx%c", &high, &low, &extra) != 2) {
                queue.jobs.clear();
                queue.failure = where + "a malformed \"$" + keyword + "\" throws";
                return queue;
            }
        } else if (keyword == "script") {
            inScript = true;
        } else if (keyword == "endjob") {
            queue.jobs.push_back(job);
            job = VirtualDubJob{};
            inJob = inScript = false;
        }
    }
    return queue;
}

}  // namespace testsupport
