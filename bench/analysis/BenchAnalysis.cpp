// Border detection on fifteen 720 x 576 frames (whole batches are measured by
// bench/batch).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "engine/JobEngine.h"

namespace {

namespace fs = std::filesystem;

using benchsupport::SilentNotifier;

// A working folder in the system's temporary folder with a four-line header and two jobs.
struct Workspace : benchsupport::Workspace {
    // The 4 must match the text: three comment lines and an empty one precede the first $job.
    Workspace()
        : benchsupport::Workspace(
              fs::temp_directory_path(), 4,
              "// job list\r\n// $numjobs 0\r\n//\r\n\r\n"
              "// $job \"first pass\"\r\nopen \"$input-AVS-filename-double-backspace$\"\r\n"
              "VirtualDub.subset.AddRange(0,100);\r\n"
              "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");\r\n"
              "save \"$output-tmp-AVI-double-backspace$\"\r\n"
              "// $job \"second pass\"\r\nopen \"$input-AVS-filename-double-backspace$\"\r\n"
              "VirtualDub.subset.AddRange(0,100);\r\n"
              "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");\r\n"
              "save \"$output-final-AVI-double-backspace$\"\r\n// $done\r\n") {}
};

void detectBorders(benchmark::State& state, const char* clip) {
    // Declared before the engine, so it is destroyed after it.
    Workspace workspace;
    SilentNotifier notifier;
    JobEngine engine(notifier, BENCH_FRAME_LIBRARY);
    for (auto _ : state) {
        // Opening is inside the timed loop, so each iteration measures it together with the
        // detection; building the workspace and the engine is not counted.
        engine.openClip(clip);
        // Keeps the compiler from discarding a result that nothing else reads.
        benchmark::DoNotOptimize(engine.detectBorders());
    }
    engine.close();
}
BENCHMARK_CAPTURE(detectBorders, no_bars, "plain.d2v")->Unit(benchmark::kMicrosecond);
// The frame source looks for "bars" in the path: this name leaves a grey area of 706 x 434 (720 -
// 2 * 7 by 576 - 2 * 71), while "plain.d2v" stays grey to the edges.
BENCHMARK_CAPTURE(detectBorders, letterbox_and_pillarbox, "bars.d2v")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
