#pragma once
// Shared by the engine's analysis tests: a fresh working folder per test holding the
// files the engine looks for there (config.ini, the job template, stand-ins for the two
// plug-ins), synthetic clips for the fake frame source, and an engine bound to it.
//
// Test programs define FAKE_DGDECODE (the fake frame source library) in their build.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/JobEngine.h"
#include "platform/Paths.h"
#include "support/Printers.h"
#include "support/ProgramFiles.h"
#include "support/RecordingNotifier.h"
#include "support/TempFolder.h"
#include "support/VirtualDubJobs.h"

namespace enginetest {

namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::RecordingNotifier;
using testsupport::writeFile;

// Joins lines with CR LF after each, as every file the engine writes has them.
inline std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

using testsupport::listFolder;

// The template of the job list example: a 4-line header with the count, two jobs, done.
inline std::vector<std::string> exampleTemplate() {
    return {"// example job list",
            "// $numjobs 0",
            "//",
            "",
            "// $job \"first pass\"",
            "open \"$input-AVS-filename-double-backspace$\"",
            "VirtualDub.subset.AddRange(0,100);",
            "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");",
            "save \"$output-tmp-AVI-double-backspace$\"",
            "// $job \"second pass\"",
            "open \"$input-AVS-filename-double-backspace$\"",
            "VirtualDub.subset.AddRange(0,100);",
            "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");",
            "save \"$output-final-AVI-double-backspace$\"",
            "// $done"};
}

// The example template in the form VirtualDub itself saves a job list: the same 4-line
// header, and each job with its input, output and state lines and its script between
// "// $script" and "// $endjob".
inline std::vector<std::string> virtualDubTemplate() {
    std::vector<std::string> lines = {"// example job list", "// $numjobs 0", "//", ""};
    for (const char* pass : {"tmp", "final"}) {
        const std::string placeholder = std::string("$output-") + pass + "-AVI";
        lines.insert(
            lines.end(),
            {std::string("// $job \"") + pass + " pass\"", "// $input \"$input-AVS-filename$\"",
             "// $output \"" + placeholder + "$\"", "// $state 0", "// $script",
             "VirtualDub.Open(\"$input-AVS-filename-double-backspace$\",0,0);",
             "VirtualDub.subset.AddRange(0,100);", "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");",
             "VirtualDub.SaveAVI(\"" + placeholder + "-double-backspace$\");", "// $endjob"});
    }
    lines.push_back("// $done");
    return lines;
}

// The text with every backslash doubled, as a script string needs it.
inline std::string doubled(const std::string& text) {
    std::string result;
    for (char c : text) {
        result += c;
        if (c == '\\') result += c;
    }
    return result;
}

// The two jobs virtualDubTemplate() gives the clip whose files are named `base` (the path
// without its extension), numbered from `first`, with `frames` and `codecData`.
inline std::vector<std::string> virtualDubJobs(const std::string& base, int first, int frames,
                                               const std::string& codecData) {
    std::vector<std::string> lines;
    for (int pass = 0; pass < 2; ++pass) {
        const std::string avi = base + (pass == 0 ? ".temp.avi" : ".FINAL.avi");
        lines.insert(lines.end(),
                     {"// $job \"Job " + std::to_string(first + pass) + "\"",
                      "// $input \"" + base + ".avs\"", "// $output \"" + avi + "\"", "// $state 0",
                      "// $script", "VirtualDub.Open(\"" + doubled(base + ".avs") + "\",0,0);",
                      "VirtualDub.subset.AddRange(0," + std::to_string(frames) + ");",
                      "VirtualDub.video.SetCompData(4,\"" + codecData + "\");",
                      "VirtualDub.SaveAVI(\"" + doubled(avi) + "\");", "// $endjob"});
    }
    return lines;
}

// Loads the job list at `listPath` as VirtualDub would and checks that what it would run
// is what the batch reported: the list loads, no two jobs share an id, every job waits to
// run, and every job whose script is on the disk opens that script by an absolute path,
// covers every frame of the clip the script opens (its description's last frame + 1) and
// saves beside it, the clip's two passes in pairs. Returns the jobs whose scripts are on
// the disk, in list order (for the tests' own counts).
inline std::vector<testsupport::VirtualDubJob> expectVirtualDubRunsTheJobs(
    const std::string& listPath) {
    std::vector<testsupport::VirtualDubJob> checked;
    if (!fs::is_regular_file(listPath)) return checked;
    const testsupport::VirtualDubQueue queue = testsupport::loadVirtualDubJobs(readFile(listPath));
    EXPECT_EQ(queue.failure, "") << listPath;
    std::set<std::string> ids;
    std::map<std::string, int> passes;  // per script: temp passes minus final passes
    for (const testsupport::VirtualDubJob& job : queue.jobs) {
        EXPECT_EQ(job.state, 0) << job.name;
        if (!job.id.empty()) {
            EXPECT_TRUE(ids.insert(job.id).second) << job.name << " " << job.id;
        }
        if (job.opened.empty() || !fs::is_regular_file(job.opened)) continue;
        checked.push_back(job);
        EXPECT_TRUE(fs::path(job.opened).is_absolute()) << job.name << ": " << job.opened;
        const std::string script = readFile(job.opened);
        const std::string call = "\r\nmpeg2source(\"";
        const auto at = script.find(call);
        EXPECT_NE(at, std::string::npos) << job.opened;
        if (at == std::string::npos) continue;
        const std::string clipPath =
            script.substr(at + call.size(), script.find('"', at + call.size()) - at - call.size());
        EXPECT_TRUE(fs::path(clipPath).is_absolute()) << job.opened << ": " << clipPath;
        const std::string clip = readFile(clipPath);
        const auto last = clip.find("last ");
        EXPECT_NE(last, std::string::npos) << clipPath;
        if (last == std::string::npos) continue;
        const long long frames = std::atoll(clip.c_str() + last + 5) + 1;
        EXPECT_TRUE(job.hasRange) << job.name;
        EXPECT_EQ(job.rangeStart, 0) << job.name;
        EXPECT_EQ(job.rangeCount, frames) << job.name << ": " << clipPath;
        const std::string base = job.opened.substr(0, job.opened.size() - 4);
        if (job.saved == base + ".temp.avi") {
            ++passes[job.opened];
        } else {
            EXPECT_EQ(job.saved, base + ".FINAL.avi") << job.name;
            --passes[job.opened];
        }
    }
    for (const auto& [script, balance] : passes) {
        EXPECT_EQ(balance, 0) << script << ": a pass without its other";
    }
    return checked;
}

// Each test runs in its own temporary working folder with an engine whose settings are
// the test's defaults: prelines 4, postlines 1, 16/9, quality 0.25, original width, the
// job list in the working folder.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        folder = testsupport::makeTemporaryFolder().string();
        fs::current_path(folder);
        writeFile("config.ini", testsupport::configText(folder, 4));
        writeFile("DGDecode.dll", "");
        writeFile("UnDot.dll", "");
        writeFile("VirtualDub.jobs.template", crlf(exampleTemplate()));
        engine = std::make_unique<JobEngine>(notifier, FAKE_DGDECODE);
        JobSettings s = engine->getSettings();
        s.jobListPath = inFolder("VirtualDub.jobs");
        s.prelines = 4;
        s.aviQuality = 0.25;
        s.inputAspectRatio = 16.0 / 9.0;
        s.aviWidth = 0;
        engine->setSettings(s);
    }

    void TearDown() override {
        if (engine) {
            try {
                engine->close();
            } catch (...) {
            }
            engine.reset();
        }
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Writes a clip description for the fake frame source and returns its path.
    std::string clip(const std::string& name, const std::string& description) {
        writeFile(name, description);
        return name;
    }

    void changeSettings(double aspect, int32_t width, double quality = 0.25) {
        JobSettings s = engine->getSettings();
        s.inputAspectRatio = aspect;
        s.aviWidth = width;
        s.aviQuality = quality;
        engine->setSettings(s);
    }

    std::string jobList() const { return inFolder("VirtualDub.jobs"); }
    // `name` in the working folder, joined with the OS's separator as the engine joins.
    std::string inFolder(const std::string& name) const {
        return folder + platform::pathSeparator + name;
    }

    std::string folder;
    RecordingNotifier notifier;
    std::unique_ptr<JobEngine> engine;

private:
    fs::path previous_;
};

// A 720 x 576 clip of 45000 frames with letterbox bars of 71 lines and pillarbox bars of
// 7 columns in every frame: the detected crop is 8, 72, 704, 432.
inline const char* letterboxClip() {
    return "size 720 576\nlast 44999\nbars * 71 71 7 7\n";
}

// The text of a .d2v project as the indexer writes it, up to the end of its data, with
// `aspectLine` as its Aspect_Ratio line (any text; empty leaves the line out) and one data
// line (by default of progressive pictures), for tests of what the engine reads from a clip's
// header. The fake frame source skips it and reads the description that follows it.
inline std::string projectHeader(const std::string& aspectLine,
                                 const std::string& dataLine = "d00 5 0 0 0 0 0 d2 f2 f2 ff") {
    return "DGIndexProjectFile16\n1\nclip.m2v\n\nStream_Type=0\nMPEG_Type=2\n"
           "iDCT_Algorithm=6\nYUVRGB_Scale=1\nLuminance_Filter=0,0\nClipping=0,0,0,0\n" +
           (aspectLine.empty() ? std::string() : aspectLine + "\n") +
           "Picture_Size=720x576\nField_Operation=0\nFrame_Rate=25000 (25/1)\n"
           "Location=0,0,0,230\n\n" +
           dataLine + "\n";
}

}  // namespace enginetest
