// Indexing throughput: a 20-second PAL clip at 8 Mbit/s, joined to itself five times
// (about 100 MB), as an elementary and as a program stream. The files are read from the
// page cache after the first iteration, so this measures the scanning, not the disk.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "indexer/Indexer.h"

namespace {

namespace fs = std::filesystem;

// Makes (once) the clip `name` in the cache folder: ffmpeg encodes 20 seconds, which are
// then repeated five times by plain concatenation. Empty when ffmpeg fails.
std::string clip(const std::string& name, const std::string& format) {
    const fs::path folder = BENCH_CACHE;
    const fs::path target = folder / name;
    if (fs::exists(target)) return target.string();
    fs::create_directories(folder);
    const fs::path piece = folder / ("piece-" + name);
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=20 "
        "-f lavfi -i sine=duration=20 -c:a mp2 -c:v mpeg2video -b:v 8M -maxrate 9M "
        "-bufsize 1835k -g 12 -bf 2 -f " +
        format + " '" + piece.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    {
        std::ofstream out(target.string() + ".part", std::ios::binary);
        for (int i = 0; i < 5; ++i) {
            std::ifstream in(piece, std::ios::binary);
            out << in.rdbuf();
        }
    }
    fs::rename(target.string() + ".part", target);
    fs::remove(piece);
    return target.string();
}

void index(benchmark::State& state, const std::string& path) {
    if (path.empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const int64_t size = static_cast<int64_t>(fs::file_size(path));
    for (auto _ : state) {
        const d2v::Project project = indexer::indexStream({path}, {path});
        benchmark::DoNotOptimize(project.lines.size());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_IndexProgramStream(benchmark::State& state) {
    index(state, clip("indexer-pal.vob", "vob"));
}
void BM_IndexElementaryStream(benchmark::State& state) {
    index(state, clip("indexer-pal.m2v", "mpeg2video -map 0:v"));
}

BENCHMARK(BM_IndexProgramStream)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IndexElementaryStream)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
