#pragma once
// A side-by-side timing harness for ratio targets: the tasks run in turn, round after
// round, so that a change in the machine's speed touches all of them alike. Each round
// starts one task later than the one before (A B C, B C A, ...): the task run first in a
// round finds the caches holding the last one's data, and that cost is shared out. Prints each
// task's median CPU and wall time, and for each pair the median of the per-round ratios,
// with the machine's load average beside them (a loaded machine stretches wall times).

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/LoadAverage.h"

namespace bench {

class SideBySide {
public:
    // `task` runs once per round; its CPU time is the process's (all threads).
    void add(std::string name, std::function<void()> task) {
        tasks_.push_back({std::move(name), std::move(task), {}, {}});
    }

    // One warm-up round, then `rounds` counted ones.
    void run(int rounds) {
        std::printf("load average: %s (before)\n", benchsupport::loadAverage().c_str());
        for (Task& t : tasks_) t.task();
        for (int r = 0; r < rounds; ++r)
            for (size_t k = 0; k < tasks_.size(); ++k) {
                Task& t = tasks_[(k + static_cast<size_t>(r)) % tasks_.size()];
                const double cpu0 = cpuSeconds(), wall0 = wallSeconds();
                t.task();
                t.cpu.push_back(cpuSeconds() - cpu0);
                t.wall.push_back(wallSeconds() - wall0);
            }
        std::printf("load average: %s (after %d rounds)\n", benchsupport::loadAverage().c_str(),
                    rounds);
        std::printf("%-28s %12s %12s\n", "task", "cpu ms", "wall ms");
        for (const Task& t : tasks_)
            std::printf("%-28s %12.2f %12.2f\n", t.name.c_str(), 1e3 * median(t.cpu),
                        1e3 * median(t.wall));
    }

    // Prints the median over the rounds of a's time / b's time (cpu or wall), against a
    // target the ratio should stay at or below (none when `target` is 0).
    void ratio(const std::string& a, const std::string& b, bool wall, double target,
               const std::string& what) const {
        const Task& ta = find(a);
        const Task& tb = find(b);
        std::vector<double> ratios;
        const auto& xa = wall ? ta.wall : ta.cpu;
        const auto& xb = wall ? tb.wall : tb.cpu;
        for (size_t i = 0; i < xa.size() && i < xb.size(); ++i)
            if (xb[i] > 0) ratios.push_back(xa[i] / xb[i]);
        std::printf("ratio %-58s %s %6.3f", what.c_str(), wall ? "wall" : "cpu ", median(ratios));
        if (target > 0)
            std::printf(" (target <= %.2f)\n", target);
        else
            std::printf("\n");
    }

private:
    struct Task {
        std::string name;
        std::function<void()> task;
        std::vector<double> cpu, wall;
    };

    const Task& find(const std::string& name) const {
        for (const Task& t : tasks_)
            if (t.name == name) return t;
        return tasks_.front();
    }
    static double median(std::vector<double> v) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    static double cpuSeconds() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    static double wallSeconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::vector<Task> tasks_;
};

}  // namespace bench
