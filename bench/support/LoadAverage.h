#pragma once
// The machine's load, printed beside every benchmark's ratios: the machine is shared, so
// a figure means something only with the load it was measured under.

#include <fstream>
#include <string>

namespace benchsupport {

// The 1, 5 and 15 minute load averages; "unknown" where the system does not tell.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one.empty() ? "unknown" : one + " " + five + " " + fifteen;
}

}  // namespace benchsupport
