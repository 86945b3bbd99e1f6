/*
 * Looks up named display ratios in a constant table, joins and splits job list paths, and
 * recognises .d2v paths, keeping no state between calls.
 */
#include "engine/settings/SettingsVocabulary.h"

#include "platform/Paths.h"

namespace vocabulary {

const NamedRatio* ratioWithValue(double ratio) {
    for (const NamedRatio& named : namedRatios) {
        // Exact comparison with no tolerance: 16.0 / 9.0 matches "16:9", but a rounded 1.7778
        // matches nothing.
        if (named.value == ratio) return &named;
    }
    return nullptr;
}

const NamedRatio* ratioNamed(const std::string& name) {
    for (const NamedRatio& named : namedRatios) {
        if (name == named.name) return &named;
    }
    return nullptr;
}

const char autoAspectName[] = "auto";

const char jobListFileName[] = "VirtualDub.jobs";

std::string jobListPathIn(const std::string& directory) {
    return directory + platform::pathSeparator + jobListFileName;
}

std::string jobListDirectory(const std::string& jobListPath) {
    const auto separator = jobListPath.rfind(platform::pathSeparator);
    // A separator found only at position 0 gives an empty string, not the root folder.
    return separator == std::string::npos ? jobListPath : jobListPath.substr(0, separator);
}

bool isD2vPath(const std::string& path) {
    // Only ASCII letters are folded: the suffix has no other.
    const std::size_t n = path.size();
    // The size is unsigned, so n - 4 below would wrap round on a shorter path.
    if (n < 4) return false;
    const char d = path[n - 3];
    const char v = path[n - 1];
    return path[n - 4] == '.' && (d == 'd' || d == 'D') && path[n - 2] == '2' &&
           (v == 'v' || v == 'V');
}

}  // namespace vocabulary
