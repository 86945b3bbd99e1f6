#pragma once
// The words the settings are written in, shared by config.ini, the dialog and the
// command line: the display ratios that have a name, where the job list lives within its
// folder, and which paths count as clips.

#include <cstddef>
#include <string>

namespace vocabulary {

// A display ratio with a name of its own: config.ini stores it by name (in quotes) and
// the dialog offers it as a button.
struct NamedRatio {
    const char* name;
    double value;
};

// In the order of the dialog's buttons.
inline constexpr NamedRatio namedRatios[] = {
    {"16:9", 16.0 / 9.0}, {"4:3", 4.0 / 3.0}, {"1:1", 1.0}};
inline constexpr std::size_t namedRatioCount = sizeof namedRatios / sizeof namedRatios[0];

// The named ratio whose value is exactly `ratio`, or nullptr.
const NamedRatio* ratioWithValue(double ratio);
// The named ratio called exactly `name`, or nullptr.
const NamedRatio* ratioNamed(const std::string& name);

// The aspect setting that takes each clip's display aspect from its own .d2v flag.
extern const char autoAspectName[];  // "auto"

// The job list's file name in the VirtualDub folder.
extern const char jobListFileName[];  // "VirtualDub.jobs"

// The job list in `directory`: the folder, the platform's separator and the file name,
// nothing trimmed (a root folder gives two separators in a row).
std::string jobListPathIn(const std::string& directory);

// The folder of a job list path: everything before its last separator, or the whole
// path when it has none.
std::string jobListDirectory(const std::string& jobListPath);

// True when `path` ends in ".d2v" in any letter case (the name ".d2v" alone counts).
bool isD2vPath(const std::string& path);

}  // namespace vocabulary
