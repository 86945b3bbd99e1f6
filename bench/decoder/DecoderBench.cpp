// What border detection costs per clip through libdgdecode (open, the 15 sampled frames,
// close) for a 1-minute and a 60-minute clip, which should be about equal; and what one
// randomly chosen frame costs against the lower bound of any frame-accurate reader:
// decoding the pictures from its GOP start up to it.
//
// The clips (PAL MPEG-2 elementary streams with closed 12-picture GOPs; the long one is
// 60 stream copies of the short one) are made on the first run and kept in BENCH_CACHE.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "decoder/D2vProject.h"
#include "dgdecode.h"

namespace fs = std::filesystem;

namespace {

struct Library {
    OpenMPEG2SourceFunction open = nullptr;
    GetRGBFrameFunction rgb = nullptr;
    CloseVideoFunction close = nullptr;
} lib;

fs::path cache() {
    return fs::path(BENCH_CACHE);
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Makes the two clips and their projects unless they are there from an earlier run.
void prepareClips() {
    fs::create_directories(cache());
    const fs::path shortClip = cache() / "clip-1min.m2v", longClip = cache() / "clip-60min.m2v";
    if (!fs::exists(cache() / "clip-1min.d2v")) {
        run("ffmpeg -v error -y -f lavfi -i testsrc2=s=720x576:r=25 -t 60 -c:v mpeg2video "
            "-g 12 -bf 2 -b:v 2M -flags +cgop -sc_threshold 1000000000 -f mpeg2video '" +
            shortClip.string() + "'");
        run(std::string(TAVELKIN_INDEX) + " -o '" + (cache() / "clip-1min.d2v").string() + "' '" +
            shortClip.string() + "' 2>/dev/null");
    }
    if (!fs::exists(cache() / "clip-60min.d2v")) {
        const fs::path list = cache() / "copies.txt";
        {
            std::ofstream out(list);
            for (int i = 0; i < 60; ++i) out << "file '" << shortClip.string() << "'\n";
        }
        run("ffmpeg -v error -y -f concat -safe 0 -i '" + list.string() +
            "' -c copy -f mpeg2video '" + longClip.string() + "'");
        run(std::string(TAVELKIN_INDEX) + " -o '" + (cache() / "clip-60min.d2v").string() + "' '" +
            longClip.string() + "' 2>/dev/null");
    }
}

// Border detection's pattern: open, frames (N/16)*i for i = 1..15, close.
void analyse(benchmark::State& state, const char* name) {
    const std::string path = (cache() / name).string();
    int frames = 0;
    for (auto _ : state) {
        const ClipRecord* clip = lib.open(path.c_str());
        if (!clip) {
            state.SkipWithError("cannot open the clip");
            return;
        }
        frames = clip->lastFrame + 1;
        const int step = clip->lastFrame / 16;
        for (int i = 1; i <= 15; ++i) {
            const unsigned char* rgb = lib.rgb(step * i);
            if (!rgb) {
                state.SkipWithError("frame missing");
                return;
            }
            benchmark::DoNotOptimize(rgb[0]);
        }
        lib.close();
    }
    state.counters["frames"] = frames;
}
void BM_AnalyseClip1Min(benchmark::State& state) {
    analyse(state, "clip-1min.d2v");
}
void BM_AnalyseClip60Min(benchmark::State& state) {
    analyse(state, "clip-60min.d2v");
}
BENCHMARK(BM_AnalyseClip1Min)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AnalyseClip60Min)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// Frames far apart, so that every fetch seeks: the random-access cost of one frame.
std::vector<int> randomFrames(int count, int lastFrame) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, lastFrame);
    std::vector<int> frames;
    for (int i = 0; i < count; ++i) frames.push_back(pick(random));
    return frames;
}

void BM_FetchRandomFrame(benchmark::State& state) {
    const std::string path = (cache() / "clip-1min.d2v").string();
    const ClipRecord* clip = lib.open(path.c_str());
    if (!clip) {
        state.SkipWithError("cannot open the clip");
        return;
    }
    const std::vector<int> frames = randomFrames(64, clip->lastFrame);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lib.rgb(frames[i++ % frames.size()]));
    }
    lib.close();
}
BENCHMARK(BM_FetchRandomFrame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same frames in order: the cost when the decoder just goes on.
void BM_FetchNextFrame(benchmark::State& state) {
    const std::string path = (cache() / "clip-1min.d2v").string();
    const ClipRecord* clip = lib.open(path.c_str());
    if (!clip) {
        state.SkipWithError("cannot open the clip");
        return;
    }
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lib.rgb(frame));
        frame = frame == clip->lastFrame ? 0 : frame + 1;
    }
    lib.close();
}
BENCHMARK(BM_FetchNextFrame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The lower bound for the same random frames: libavcodec alone decoding the GOP's bytes
// (held in memory) from its start until the frame comes out, without colour conversion.
void BM_DecodeFromGopStart(benchmark::State& state) {
    const fs::path d2vPath = cache() / "clip-1min.d2v";
    std::ifstream in(d2vPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const d2v::Project project = d2v::parseProject(text.str());
    std::ifstream esFile(d2v::resolveSourcePath(project.files[0], d2vPath.string()),
                         std::ios::binary);
    const std::string es((std::istreambuf_iterator<char>(esFile)),
                         std::istreambuf_iterator<char>());
    // Closed GOPs without pulldown: frame f is output number f - first of its line's GOP.
    std::vector<int> lineFirstFrame;
    int total = 0;
    for (const auto& line : project.lines) {
        lineFirstFrame.push_back(total);
        total += static_cast<int>(line.flags.size());
    }
    const std::vector<int> frames = randomFrames(64, total - 1);

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t i = 0;
    for (auto _ : state) {
        const int target = frames[i++ % frames.size()];
        size_t line = 0;
        while (line + 1 < lineFirstFrame.size() && lineFirstFrame[line + 1] <= target) ++line;
        const size_t begin = project.lines[line].position;
        const size_t end =
            line + 1 < project.lines.size() ? project.lines[line + 1].position : es.size();
        avcodec_flush_buffers(context);
        int wanted = target - lineFirstFrame[line] + 1, outputs = 0;
        const uint8_t* data = reinterpret_cast<const uint8_t*>(es.data()) + begin;
        size_t left = end - begin;
        bool flushed = false;
        while (outputs < wanted) {
            uint8_t* out = nullptr;
            int outSize = 0;
            if (left > 0) {
                const int used =
                    av_parser_parse2(parser, context, &out, &outSize, data, static_cast<int>(left),
                                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                data += used;
                left -= static_cast<size_t>(used);
            } else if (!flushed) {
                av_parser_parse2(parser, context, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE,
                                 AV_NOPTS_VALUE, 0);
            }
            if (outSize > 0) {
                packet->data = out;
                packet->size = outSize;
                avcodec_send_packet(context, packet);
            } else if (left == 0) {
                if (flushed) break;
                avcodec_send_packet(context, nullptr);
                flushed = true;
            }
            while (avcodec_receive_frame(context, frame) == 0) ++outputs;
        }
        benchmark::DoNotOptimize(outputs);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    av_parser_close(parser);
    avcodec_free_context(&context);
}
BENCHMARK(BM_DecodeFromGopStart)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    void* handle = dlopen(DGDECODE_LIBRARY, RTLD_NOW);
    if (!handle) {
        std::fprintf(stderr, "cannot load %s\n", DGDECODE_LIBRARY);
        return 1;
    }
    lib.open = reinterpret_cast<OpenMPEG2SourceFunction>(dlsym(handle, "openMPEG2Source"));
    lib.rgb = reinterpret_cast<GetRGBFrameFunction>(dlsym(handle, "getRGBFrame"));
    lib.close = reinterpret_cast<CloseVideoFunction>(dlsym(handle, "closeVideo"));
    try {
        prepareClips();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
