#pragma once
// The 60-second letterboxed PAL clip that the preview's benchmarks share, made once with
// ffmpeg and tavelkin-index into the build folder's bench cache. Needs BENCH_CACHE and
// TAVELKIN_INDEX from the build.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace benchpreview {

inline void runCommand(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The clip's .d2v path.
inline std::string sdClip() {
    namespace fs = std::filesystem;
    const fs::path folder = BENCH_CACHE;
    const fs::path d2v = folder / "preview-letterbox.d2v";
    if (fs::exists(d2v)) return d2v.string();
    fs::create_directories(folder);
    const fs::path m2v = folder / "preview-letterbox.m2v";
    runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=704x432:r=25 -t 60 -vf "
        "pad=720:576:8:72 -c:v mpeg2video -b:v 5M -g 12 -aspect 16:9 '" +
        m2v.string() + "'");
    runCommand(std::string(TAVELKIN_INDEX) + " -o '" + d2v.string() + "' '" + m2v.string() +
               "' > /dev/null");
    return d2v.string();
}

}  // namespace benchpreview
