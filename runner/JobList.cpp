/*
 * Splits a job list into lines, finds the jobs in them and rewrites a job's bookkeeping lines in
 * place. The constructor keeps each line's text apart from its line end, so joining them again
 * gives back an unedited list byte for byte. parse() derives the jobs from those lines and records
 * positions into them, so any change to the lines has to be followed by a new parse. An edit goes
 * from find() to setBookkeeping() to text().
 */
#include "runner/JobList.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace runner {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// The keyword of a command line ("state" for "// $state 2") and where its value starts;
// an empty keyword for any other line.
struct Command {
    std::string keyword;
    std::string value;
};

// For "// $State 2" the keyword is "state" and the value "2". Blanks before and after the slashes
// are optional, and the keyword ends at the first character that is neither a letter nor an
// underscore. The value keeps any trailing blanks.
Command commandOf(const std::string& line) {
    std::size_t at = 0;
    while (at < line.size() && isSpace(line[at])) ++at;
    if (line.compare(at, 2, "//") != 0) return {};
    at += 2;
    while (at < line.size() && isSpace(line[at])) ++at;
    if (at >= line.size() || line[at] != '$') return {};
    ++at;
    const std::size_t start = at;
    while (at < line.size() &&
           (std::isalpha(static_cast<unsigned char>(line[at])) || line[at] == '_')) {
        ++at;
    }
    Command command;
    command.keyword = line.substr(start, at - start);
    for (char& c : command.keyword)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The one character after the keyword is skipped, whatever it is.
    if (at < line.size()) ++at;
    command.value = line.substr(at);
    return command;
}

// The text from the first double quote to the next one (the rest of the value when the
// second is missing).
std::string quoted(const std::string& value) {
    // A quote as the last character gives an empty text, since open + 1 is then the length, which
    // substr accepts.
    const auto open = value.find('"');
    if (open == std::string::npos) return {};
    const auto close = value.find('"', open + 1);
    return value.substr(open + 1,
                        close == std::string::npos ? std::string::npos : close - open - 1);
}

// Expects the lower-case keyword from commandOf(). Every keyword setBookkeeping() writes has to be
// listed here, or the old line would stay beside the new one.
bool isBookkeeping(const std::string& keyword) {
    static const char* const keywords[] = {"state",      "runner_id", "runner_name",
                                           "start_time", "end_time",  "error"};
    return std::any_of(std::begin(keywords), std::end(keywords),
                       [&](const char* k) { return keyword == k; });
}

// High half first, each half as eight hex digits: 0x01da2b3c4d5e6f70 becomes "01da2b3c 4d5e6f70".
std::string timeText(uint64_t ticks) {
    char text[32];
    std::snprintf(text, sizeof text, "%08lx %08lx", static_cast<unsigned long>(ticks >> 32),
                  static_cast<unsigned long>(ticks & 0xffffffffu));
    return text;
}

}  // namespace

// One second after the start of 1970 gives 116444736010000000, as a second has 10,000,000 ticks.
uint64_t fileTimeNow() {
    // 1601-01-01 to 1970-01-01 in 100 ns ticks.
    constexpr uint64_t unixEpoch = 116444736000000000ull;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return unixEpoch +
           static_cast<uint64_t>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100);
}

// Built from the script lines alone, so new bookkeeping or other line ends don't change it. Jobs
// with equal scripts share a key. The newline after each line keeps "ab" distinct from "a"
// followed by "b".
std::string ListedJob::key() const {
    std::string key;
    for (const std::string& line : script) key.append(line).push_back('\n');
    return key;
}

// Replaces what would break a quoted value: quoted() stops at a double quote, and the constructor
// ends a line at CR, LF or NUL.
std::string errorText(const std::string& cause) {
    std::string text = cause;
    for (char& c : text) {
        if (c == '"') c = '\'';
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    return text;
}

JobList::JobList(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '\0') {
            ++end;
        }
        Line line{text.substr(at, end - at), {}};
        std::size_t next = end;
        if (next < text.size()) {
            // "a\r\n\r\nb" gives three lines, the middle one empty. A last line without a line end
            // gets an empty one.
            const char first = text[next++];
            // CR LF and LF CR are one line end; NUL ends a line by itself.
            if (first != '\0' && next < text.size() &&
                ((first == '\r' && text[next] == '\n') || (first == '\n' && text[next] == '\r'))) {
                ++next;
            }
        }
        line.end = text.substr(end, next - end);
        lines_.push_back(std::move(line));
        at = next;
    }
    parse();
}

void JobList::parse() {
    jobs_.clear();
    std::optional<ListedJob> open;
    bool inScript = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Command command = commandOf(lines_[i].text);
        if (command.keyword == "job") {
            // A second job line before the end of a job discards the first, as the list's
            // other reader does.
            open = ListedJob{};
            open->name = quoted(command.value);
            open->jobLine = i;
            // Equal to the job line means that no script line has been seen.
            open->scriptLine = i;
            inScript = false;
            continue;
        }
        // Lines outside a job are skipped here but stay in the list. A job without its end line is
        // never added.
        if (!open) continue;
        if (command.keyword == "endjob") {
            open->endLine = i;
            jobs_.push_back(std::move(*open));
            open.reset();
            inScript = false;
            continue;
        }
        // Tested before the header keywords, so a script line that looks like "// $state 2" stays
        // script text. Job and end lines are tested earlier and count even inside a script.
        if (inScript) {
            open->script.push_back(lines_[i].text);
            continue;
        }
        if (command.keyword == "script") {
            open->scriptLine = i;
            inScript = true;
        } else if (command.keyword == "state") {
            open->state = static_cast<JobState>(std::atoi(command.value.c_str()));
        } else if (command.keyword == "runner_id") {
            std::string value = command.value;
            while (!value.empty() && isSpace(value.back())) value.pop_back();
            open->runnerId = value;
        } else if (command.keyword == "runner_name") {
            open->runnerName = quoted(command.value);
        }
    }
}

// Gives the first match in list order, or -1. A null runnerId accepts any runner.
int JobList::find(const std::string& key, JobState state, const std::string* runnerId) const {
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        if (jobs_[i].state != state || jobs_[i].key() != key) continue;
        if (runnerId && jobs_[i].runnerId != *runnerId) continue;
        return static_cast<int>(i);
    }
    return -1;
}

// The entry replaces the old bookkeeping as a whole: a field left empty in it loses its line. The
// index must be valid, as at() throws otherwise.
void JobList::setBookkeeping(std::size_t job, const Bookkeeping& entry) {
    const ListedJob& listed = jobs_.at(job);
    // New lines take the line end of the job's own line.
    const std::string end =
        lines_[listed.jobLine].end.empty() ? "\r\n" : lines_[listed.jobLine].end;
    std::vector<Line> header;
    for (std::size_t i = listed.jobLine; i < listed.scriptLine; ++i) {
        if (i == listed.jobLine || !isBookkeeping(commandOf(lines_[i].text).keyword)) {
            header.push_back(lines_[i]);
        }
    }
    if (listed.scriptLine == listed.jobLine) {
        // A job without a script line: its bookkeeping goes after the job line.
        for (std::size_t i = listed.jobLine + 1; i < listed.endLine; ++i) {
            if (!isBookkeeping(commandOf(lines_[i].text).keyword)) header.push_back(lines_[i]);
        }
    }
    header.push_back({"// $state " + std::to_string(static_cast<int>(entry.state)), end});
    if (!entry.runnerId.empty()) header.push_back({"// $runner_id " + entry.runnerId, end});
    if (!entry.runnerName.empty()) {
        header.push_back({"// $runner_name \"" + errorText(entry.runnerName) + "\"", end});
    }
    if (entry.startTime) header.push_back({"// $start_time " + timeText(*entry.startTime), end});
    if (entry.endTime) header.push_back({"// $end_time " + timeText(*entry.endTime), end});
    if (!entry.error.empty())
        header.push_back({"// $error \"" + errorText(entry.error) + "\"", end});

    const std::size_t from = listed.jobLine;
    const std::size_t to = listed.scriptLine == listed.jobLine ? listed.endLine : listed.scriptLine;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from),
                 lines_.begin() + static_cast<std::ptrdiff_t>(to));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(from), header.begin(), header.end());
    // Recomputes the positions, which shift for later jobs when the header's length changes. It
    // also clears the jobs, so "listed" must not be used after this.
    parse();
}

std::string JobList::text() const {
    std::string text;
    for (const Line& line : lines_) text.append(line.text).append(line.end);
    return text;
}

}  // namespace runner
