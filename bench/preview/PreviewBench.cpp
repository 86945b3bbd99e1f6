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

#include "engine/ClipAnalysis.h"
#include "preview/ContactSheet.h"

namespace {

namespace fs = std::filesystem;

class SilentNotifier : public Notifier {
public:
    void information(const std::string&, const std::string&) override {}
};

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The clip, made once into the cache folder.
std::string sdClip() {
    const fs::path folder = BENCH_CACHE;
    const fs::path d2v = folder / "preview-letterbox.d2v";
    if (fs::exists(d2v)) return d2v.string();
    fs::create_directories(folder);
    const fs::path m2v = folder / "preview-letterbox.m2v";
    run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=704x432:r=25 -t 60 -vf "
        "pad=720:576:8:72 -c:v mpeg2video -b:v 5M -g 12 -aspect 16:9 '" +
        m2v.string() + "'");
    run(std::string(TAVELKIN_INDEX) + " -o '" + d2v.string() + "' '" + m2v.string() +
        "' > /dev/null");
    return d2v.string();
}

// The engine without config.ini in the working folder takes the defaults and, ended
// without saving, writes nothing there.
struct Engine {
    SilentNotifier notifier;
    JobEngine engine{notifier, DGDECODE_LIBRARY};
    ~Engine() { engine.closeWithoutSaving(); }
};

void analyse(benchmark::State& state) {
    const std::string clip = sdClip();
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
    const std::string clip = sdClip();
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
    double load[3] = {0, 0, 0};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("machine load (1, 5, 15 min): %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
