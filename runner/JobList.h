#pragma once
// The job list as its runner reads it: the jobs between "// $job" and "// $endjob", each
// with its state and its script, and the bookkeeping lines a runner changes. Every line
// it does not change keeps its bytes and its line end, so a list written by the batch,
// by VirtualDub or by hand reads back as it was.
//
// Lines end at CR, LF, CR LF, LF CR or a NUL byte, as the list's other reader splits
// them. A command line is "//", then "$" and a keyword, each after optional white space;
// the one character after the keyword is skipped and the value follows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runner {

// A job's state as the list stores it.
enum class JobState : int {
    Waiting = 0,
    InProgress = 1,
    Done = 2,
    Postponed = 3,
    Aborted = 4,
    Error = 5,
};

// A point in time as the list writes it: 100 ns ticks since 1601-01-01 UTC, written as
// two 32-bit halves in hex ("01dc4e9b 5f3e8a00").
uint64_t fileTimeNow();

struct ListedJob {
    std::string name;  // of "// $job "name""
    JobState state = JobState::Waiting;
    std::string runnerId;             // value of "// $runner_id", empty without one
    std::string runnerName;           // the text between the quotes of "// $runner_name"
    std::vector<std::string> script;  // the lines between "// $script" and "// $endjob"
    // Which lines of the list are the job's: its "// $job" line, its "// $script" line
    // (the job line when it has none) and its "// $endjob" line.
    std::size_t jobLine = 0;
    std::size_t scriptLine = 0;
    std::size_t endLine = 0;

    // Tells jobs apart across readings of a list that others change meanwhile (jobs added,
    // renumbered or removed): its script text, which holds its input and its output.
    std::string key() const;
};

// What a runner writes into a job's header. An empty text or an unset time leaves its
// line out.
struct Bookkeeping {
    JobState state = JobState::Waiting;
    std::string runnerId;
    std::string runnerName;
    std::optional<uint64_t> startTime;
    std::optional<uint64_t> endTime;
    std::string error;
};

class JobList {
public:
    explicit JobList(const std::string& text);

    const std::vector<ListedJob>& jobs() const { return jobs_; }
    // The first job with this key whose state is `state` (and, when given, whose runner
    // is `runnerId`); -1 when there is none.
    int find(const std::string& key, JobState state, const std::string* runnerId = nullptr) const;

    // Replaces the bookkeeping lines of job `job` ($state, $runner_id, $runner_name,
    // $start_time, $end_time, $error) by those of `entry`, written just before its
    // "// $script" line. The list's other lines stay as they were.
    void setBookkeeping(std::size_t job, const Bookkeeping& entry);

    std::string text() const;

private:
    void parse();

    struct Line {
        std::string text;
        std::string end;  // the line end as read ("\r\n" for a line this reader adds)
    };
    std::vector<Line> lines_;
    std::vector<ListedJob> jobs_;
};

// "// $error "cause"" cannot hold a double quote: the list's reader ends the text at the
// first one. Each becomes a single quote; line ends become blanks.
std::string errorText(const std::string& cause);

}  // namespace runner
