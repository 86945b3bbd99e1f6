#pragma once
// tavelkin-index's progress line on a terminal: the share read, the speed and the time
// left, rewritten in place a few times a second. Nothing of it is written elsewhere (a
// log or a pipe would fill with carriage returns).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace indexer {

// The line for `done` of `total` bytes read in `elapsedSeconds`, e.g.
// "42 %, 118.3 MB/s, 0:37 left" (MB of 1,000,000 bytes; the time left as m:ss or h:mm:ss,
// rounded up). The speed and the time left are given only once there is something to
// measure them from: before, the line is the percentage alone.
std::string progressText(uint64_t done, uint64_t total, double elapsedSeconds);

class TerminalProgress {
public:
    // Writes to `terminal`, at most once per `interval`; the first report is drawn at once.
    explicit TerminalProgress(std::FILE* terminal,
                              std::chrono::milliseconds interval = std::chrono::milliseconds(200));
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // A report from the indexer, timed from this object's construction.
    void update(uint64_t done, uint64_t total);
    // The same at a given time since the start (for tests).
    void update(uint64_t done, uint64_t total, std::chrono::steady_clock::duration elapsed);
    // Blanks the line, so what is printed next starts on a clean line.
    void finish();

private:
    void draw(const std::string& text);

    std::FILE* terminal_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool drawn_ = false;
    std::chrono::steady_clock::duration lastDraw_{};
    size_t width_ = 0;  // of the line on the terminal, to blank what a shorter one leaves
};

}  // namespace indexer
