// Border detection on fifteen 720 x 576 frames, and whole batches of 1, 10 and 100 clips
// (each batch starts a new job list, which every clip reads and rewrites).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/JobEngine.h"

namespace {

namespace fs = std::filesystem;

class SilentNotifier : public Notifier {
public:
    void information(const std::string&, const std::string&) override {}
};

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A temporary working folder with config.ini, the plug-in stand-ins and a two-job
// template, removed when the benchmark ends.
class Workspace {
public:
    Workspace() {
        previous_ = fs::current_path();
        std::random_device random;
        fs::path candidate;
        do {
            candidate = fs::temp_directory_path() / ("tavelkin-bench-" + std::to_string(random()));
        } while (!fs::create_directory(candidate));
        folder_ = candidate.string();
        fs::current_path(folder_);
        writeFile("config.ini",
                  "Prelines = 4\r\nPostlines = 1\r\nInput-Aspect-Ratio = \"16:9\"\r\n"
                  "Avi-Quality = 0.250000\r\nAvi-Width = \"original\"\r\n"
                  "VirtualDub-Dir = \"" +
                      folder_ + "\"\r\n");
        writeFile("DGDecode.dll", "");
        writeFile("UnDot.dll", "");
        writeFile("VirtualDub.jobs.template",
                  "// job list\r\n// $numjobs 0\r\n//\r\n\r\n"
                  "// $job \"first pass\"\r\nopen \"$input-AVS-filename-double-backspace$\"\r\n"
                  "VirtualDub.subset.AddRange(0,100);\r\n"
                  "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");\r\n"
                  "save \"$output-tmp-AVI-double-backspace$\"\r\n"
                  "// $job \"second pass\"\r\nopen \"$input-AVS-filename-double-backspace$\"\r\n"
                  "VirtualDub.subset.AddRange(0,100);\r\n"
                  "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");\r\n"
                  "save \"$output-final-AVI-double-backspace$\"\r\n// $done\r\n");
    }
    ~Workspace() {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const std::string& folder() const { return folder_; }

private:
    fs::path previous_;
    std::string folder_;
};

void detectBorders(benchmark::State& state, const char* clip) {
    Workspace workspace;
    SilentNotifier notifier;
    JobEngine engine(notifier, BENCH_FRAME_LIBRARY);
    for (auto _ : state) {
        engine.openClip(clip);
        benchmark::DoNotOptimize(engine.detectBorders());
    }
    engine.close();
}
BENCHMARK_CAPTURE(detectBorders, no_bars, "plain.d2v")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(detectBorders, letterbox_and_pillarbox, "bars.d2v")
    ->Unit(benchmark::kMicrosecond);

#ifdef FAKE_LIBRARY_PATH
void processFiles(benchmark::State& state) {
    Workspace workspace;
    SilentNotifier notifier;
    JobEngine engine(notifier, FAKE_LIBRARY_PATH);
    std::vector<std::string> clips;
    for (int i = 0; i < state.range(0); ++i) {
        clips.push_back("clip" + std::to_string(i) + ".d2v");
        writeFile(clips.back(), "size 720 576\nlast 44999\nbars * 71 71 7 7\n");
    }
    const std::string jobList = workspace.folder() + "/VirtualDub.jobs";
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(jobList.c_str());
        state.ResumeTiming();
        engine.processFiles(clips);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    engine.close();
}
BENCHMARK(processFiles)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
