// The batch's cost beside the work it must do, as ratios measured in one run:
//
// 1. growth: the mean cost per clip of clips 9,901-10,000 of a 10,000-clip batch against
//    clips 1-100 of the same batch (and against a 10-clip batch). The clips come from
//    the tests' fake frame source with tiny frames, so that the cost measured is the
//    batch's own: the script, the jobs and the job list's commits.
// 2. overhead: a 100-clip batch against the sum of the analyses of its 100 clips (open,
//    the 15 frames, geometry) through libdgdecode, in rounds that alternate the two.
//
// 3. commits: one commit of a group of 20 clips (lock, read, queue, atomic rewrite) on a
//    job list that holds 1,000, 5,000 and 10,000 clips' jobs of the example template, new
//    clips and --replace of clips already queued, against the same commit queuing the
//    clips one after the other (each looking through the whole list), in alternate rounds.
//
// 4. scale: a whole batch of CLIPS copies of the 60-second clip through libdgdecode, with
//    the example template, on an empty list (fresh) or on a list that holds every one of
//    the clips' jobs already (--replace), against the sum of the analyses of its clips
//    (analyses of blocks of 100 of its clips before and after the batch, times the
//    number of clips); with the batch's commits (how many, the longest, the longest wait
//    for one) and the process's peak memory. Run once per size: the peak is the process's.
// 5. grow: a batch of CLIPS clips on a list that holds JOBS jobs of other clips against the
//    same batch on an empty list, in alternate rounds.
//
// Usage: batch_bench [CLIPS_FOR_GROWTH [ROUNDS]]   (defaults 10000 and 3; 0 clips skips
// the growth part)
//        batch_bench commits [ROUNDS]              (default 5)
//        batch_bench scale CLIPS fresh|replace
//        batch_bench grow CLIPS JOBS [ROUNDS]      (default 3)
// The machine's load is printed before and after: the machine is shared, so only the
// ratios mean something.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "engine/ClipAnalysis.h"
#include "engine/JobEngine.h"
#include "engine/writers/JobList.h"
#include "engine/writers/JobTemplate.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using benchsupport::SilentNotifier;
using benchsupport::writeFile;

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A working folder on the same disk as the build (so that syncing costs what it costs
// there) with a two-line header and two jobs.
struct Workspace : benchsupport::Workspace {
    Workspace()
        : benchsupport::Workspace(
              BENCH_CACHE, 2,
              "// job list\r\n// $numjobs 0\r\n"
              "// $job \"first pass\"\r\nopen \"$input-AVS-filename-double-backspace$\"\r\n"
              "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");\r\n"
              "save \"$output-tmp-AVI-double-backspace$\"\r\n"
              "// $job \"second pass\"\r\nopen \"$input-AVS-filename-double-backspace$\"\r\n"
              "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");\r\n"
              "save \"$output-final-AVI-double-backspace$\"\r\n// $done\r\n") {}
};

// The moment each clip of a batch was done, from the batch's start.
std::vector<Clock::time_point> timedBatch(JobEngine& engine, const std::vector<std::string>& clips,
                                          Clock::time_point& start) {
    std::vector<Clock::time_point> done;
    done.reserve(clips.size());
    start = Clock::now();
    engine.processFiles(clips, [&](const ClipSummary&) { done.push_back(Clock::now()); });
    done.push_back(Clock::now());  // the batch's end, after its last commit
    return done;
}

void growth(int count) {
    Workspace workspace;
    SilentNotifier notifier;
    JobEngine engine(notifier, FAKE_LIBRARY_PATH);
    std::vector<std::string> clips;
    fs::create_directory("clips");
    for (int i = 0; i < count; ++i) {
        clips.push_back("clips/clip" + std::to_string(i) + ".d2v");
        writeFile(clips.back(), "size 64 48\nlast 44999\nbars * 4 4 2 2\n");
    }

    Clock::time_point start;
    const std::vector<std::string> ten(clips.begin(), clips.begin() + 10);
    const auto tenDone = timedBatch(engine, ten, start);
    const double perClipOfTen = seconds(tenDone.back() - start) / 10;
    fs::remove(workspace.jobList());

    const auto done = timedBatch(engine, clips, start);
    // Clip i (from 1) ends at done[i - 1]; the last range ends with the final commit.
    const double first = seconds(done[99] - start) / 100;
    const double last = seconds(done.back() - done[count - 101]) / 100;
    std::printf("growth: %d clips in %.1f s, %.0f KB of job list\n", count,
                seconds(done.back() - start),
                static_cast<double>(fs::file_size(workspace.jobList())) / 1024);
    std::printf("  per clip: clips 1-100 %.2f ms, clips %d-%d %.2f ms, 10-clip batch %.2f ms\n",
                first * 1e3, count - 99, count, last * 1e3, perClipOfTen * 1e3);
    std::printf("  ratio last 100 / first 100: %.3f; last 100 / 10-clip batch: %.3f\n",
                last / first, last / perClipOfTen);
    engine.close();
}

// A 60-second 720x576 MPEG-2 clip and its project, made once.
std::string prepareClip() {
    const fs::path cache(BENCH_CACHE);
    fs::create_directories(cache);
    const fs::path stream = cache / "batch-clip.m2v";
    const fs::path project = cache / "batch-clip.d2v";
    if (!fs::exists(project)) {
        run("ffmpeg -v error -y -f lavfi -i testsrc2=s=720x576:r=25 -t 60 -vf "
            "pad=720:576:0:0,drawbox=y=0:h=72:color=black:t=fill,"
            "drawbox=y=504:h=72:color=black:t=fill -c:v mpeg2video -g 12 -bf 2 -b:v 2M "
            "-f mpeg2video '" +
            stream.string() + "'");
        run(std::string(TAVELKIN_INDEX) + " -o '" + project.string() + "' '" + stream.string() +
            "' 2>/dev/null");
    }
    return project.string();
}

void overhead(int rounds) {
    const std::string project = prepareClip();
    Workspace workspace;
    SilentNotifier notifier;
    JobEngine engine(notifier, DGDECODE_LIBRARY);
    std::vector<std::string> clips;
    fs::create_directory("clips");
    for (int i = 0; i < 100; ++i) {
        clips.push_back(fs::absolute("clips/clip" + std::to_string(i) + ".d2v").string());
        fs::copy_file(project, clips.back());
    }

    // Wall time (what the user waits for, syncing included) and the process's CPU time
    // (less disturbed by other work on a shared machine).
    std::vector<double> analyses, batches, ratios, cpuRatios;
    for (int round = 0; round <= rounds; ++round) {
        auto start = Clock::now();
        std::clock_t cpu = std::clock();
        for (const std::string& clip : clips) analyseClip(engine, clip);
        const double analysis = seconds(Clock::now() - start);
        const double analysisCpu = static_cast<double>(std::clock() - cpu);
        fs::remove(workspace.jobList());
        start = Clock::now();
        cpu = std::clock();
        engine.processFiles(clips);
        const double batch = seconds(Clock::now() - start);
        const double batchCpu = static_cast<double>(std::clock() - cpu);
        if (round == 0) continue;  // warm-up
        analyses.push_back(analysis);
        batches.push_back(batch);
        ratios.push_back(batch / analysis);
        cpuRatios.push_back(batchCpu / analysisCpu);
    }
    std::printf("overhead: %d rounds, each 100 analyses then a 100-clip batch\n", rounds);
    std::printf("  median wall time: sum of analyses %.3f s, batch %.3f s\n", median(analyses),
                median(batches));
    std::printf("  ratio batch / sum of analyses, wall: median %.3f (min %.3f, max %.3f)\n",
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("  ratio batch / sum of analyses, CPU: median %.3f (min %.3f, max %.3f)\n",
                median(cpuRatios), *std::min_element(cpuRatios.begin(), cpuRatios.end()),
                *std::max_element(cpuRatios.begin(), cpuRatios.end()));
    engine.close();
}

// One commit of `group` clips' jobs on the list at `listPath`, as the batch makes it (all
// at once), or queuing them one after the other as the batch did before.
void commitGroup(const std::string& listPath, const std::vector<std::string>& paths,
                 const std::vector<std::vector<std::string>>& prepared, bool replace,
                 const std::vector<std::string>& templateLines, int32_t prelines, bool atOnce) {
    joblist::update(listPath, [&](joblist::Lines& list) {
        if (atOnce) {
            std::vector<joblist::ClipJobs> clips;
            for (std::size_t i = 0; i < paths.size(); ++i) clips.push_back({paths[i], prepared[i]});
            joblist::addClips(list, clips, replace, templateLines, prelines);
            return;
        }
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::vector<int32_t> places = joblist::queuedPlaces(list, paths[i]);
            if (!places.empty()) {
                if (replace) {
                    joblist::removeJobs(list, places, templateLines, prelines);
                } else {
                    joblist::jobNumbers(list, places);
                }
            }
            joblist::addPrepared(list, prepared[i], prelines);
        }
    });
}

void commits(int rounds) {
    const int32_t prelines = 6;
    std::ifstream in(EXAMPLE_TEMPLATE, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Workspace workspace;
    writeFile("VirtualDub.jobs.template", text);
    std::vector<std::string> templateLines;
    jobtemplate::load(prelines, templateLines);
    const auto clipPath = [&](int i) {
        return workspace.folder() + "/clips/clip" + std::to_string(i) + ".d2v";
    };
    const auto jobsOf = [&](const std::string& path) {
        return jobtemplate::jobLines(templateLines, path, 720, 304, 44999, 0.25);
    };
    const int group = 20;
    std::printf("commits: one commit of %d clips, example template, %d rounds (median ms)\n", group,
                rounds);
    std::printf("  %-8s %-8s %10s %12s %8s %10s\n", "clips", "kind", "at once", "one by one",
                "ratio", "list KB");
    for (const int size : {1000, 5000, 10000}) {
        // The list as a batch of `size` clips leaves it.
        joblist::Lines list;
        for (int i = 0; i < size; ++i) {
            const std::vector<std::string> prepared = jobsOf(clipPath(i));
            joblist::addPrepared(list, prepared, prelines);
        }
        const std::string listPath = workspace.jobList();
        for (const bool replace : {false, true}) {
            std::vector<std::string> paths;
            std::vector<std::vector<std::string>> prepared;
            for (int i = 0; i < group; ++i) {
                // Fresh clips come after the list's; replaced ones are spread through it.
                paths.push_back(clipPath(replace ? i * (size / group) : size + i));
                prepared.push_back(jobsOf(paths.back()));
            }
            std::vector<double> atOnce, oneByOne, ratios;
            for (int round = 0; round <= rounds; ++round) {
                double taken[2];
                for (const bool mode : {true, false}) {
                    joblist::write(listPath, list);
                    const auto start = Clock::now();
                    commitGroup(listPath, paths, prepared, replace, templateLines, prelines, mode);
                    taken[mode ? 0 : 1] = seconds(Clock::now() - start);
                }
                if (round == 0) continue;
                atOnce.push_back(taken[0]);
                oneByOne.push_back(taken[1]);
                ratios.push_back(taken[0] / taken[1]);
            }
            std::printf("  %-8d %-8s %10.1f %12.1f %8.3f %10.0f\n", size,
                        replace ? "replace" : "fresh", median(atOnce) * 1e3, median(oneByOne) * 1e3,
                        median(ratios), static_cast<double>(fs::file_size(listPath)) / 1024);
        }
    }
}

// `count` copies of the 60-second clip's project in clips/ of the working folder, by their
// absolute paths.
std::vector<std::string> copiesOfClip(int count) {
    const std::string project = prepareClip();
    fs::create_directory("clips");
    std::vector<std::string> clips;
    for (int i = 0; i < count; ++i) {
        clips.push_back(fs::absolute("clips/clip" + std::to_string(i) + ".d2v").string());
        fs::copy_file(project, clips.back());
    }
    return clips;
}

std::string exampleTemplate() {
    std::ifstream in(EXAMPLE_TEMPLATE, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A list holding the jobs of every clip of `paths` as a batch leaves it.
void writeListOf(const std::string& listPath, const std::vector<std::string>& paths,
                 int32_t prelines) {
    std::vector<std::string> templateLines;
    jobtemplate::load(prelines, templateLines);
    joblist::Lines list;
    for (const std::string& path : paths) {
        joblist::addPrepared(list, jobtemplate::jobLines(templateLines, path, 720, 432, 1499, 0.25),
                             prelines);
    }
    joblist::write(listPath, list);
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

// The mean wall and CPU time of one analysis, over `blocks` blocks of 100 of `clips`.
void analysisBlocks(JobEngine& engine, const std::vector<std::string>& clips, int blocks,
                    std::vector<double>& wall, std::vector<double>& cpu) {
    for (int block = 0; block < blocks; ++block) {
        const std::size_t first = (static_cast<std::size_t>(block) * 100) % clips.size();
        const auto start = Clock::now();
        const std::clock_t cpuStart = std::clock();
        for (std::size_t i = 0; i < 100; ++i)
            analyseClip(engine, clips[(first + i) % clips.size()]);
        wall.push_back(seconds(Clock::now() - start) / 100);
        cpu.push_back(static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC / 100);
    }
}

void scale(int count, bool replace) {
    const int32_t prelines = 6;
    benchsupport::Workspace workspace(BENCH_CACHE, prelines, exampleTemplate());
    const std::vector<std::string> clips = copiesOfClip(count);
    if (replace) writeListOf(workspace.jobList(), clips, prelines);
    SilentNotifier notifier;
    JobEngine engine(notifier, DGDECODE_LIBRARY);
    std::vector<double> wall, cpu;
    analysisBlocks(engine, clips, 1, wall, cpu);  // warm-up
    wall.clear();
    cpu.clear();
    analysisBlocks(engine, clips, 5, wall, cpu);
    const double peakBefore = peakMegabytes();

    BatchOptions options;
    options.replaceQueued = replace;
    BatchOutcome outcome;
    const auto start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    engine.processFiles(clips, options, outcome);
    const double batch = seconds(Clock::now() - start);
    const double batchCpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double peakAfter = peakMegabytes();
    const double listKb = static_cast<double>(fs::file_size(workspace.jobList())) / 1024;
    analysisBlocks(engine, clips, 5, wall, cpu);
    const double analyses = median(wall) * count;
    const double analysesCpu = median(cpu) * count;
    std::printf("scale: %d clips, %s, example template, %.0f KB of job list after\n", count,
                replace ? "--replace on a list of all of them" : "fresh", listKb);
    std::printf(
        "  batch %.2f s wall, %.2f s CPU; sum of analyses %.2f s wall, %.2f s CPU "
        "(%d ms per clip)\n",
        batch, batchCpu, analyses, analysesCpu, static_cast<int>(median(wall) * 1e3));
    std::printf("  ratio batch / sum of analyses: wall %.3f, CPU %.3f\n", batch / analyses,
                batchCpu / analysesCpu);
    std::printf(
        "  commits: %zu, %.2f s together (%.1f %% of the batch), longest %.0f ms, "
        "mean %.0f ms; longest wait for a commit %.2f s\n",
        outcome.commits, seconds(outcome.commitTime), 100 * seconds(outcome.commitTime) / batch,
        seconds(outcome.longestCommit) * 1e3,
        seconds(outcome.commitTime) * 1e3 / static_cast<double>(outcome.commits),
        seconds(outcome.longestCommitGap));
    std::printf("  peak memory: %.1f MB before the batch, %.1f MB after\n", peakBefore, peakAfter);
    engine.close();
}

void grow(int count, int jobs, int rounds) {
    const int32_t prelines = 6;
    benchsupport::Workspace workspace(BENCH_CACHE, prelines, exampleTemplate());
    const std::vector<std::string> clips = copiesOfClip(count);
    std::vector<std::string> others;
    for (int i = 0; i < jobs / 2; ++i)
        others.push_back(workspace.folder() + "/other/clip" + std::to_string(i) + ".d2v");
    SilentNotifier notifier;
    JobEngine engine(notifier, DGDECODE_LIBRARY);
    std::vector<double> empty, grown, ratios;
    for (int round = 0; round <= rounds; ++round) {
        double taken[2];
        for (const bool onGrown : {false, true}) {
            fs::remove(workspace.jobList());
            if (onGrown) writeListOf(workspace.jobList(), others, prelines);
            const auto start = Clock::now();
            engine.processFiles(clips);
            taken[onGrown ? 1 : 0] = seconds(Clock::now() - start);
        }
        if (round == 0) continue;
        empty.push_back(taken[0]);
        grown.push_back(taken[1]);
        ratios.push_back(taken[1] / taken[0]);
    }
    std::printf("grow: %d clips on a list of %d jobs against an empty list, %d rounds\n", count,
                jobs, rounds);
    std::printf(
        "  median batch: empty list %.2f s, grown list %.2f s; ratio median %.3f (min "
        "%.3f, max %.3f)\n",
        median(empty), median(grown), median(ratios),
        *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()));
    engine.close();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "scale" && argc == 4) || (mode == "grow" && argc >= 4)) {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        const int count = std::atoi(argv[2]);
        if (count < 100) {
            std::fprintf(stderr, "batch_bench: at least 100 clips\n");
            return 2;
        }
        try {
            std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
            if (mode == "scale") {
                scale(count, std::string(argv[3]) == "replace");
            } else {
                grow(count, std::atoi(argv[3]), argc > 4 ? std::max(1, std::atoi(argv[4])) : 3);
            }
            std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "batch_bench: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "commits") {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        try {
            std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
            commits(argc > 2 ? std::max(1, std::atoi(argv[2])) : 5);
            std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "batch_bench: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if ((count != 0 && count < 200) || rounds < 1) {
        std::fprintf(
            stderr, "usage: batch_bench [CLIPS_FOR_GROWTH (0: skip, else >= 200) [ROUNDS >= 1]]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        std::printf("load average before: %s\n", benchsupport::loadAverage().c_str());
        if (count > 0) growth(count);
        overhead(rounds);
        std::printf("load average after: %s\n", benchsupport::loadAverage().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "batch_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
