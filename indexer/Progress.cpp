/*
 * Turns byte counts into a one-line status text and redraws it in place on a terminal. An update
 * passes the interval check, then the text is built and drawn, and the width drawn is kept so that
 * a shorter line can cover the longer one before it.
 */
#include "indexer/Progress.h"

#include <cmath>
#include <cstdio>

#include "indexer/Summary.h"

namespace indexer {

std::string progressText(uint64_t done, uint64_t total, double elapsedSeconds) {
    // Both counts are unsigned, so without this clamp total - done below could wrap around to a
    // huge remainder.
    if (total == 0 || done > total) done = total;
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    std::string text = std::to_string(percent) + " %";
    // A speed from the first few milliseconds would swing wildly.
    if (done == 0 || elapsedSeconds < 0.1) return text;
    const double bytesPerSecond = static_cast<double>(done) / elapsedSeconds;
    char speed[32];
    std::snprintf(speed, sizeof speed, ", %.1f MB/s, ", bytesPerSecond / 1e6);
    const double left = std::ceil(static_cast<double>(total - done) / bytesPerSecond);
    return text + speed + clockText(static_cast<unsigned long long>(left)) + " left";
}

TerminalProgress::TerminalProgress(std::FILE* terminal, std::chrono::milliseconds interval)
    : terminal_(terminal), interval_(interval) {}

void TerminalProgress::update(uint64_t done, uint64_t total) {
    update(done, total, std::chrono::steady_clock::now() - start_);
}

void TerminalProgress::update(uint64_t done, uint64_t total,
                              std::chrono::steady_clock::duration elapsed) {
    // The first report has no earlier draw to be measured against, so drawn_ lets it through;
    // later ones inside the interval are dropped, not queued.
    if (drawn_ && elapsed - lastDraw_ < interval_) return;
    drawn_ = true;
    lastDraw_ = elapsed;
    draw(progressText(done, total, std::chrono::duration<double>(elapsed).count()));
}

void TerminalProgress::finish() {
    if (drawn_) draw("");
    drawn_ = false;
}

void TerminalProgress::draw(const std::string& text) {
    // Spaces rather than an erase sequence, which not every console understands.
    std::string line = "\r" + text;
    if (text.size() < width_) line.append(width_ - text.size(), ' ');
    // After blanking, the cursor stands behind the spaces; the second return brings it back to the
    // first column.
    if (text.empty()) line += "\r";
    width_ = text.size();
    std::fputs(line.c_str(), terminal_);
    std::fflush(terminal_);
}

}  // namespace indexer
