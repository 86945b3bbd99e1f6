// tavelkin-index [-o OUTPUT.d2v] [--relative-paths] INPUT...
// Writes a .d2v project file for an MPEG-1/2 stream; see README.md beside this file.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "indexer/Indexer.h"

namespace {

const char kUsage[] =
    "usage: tavelkin-index [-o OUTPUT.d2v] [--relative-paths] INPUT...\n"
    "Indexes an MPEG-1/2 elementary, program or transport stream (several inputs are read\n"
    "as one stream) and writes a .d2v project file, by default beside the first input.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "tavelkin-index: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// Reports the share read every few seconds, so that short runs stay silent.
class ProgressReporter {
public:
    void operator()(uint64_t done, uint64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::seconds(3) || total == 0) return;
        last_ = now;
        std::fprintf(stderr, "tavelkin-index: %d%%\n", static_cast<int>(done * 100 / total));
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

int main(int argc, char** argv) {
    indexer::Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputs.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-o") {
            if (i + 1 >= argc) return usageError("-o needs a file name");
            options.output = argv[++i];
        } else if (arg == "--relative-paths") {
            options.relativePaths = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return usageError("unknown option " + arg);
        }
    }
    if (options.inputs.empty()) return usageError("no input file given");
    ProgressReporter reporter;
    options.progress = [&reporter](uint64_t done, uint64_t total) { reporter(done, total); };
    try {
        const std::string written = indexer::writeIndex(options);
        std::printf("Wrote %s\n", written.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavelkin-index: %s\n", e.what());
        return 1;
    }
}
