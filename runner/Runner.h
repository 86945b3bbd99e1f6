#pragma once
// tavelkin-run's work: the waiting jobs of a job list taken up in list order, a clip's two
// jobs run as the two passes of one encode, each job's state kept in the list as it goes.
//
// Each clip runs in a process of its own (the frame source serves one clip per
// process); up to `jobs` of them run at once. A job in progress names that process as its
// runner, so a later run takes a job whose runner is gone back to waiting.

#include <optional>
#include <string>

#include "runner/Audio.h"

namespace runner {

struct RunOptions {
    std::string jobList;
    bool dryRun = false;
    int jobs = 1;
    bool keepIntermediate = false;
    std::optional<AudioChoice::Mode> audioMode;  // --audio
    int audioKbps = 0;
    std::optional<int> audioTrack;  // --audio-track
    bool progress = false;          // one progress line on standard error
};

// Runs the list; the exit status: 0 when every job it ran is done, 1 otherwise.
int runJobList(const RunOptions& options);

// The figures of the closing line "N jobs: D done, F failed, W left waiting".
std::string closingLine(int taken, int done, int failed, int waiting);

// 1234567 as "1,234,567".
std::string grouped(int64_t value);

}  // namespace runner
