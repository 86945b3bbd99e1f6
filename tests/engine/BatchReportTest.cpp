// The batch driver and the clip report: whole clips through the fake frame source, what
// the batch leaves behind when a file fails, and the report's eight lines.

#include <functional>
#include <string>
#include <vector>

#include "support/EngineTestSupport.h"
#include "support/Errors.h"
#include "support/FileKinds.h"
#ifndef _WIN32
#include "support/FileSizeLimit.h"
#endif

namespace fs = std::filesystem;

namespace {

using enginetest::crlf;
using enginetest::EngineTest;
using enginetest::letterboxClip;
using enginetest::listFolder;
using enginetest::readFile;
using enginetest::writeFile;

using testsupport::errorOf;

std::string scriptOf(const std::string& folder, const std::string& clipPath,
                     const std::string& crop, const std::string& resize) {
    return crlf({"# Created with Tavelkin", "#",
                 "LoadPlugin(\"" + folder + platform::pathSeparator + "DGDecode.dll\")",
                 "LoadPlugin(\"" + folder + platform::pathSeparator + "UnDot.dll\")",
                 "mpeg2source(\"" + clipPath + "\")", "crop(" + crop + ")",
                 "LanczosResize(" + resize + ")", "Undot()"});
}

// The batch's clips copy the template VirtualDub saves; whatever a test leaves in the job
// list must run in VirtualDub as the batch reported it.
class BatchDriver : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        writeFile("VirtualDub.jobs.template", crlf(enginetest::virtualDubTemplate()));
    }
    void TearDown() override {
        enginetest::expectVirtualDubRunsTheJobs(jobList());
        EngineTest::TearDown();
    }
};

TEST_F(BatchDriver, WritesScriptsAndJobsForEveryClipInOrder) {
    const std::string first = clip("first.d2v", letterboxClip());
    const std::string second = clip("second.d2v", "size 720 576\nlast 1500\nbars * 0 0 89 89\n");
    std::vector<ClipSummary> done;
    engine->processFiles({first, second}, [&](const ClipSummary& s) { done.push_back(s); });

    EXPECT_EQ(readFile("first.avs"), scriptOf(folder, inFolder(first), "8,84,704,408", "704,288"));
    EXPECT_EQ(readFile("second.avs"),
              scriptOf(folder, inFolder(second), "90,6,540,564", "544,400"));
    // 704 x 288 at 0.25 over 45000 frames is 278437.5 KB; 544 x 400 over 1501 frames is
    // 9967.7 KB.
    std::vector<std::string> list = {"// example job list", "// $numjobs 4", "//", ""};
    for (const auto& jobs : {enginetest::virtualDubJobs(inFolder("first"), 1, 45000, "pT8EAA=="),
                             enginetest::virtualDubJobs(inFolder("second"), 3, 1501, "7yYAAA==")}) {
        list.insert(list.end(), jobs.begin(), jobs.end());
    }
    list.push_back("// $done");
    EXPECT_EQ(readFile(jobList()), crlf(list));
    const auto jobs = enginetest::expectVirtualDubRunsTheJobs(jobList());
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[3].saved, inFolder("second.FINAL.avi"));

    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].path, first);
    EXPECT_EQ(done[0].crop, (CropRect{8, 84, 704, 408}));
    EXPECT_EQ(done[0].size, (OutputSize{704, 288}));
    EXPECT_EQ(done[0].frames, 45000);
    EXPECT_EQ(done[0].kilobytes, 278437u);
    EXPECT_EQ(done[1].path, second);
    EXPECT_EQ(done[1].frames, 1501);
    EXPECT_EQ(done[1].kilobytes, 9967u);
}

TEST_F(BatchDriver, TheSamePathTwiceAddsItsJobsTwice) {
    const std::string path = clip("clip.d2v", letterboxClip());
    engine->processFiles({path, path});
    const std::string list = readFile(jobList());
    EXPECT_NE(list.find("// $numjobs 4\r\n"), std::string::npos) << list;
    EXPECT_NE(list.find("// $job \"Job 4\"\r\n// $input \"" + inFolder("clip.avs") + "\"\r\n"),
              std::string::npos)
        << list;
    EXPECT_EQ(enginetest::expectVirtualDubRunsTheJobs(jobList()).size(), 4u);
}

// The script's consumer resolves a relative clip path from the script's folder, the job
// list's from its own: a clip given relative to the working folder is named in both by its
// absolute path, "." and ".." taken by name and a link kept as it was given. The
// summaries keep the path as given.
TEST_F(BatchDriver, AClipGivenByARelativePathIsNamedByItsAbsolutePath) {
    fs::create_directories("sub/inner");
    const bool linked = testsupport::makeSymlink(inFolder("sub"), inFolder("lnk"));
    const std::string s(1, platform::pathSeparator);
    const struct {
        std::string given;
        std::string written;  // the clip's base name as the script and the jobs name it
    } cases[] = {
        {"sub/a.d2v", inFolder("sub" + s + "a")},
        {"./sub/inner/../b.d2v", inFolder("sub" + s + "b")},
        {"lnk/c.d2v", inFolder("lnk" + s + "c")},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        if (!linked && c.given.compare(0, 3, "lnk") == 0) continue;
        clip(c.given, letterboxClip());
        paths.push_back(c.given);
    }
    std::vector<std::string> done;
    engine->processFiles(paths, [&](const ClipSummary& summary) { done.push_back(summary.path); });
    EXPECT_EQ(done, paths);
    const std::string list = readFile(jobList());
    for (const auto& c : cases) {
        if (!linked && c.given.compare(0, 3, "lnk") == 0) continue;
        const std::string script = readFile(c.given.substr(0, c.given.size() - 4) + ".avs");
        EXPECT_NE(script.find("\r\nmpeg2source(\"" + c.written + ".d2v\")\r\n"), std::string::npos)
            << c.given << "\n"
            << script;
        for (const std::string& line :
             {"// $input \"" + c.written + ".avs\"", "// $output \"" + c.written + ".temp.avi\"",
              "// $output \"" + c.written + ".FINAL.avi\""}) {
            EXPECT_NE(list.find(line), std::string::npos) << c.given << ": " << line << "\n"
                                                          << list;
        }
    }
    EXPECT_EQ(enginetest::expectVirtualDubRunsTheJobs(jobList()).size(), 2 * paths.size());
}

#ifdef EXAMPLE_TEMPLATE
// The shipped template is a job list as VirtualDub writes one: it loads without a warning,
// and every clip gets its two jobs, each with its lines in VirtualDub's order, waiting.
TEST_F(BatchDriver, TheExampleTemplateGivesJobsVirtualDubRuns) {
    writeFile("VirtualDub.jobs.template", readFile(EXAMPLE_TEMPLATE));
    JobSettings s = engine->getSettings();
    s.prelines = 6;
    engine->setSettings(s);
    const std::string first = clip("first.d2v", letterboxClip());
    const std::string second = clip("second.d2v", "size 720 576\nlast 1500\n");
    BatchOutcome outcome;
    engine->processFiles({first, second}, BatchOptions{}, outcome);
    EXPECT_EQ(outcome.templateWarnings, std::vector<std::string>{});
    EXPECT_EQ(outcome.written, 2u);
    const auto jobs = enginetest::expectVirtualDubRunsTheJobs(jobList());
    ASSERT_EQ(jobs.size(), 4u);
    const std::string list = readFile(jobList());
    for (int job = 0; job < 4; ++job) {
        const std::string base = inFolder(job < 2 ? "first" : "second");
        const std::string avi = base + (job % 2 == 0 ? ".temp.avi" : ".FINAL.avi");
        EXPECT_EQ(jobs[job].name, "Job " + std::to_string(job + 1));
        EXPECT_NE(list.find("// $job \"Job " + std::to_string(job + 1) + "\"\r\n// $input \"" +
                            base + ".avs\"\r\n// $output \"" + avi +
                            "\"\r\n// $state 0\r\n// $script\r\nVirtualDub.Open(\""),
                  std::string::npos)
            << job << "\n"
            << list;
    }
}
#endif

TEST_F(BatchDriver, StopsAtTheFirstFailingClip) {
    struct Case {
        const char* name;
        std::string secondClip;  // description of the second file, empty: no such file
        std::string message;
    };
    const Case cases[] = {
        {"unreadable .d2v", "", "Could not process .d2v file! (cannot open second.d2v)"},
        {"no picture left", "size 720 576\nlast 44999\nfill * 0\n",
         "No picture found in second.d2v: the black borders of its sampled frames cover the whole "
         "frame (crop -2 x -2)!"},
        {"rows black but for a few bright pixels: only the height meets",
         "size 720 40\nlast 44999\nfill * 0\nrect * 0 0 10 40 128\n",
         "No picture found in second.d2v: the black borders of its sampled frames cover the whole "
         "frame (crop 358 x -2)!"},
        {"a frame that cannot be decoded", std::string(letterboxClip()) + "null 8436\n",
         "Frame 8436 of the clip could not be decoded! (frame 8436 cannot be decoded)"},
    };
    for (const Case& c : cases) {
        for (const char* name : {"first.avs", "second.avs", "third.avs", "second.d2v"}) {
            std::error_code ignored;
            fs::remove(name, ignored);
            fs::remove(jobList(), ignored);
        }
        const std::string first = clip("first.d2v", letterboxClip());
        const std::string third = clip("third.d2v", letterboxClip());
        if (!c.secondClip.empty()) clip("second.d2v", c.secondClip);
        EXPECT_EQ(errorOf([&] {
                      engine->processFiles({first, "second.d2v", third});
                  }),
                  c.message)
            << c.name;
        EXPECT_TRUE(fs::exists("first.avs")) << c.name;
        EXPECT_FALSE(fs::exists("second.avs")) << c.name;
        EXPECT_FALSE(fs::exists("third.avs")) << c.name;
        const std::string list = readFile(jobList());
        EXPECT_NE(list.find("// $numjobs 2\r\n"), std::string::npos) << c.name << "\n" << list;
        EXPECT_EQ(list.find("second"), std::string::npos) << c.name << "\n" << list;
    }
}

// With the batch's shared crop every clip is analysed first: a clip that fails then ends
// the batch before anything is written, or with keepGoing is reported and left out while
// the others are written, the odd one with the area the others share.
TEST_F(BatchDriver, WithTheSharedCropEveryClipIsAnalysedFirst) {
    const std::vector<std::string> clips = {
        clip("e1.d2v", letterboxClip()), "missing.d2v", clip("e2.d2v", letterboxClip()),
        clip("odd.d2v", "size 720 576\nlast 44999\nbars * 23 23 7 7\n"),
        clip("e3.d2v", letterboxClip())};
    BatchOptions options;
    options.consensusCrop = true;
    BatchOutcome outcome;
    EXPECT_EQ(errorOf([&] { engine->processFiles(clips, options, outcome); }),
              "Could not process .d2v file! (cannot open missing.d2v)");
    EXPECT_FALSE(fs::exists(jobList()));
    EXPECT_FALSE(fs::exists("e1.avs"));
    EXPECT_EQ(outcome.notProcessed.size(), 4u) << "the clips were only analysed";

    options.keepGoing = true;
    std::vector<ClipSummary> done;
    std::vector<std::string> failed;
    engine->processFiles(
        clips, options, outcome, [&](const ClipSummary& s) { done.push_back(s); },
        [&](const ClipFailure& f) { failed.push_back(f.path); });
    EXPECT_EQ(failed, std::vector<std::string>{"missing.d2v"});
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[2].path, clips[3]);
    EXPECT_TRUE(done[2].batchCrop);
    EXPECT_EQ(done[2].crop, done[0].crop);
    EXPECT_FALSE(done[0].batchCrop);
    EXPECT_TRUE(outcome.batchWarnings.empty())
        << "a clip that took the shared area says so in its line";
}

#ifndef _WIN32

using testsupport::ScopedFileSizeLimit;

// A script's data reaches the disk while the next clip is analysed. When that fails, its
// clip is reported failed, keeps its old script and never has jobs in the list, and the
// batch goes on with the next clip.
TEST_F(BatchDriver, AScriptThatFailsOnItsWayToTheDiskLeavesItsClipWithoutJobs) {
    const std::string a = clip("a.d2v", letterboxClip());
    const std::string b = clip("b.d2v", letterboxClip());
    writeFile("a.avs", "# Created with Tavelkin\r\nold\r\n");
    BatchOutcome outcome;
    std::vector<ClipFailure> reported;
    {
        // The scripts (over 200 bytes) cannot be written; the list's probe, empty, can.
        ScopedFileSizeLimit limit(64);
        BatchOptions options;
        options.keepGoing = true;
        EXPECT_NO_THROW(engine->processFiles({a, b}, options, outcome, nullptr,
                                             [&](const ClipFailure& f) { reported.push_back(f); }));
    }
    EXPECT_EQ(outcome.written, 0u);
    ASSERT_EQ(outcome.failed.size(), 2u);
    EXPECT_TRUE(outcome.notProcessed.empty());
    ASSERT_EQ(reported.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string script = i == 0 ? "a.avs" : "b.avs";
        EXPECT_EQ(reported[i].path, i == 0 ? a : b);
        EXPECT_EQ(reported[i].message.rfind("Couldn't open " + script + " for write access! (", 0),
                  0u)
            << reported[i].message;
        EXPECT_NE(reported[i].message.find("File too large"), std::string::npos)
            << reported[i].message;
    }
    EXPECT_EQ(readFile("a.avs"), "# Created with Tavelkin\r\nold\r\n");
    EXPECT_FALSE(fs::exists("b.avs"));
    EXPECT_FALSE(fs::exists(jobList())) << "no clip had jobs to commit";

    // Without the limit the same batch writes both.
    engine->processFiles({a, b}, BatchOptions{}, outcome);
    EXPECT_EQ(outcome.written, 2u);
    const std::string list = readFile(jobList());
    EXPECT_NE(list.find("// $numjobs 4\r\n"), std::string::npos) << list;
}
#endif

// The batch keeps the list in memory; the file it leaves must be the one that clip-by-clip
// rewriting gives, also where a clip's path comes close to a marker (a path that holds one
// is refused: see the job list's tests).
TEST_F(BatchDriver, OneBatchWritesTheSameListAsOneBatchPerClip) {
    fs::create_directories("odd//$done");
    std::vector<std::string> clips;
    for (const char* name : {"a.d2v", "b.d2v", "odd//$done/c.d2v", "d.d2v", "e.d2v"}) {
        clips.push_back(clip(name, letterboxClip()));
    }
    const std::string oldList =
        "// example job list\r\n// $numjobs 2\r\nold jobs\r\n// $done\r\nafter\r\n";

    writeFile(jobList(), oldList);
    for (const std::string& path : clips) engine->processFiles({path});
    const std::string clipByClip = readFile(jobList());

    writeFile(jobList(), oldList);
    engine->processFiles(clips);
    EXPECT_EQ(readFile(jobList()), clipByClip);
    EXPECT_NE(clipByClip.find("// $numjobs 12\r\n"), std::string::npos) << clipByClip;
}

TEST_F(BatchDriver, AMissingTemplateStopsTheBatchBeforeAnyClip) {
    fs::remove("VirtualDub.jobs.template");
    const std::string path = clip("clip.d2v", std::string(letterboxClip()) + "log clip.log\n");
    const auto before = listFolder(folder);
    const std::string missing = "Job-Template could not be loaded! (" +
                                (fs::current_path() / "VirtualDub.jobs.template").string() +
                                ": no such file)";
    EXPECT_EQ(errorOf([&] { engine->processFiles({path}); }), missing);
    EXPECT_EQ(errorOf([&] { engine->processFiles({}); }), missing);
    EXPECT_EQ(listFolder(folder), before) << "the clip was opened or a file written";
}

// A name that holds a marker or a placeholder would be read back as a line of another
// kind (dropping or renumbering jobs) or replaced again: every clip is checked before the
// first is touched, and the refusal names the clip and the text.
TEST_F(BatchDriver, NamesTheJobListCannotCarryAreRefusedBeforeAnyFileIsWritten) {
    const char* const texts[] = {"// $job",
                                 "// $numjobs",
                                 "// $done",
                                 "VirtualDub.subset.AddRange",
                                 "VirtualDub.video.SetCompData(",
                                 "$input-AVS-filename$",
                                 "$input-AVS-filename-double-backspace$",
                                 "$output-tmp-AVI$",
                                 "$output-tmp-AVI-double-backspace$",
                                 "$output-final-AVI$",
                                 "$output-final-AVI-double-backspace$"};
    const std::string first = clip("first.d2v", letterboxClip());
    const std::string oldList = "// $numjobs 2\r\nold jobs\r\n// $done\r\n";
    writeFile(jobList(), oldList);
    for (const std::string text : texts) {
        const std::string odd = "odd " + text + ".d2v";
        const auto before = listFolder(folder);
        EXPECT_EQ(errorOf([&] {
                      engine->processFiles({first, odd});
                  }),
                  "The clip path \"" + odd + "\" contains \"" + text +
                      "\", which the job template and the job list use as a marker or placeholder!")
            << text;
        EXPECT_EQ(listFolder(folder), before) << text;
        EXPECT_EQ(readFile(jobList()), oldList) << text;
    }
    // The quote and the line break keep their own words, and are refused as early.
    EXPECT_EQ(errorOf([&] {
                  engine->processFiles({first, "a\"b.d2v"});
              }),
              "The clip path \"a\"b.d2v\" contains a double quote or a line break, which cannot "
              "be written between the quotes of a script or job line!");
    EXPECT_FALSE(fs::exists("first.avs"));
    // Text near a marker is no marker (the folder keeps the doubled slash inside this
    // test's folder).
    fs::create_directory("near");
    for (const char* near : {"near//$done.d2v", "$job.d2v", "output-final-AVI$.d2v"}) {
        EXPECT_EQ(errorOf([&] { engine->processFiles({clip(near, letterboxClip())}); }),
                  "(nothing thrown)")
            << near;
    }
}

// Sizes no video has, and target sizes the codec data's 32 bits cannot hold, are refused
// before the clip's script is written; before this check they wrapped or came out as
// thousands of millions of lines.
TEST_F(BatchDriver, OutputSizesAVideoCannotHaveAreRefused) {
    const struct {
        const char* name;
        double aspect;
        int32_t width;
        double quality;
        std::string message;
    } cases[] = {
        {"aspect 0.0001", 0.0001, 0, 0.25,
         "The output size 704x5400000 is not a video size (each side 16 to 8192 pixels): check "
         "Avi-Width and Input-Aspect-Ratio!"},
        {"width 8 pixels", 16.0 / 9, 8, 0.25,
         "The output size 8x0 is not a video size (each side 16 to 8192 pixels): check Avi-Width "
         "and Input-Aspect-Ratio!"},
        {"height above 8192", 0.05, 0, 0.25,
         "The output size 704x10800 is not a video size (each side 16 to 8192 pixels): check "
         "Avi-Width and Input-Aspect-Ratio!"},
        {"width 2e9", 16.0 / 9, 2000000000, 0.25,
         "The output width 2000000000 is wider than a video can be (at most 8192 pixels)!"},
        {"target size beyond 32 bits", 16.0 / 9, 0, 5000.0,
         "The target size of 5568750000 KB does not fit the codec data (at most 4294967295 KB): "
         "lower Avi-Quality!"},
    };
    const std::string path = clip("clip.d2v", letterboxClip());
    for (const auto& c : cases) {
        changeSettings(c.aspect, c.width, c.quality);
        const auto before = listFolder(folder);
        EXPECT_EQ(errorOf([&] { engine->processFiles({path}); }), c.message) << c.name;
        EXPECT_EQ(listFolder(folder), before) << c.name;
    }
    // A chosen crop that leaves too little is named as the likelier cause.
    changeSettings(16.0 / 9, 0, 0.25);
    writeFile("clip.tavelkin.ini", "Crop = 0,0,8,8\r\n");
    EXPECT_EQ(errorOf([&] { engine->processFiles({path}); }),
              "The output size 0x0 is not a video size (each side 16 to 8192 pixels): check the "
              "clip's chosen crop 0,0,8,8, Avi-Width and Input-Aspect-Ratio!");
    fs::remove("clip.tavelkin.ini");
    // Below one kilobyte the job writer could not patch the codec data: refused in its
    // words, but before the script.
    changeSettings(16.0 / 9, 0, 0.01);
    const std::string oneFrame = clip("one.d2v", "size 720 576\nlast 0\nbars * 71 71 7 7\n");
    EXPECT_EQ(errorOf([&] { engine->processFiles({oneFrame}); }),
              "Couldn't calculate AVI-filesize!");
    EXPECT_FALSE(fs::exists("one.avs"));
    // The largest size that fits is written.
    changeSettings(16.0 / 9, 8192, 0.25);
    EXPECT_EQ(errorOf([&] { engine->processFiles({path}); }), "(nothing thrown)");
}

using ClipReport = EngineTest;

TEST_F(ClipReport, GivesTheEightLinesOfFigures) {
    struct Case {
        const char* name;
        std::string description;
        double aspect;
        int32_t aviWidth;
        double quality;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"letterbox at 0.2",
         letterboxClip(),
         16.0 / 9,
         0,
         0.2,
         {"Input resolution:\t720 x 576 (original)", "Input resolution:\t704 x 408 (cropped)",
          "Output resolution:\t704 x 288 (cropped and resized)", "Aspect ratio error:\t0.390626%",
          "Number of frames:\t45000", "Bits/(pixel*frame):\t0.200000",
          "Output filesize:\t0.212431 GB", "(222750 KB)"}},
        {"width 640",
         letterboxClip(),
         16.0 / 9,
         640,
         0.1,
         {"Input resolution:\t720 x 576 (original)", "Input resolution:\t704 x 424 (cropped)",
          "Output resolution:\t640 x 272 (cropped and resized)", "Aspect ratio error:\t0.359294%",
          "Number of frames:\t45000", "Bits/(pixel*frame):\t0.100000",
          "Output filesize:\t0.091195 GB", "(95625 KB)"}},
        {"4:3 without bars, one frame",
         "size 720 576\nlast 0\n",
         4.0 / 3,
         0,
         0.25,
         {"Input resolution:\t720 x 576 (original)", "Input resolution:\t720 x 564 (cropped)",
          "Output resolution:\t720 x 528 (cropped and resized)", "Aspect ratio error:\t-0.142049%",
          "Number of frames:\t1", "Bits/(pixel*frame):\t0.250000", "Output filesize:\t0.000010 GB",
          "(11 KB)"}},
        {"output height 0: the error is not finite",
         letterboxClip(),
         16.0 / 9,
         16,
         0.25,
         {"Input resolution:\t720 x 576 (original)", "Input resolution:\t704 x 432 (cropped)",
          "Output resolution:\t16 x 0 (cropped and resized)", "Aspect ratio error:\t-inf%",
          "Number of frames:\t45000", "Bits/(pixel*frame):\t0.250000",
          "Output filesize:\t0.000000 GB", "(0 KB)"}},
    };
    for (const Case& c : cases) {
        changeSettings(c.aspect, c.aviWidth, c.quality);
        const std::string path = clip("clip.d2v", c.description);
        const auto before = listFolder(folder);
        EXPECT_EQ(engine->clipReport(path), c.lines) << c.name;
        EXPECT_EQ(listFolder(folder), before) << c.name << ": the report wrote a file";
    }
    EXPECT_EQ(errorOf([&] { engine->clipReport("missing.d2v"); }),
              "Could not process .d2v file! (cannot open missing.d2v)");
}

}  // namespace
