// The preview's cost beside the batch's own analysis of a 60-second letterboxed PAL clip:
// analyseClip without pictures (what the batch does), with pictures kept (what the
// preview does), and drawing plus PNG-encoding the sheet. Run with
// --benchmark_repetitions=5 and compare the medians; the machine's load is printed first.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/preview/PreviewClip.h"
#include "bench/support/BenchSupport.h"
#include "engine/ClipAnalysis.h"
#include "preview/ContactSheet.h"

namespace {

namespace fs = std::filesystem;

using benchsupport::SilentNotifier;

// The engine without config.ini in the working folder takes the defaults and, ended
// without saving, writes nothing there.
struct Engine {
    SilentNotifier notifier;
    JobEngine engine{notifier, DGDECODE_LIBRARY};
    ~Engine() { engine.closeWithoutSaving(); }
};

void analyse(benchmark::State& state) {
    const std::string clip = benchpreview::sdClip();
    Engine e;
    const bool keep = state.range(0) != 0;
    for (auto _ : state) {
        ClipAnalysis analysis = analyseClip(e.engine, clip, keep);
        benchmark::DoNotOptimize(analysis.samples.data());
    }
    state.SetLabel(keep ? "pictures kept (preview)" : "figures only (batch)");
}
BENCHMARK(analyse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void drawAndEncode(benchmark::State& state) {
    const std::string clip = benchpreview::sdClip();
    Engine e;
    const ClipAnalysis analysis = analyseClip(e.engine, clip, true);
    for (auto _ : state) {
        const std::string png = preview::encodePng(preview::renderContactSheet(analysis, clip));
        benchmark::DoNotOptimize(png.data());
    }
}
BENCHMARK(drawAndEncode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::printf("machine load (1, 5, 15 min): %s\n", benchsupport::loadAverage().c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
