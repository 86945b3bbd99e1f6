// The batch's comparison of its clips' areas, which runs once after the last commit and
// before the closing line: its cost for batches of 12, 1,000 and 10,000 clips (a series in
// one frame size with a few clips off by a pixel or two and a few outliers, and a second
// frame size), median of the rounds. Printed beside the shortest wait between two of the
// batch's commits (250 ms), which is what a clip line may wait for today.
//
// Usage: consensus_bench [ROUNDS]   (default 21)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/LoadAverage.h"
#include "engine/batch/BatchConsensus.h"

namespace {

std::vector<consensus::ClipArea> batchOf(std::size_t clips) {
    std::vector<consensus::ClipArea> areas;
    for (std::size_t i = 0; i < clips; ++i) {
        consensus::ClipArea a{{0, 72, 720, 432}, 720, 576, 16.0 / 9.0};
        if (i % 7 == 3) a.area = {2, 72, 716, 430};                    // a pixel or two off
        if (i % 97 == 5) a.area = {0, 24, 720, 528};                   // an outlier
        if (i % 5 == 1) a = {{8, 60, 704, 360}, 720, 480, 4.0 / 3.0};  // another disc
        areas.push_back(a);
    }
    return areas;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
    for (std::size_t clips : {std::size_t(12), std::size_t(1000), std::size_t(10000)}) {
        const auto areas = batchOf(clips);
        std::vector<double> times;
        std::size_t outliers = 0;
        for (int r = 0; r < rounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            const auto found = consensus::findOutliers(areas);
            times.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
            outliers = static_cast<std::size_t>(std::count_if(
                found.begin(), found.end(), [](const auto& o) { return o.has_value(); }));
        }
        std::sort(times.begin(), times.end());
        std::printf(
            "%6zu clips: %zu outliers, median %.1f us (%.5f of the 250 ms between commits)\n",
            clips, outliers, times[times.size() / 2], times[times.size() / 2] / 250000.0);
    }
    std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());
    return 0;
}
