// The job template, the codec data inside it, the target size and the job list: exact
// bytes of the written list, every refusal with its message, and the list left exactly
// as it was whenever a clip's jobs cannot be written.

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/dlgFunctions.h"
#include "engine_support/EngineTestSupport.h"
#include "support/Errors.h"

namespace fs = std::filesystem;

namespace {

using enginetest::crlf;
using enginetest::EngineTest;
using enginetest::exampleTemplate;
using enginetest::listFolder;
using enginetest::readFile;
using enginetest::writeFile;

using dlgFunctions = EngineTest;

using testsupport::errorOf;

// The bar follows every line instead of standing between lines, so no lines (\"\") and one empty
// line (\"|\") stay distinct.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "|";
    return text;
}

// The leading :: is needed in this file: inside the unnamed namespace the plain name dlgFunctions
// is the alias of the test fixture and hides the global one that holds the constants.
TEST_F(dlgFunctions, ConstantsKeepTheirTexts) {
    EXPECT_EQ(::dlgFunctions::templateFileName, "VirtualDub.jobs.template");
    EXPECT_EQ(::dlgFunctions::decodedFileName, platform::decodedFilePath());
    EXPECT_EQ(::dlgFunctions::compDataMarker, "VirtualDub.video.SetCompData(");
    EXPECT_EQ(::dlgFunctions::jobMarker, "// $job");
    EXPECT_EQ(::dlgFunctions::numJobsMarker, "// $numjobs");
    EXPECT_EQ(::dlgFunctions::addRangeMarker, "VirtualDub.subset.AddRange");
    EXPECT_EQ(::dlgFunctions::doneMarker, "// $done");
}

// One engine loads all the files in turn, so each case also shows that a load replaces the lines
// of the one before. In the last case only the line with the SetCompData marker is checked as
// codec data; the quoted text in the line above it is kept as it is.
TEST_F(dlgFunctions, LoadsTheTemplateLines) {
    const struct {
        const char* name;
        std::string file;
        std::string lines;
    } cases[] = {
        {"CR LF", "a\r\nb\r\n", "a|b|"},
        {"LF, empty lines kept", "a\n\nb\n", "a||b|"},
        {"last line without terminator", "a\nb", "a|b|"},
        {"empty file", "", ""},
        {"codec data that holds the dummy once",
         "x(\"AQIDBNIClkkFBgcI\")\nVirtualDub.video.SetCompData(4,\"0gKWSQ==\");\n",
         "x(\"AQIDBNIClkkFBgcI\")|VirtualDub.video.SetCompData(4,\"0gKWSQ==\");|"},
    };
    for (const auto& c : cases) {
        writeFile("VirtualDub.jobs.template", c.file);
        engine->loadJobTemplate();
        EXPECT_EQ(joined(engine->getTemplateLines()), c.lines) << c.name;
    }
}

// The checks run in a fixed order: both quotes, then a length divisible by four, then the
// characters, then the dummy. That is why the texts with a blank or a line break are eight
// characters long, since a shorter one would be refused for its length first. An empty text passes
// the length check and fails only because it holds no dummy. A dummy at offset 2 is reported as
// not found.
TEST_F(dlgFunctions, RefusesAFaultyTemplate) {
    const std::string marker = "VirtualDub.video.SetCompData(";
    const struct {
        const char* name;
        std::string line;
        const char* message;
    } cases[] = {
        {"no quote", marker + "4,0gKWSQ==);", "Couldn't find start of encoded String!"},
        {"one quote", marker + "4,\"0gKWSQ==);", "Couldn't find end of encoded String!"},
        {"seven characters", marker + "4,\"0gKWSQ=\");",
         "Encoded Mime-string doesn't have the correct length!"},
        {"empty text", marker + "0,\"\");", "Dummy-filesize was not found in encoded Mime-String!"},
        {"a blank inside", marker + "4,\"0gKW SQ=\");", "Couldn't validate input as Ascii!"},
        {"a line break inside", marker + "4,\"0gKW\rSQ=\");", "Couldn't validate input as Ascii!"},
        {"dummy at offset 2", marker + "12,\"AQLSApZJBQYHCAkK\");",
         "Dummy-filesize was not found in encoded Mime-String!"},
        {"dummy twice", marker + "8,\"0gKWSdIClkk=\");",
         "Dummy-filesize was found multiple times in encoded Mime-String!"},
    };
    for (const auto& c : cases) {
        // The faulty line stands between a count line and a done line, so a complete read gives
        // exactly three lines. A lone CR inside the text does not split it.
        writeFile("VirtualDub.jobs.template", "// $numjobs 0\n" + c.line + "\n// $done\n");
        EXPECT_EQ(errorOf([&] { engine->loadJobTemplate(); }), c.message) << c.name;
        // The lines are stored before they are checked: after a refusal the faulty template is
        // still there in full, so a caller has to heed the exception and not the presence of
        // lines.
        EXPECT_EQ(engine->getTemplateLines().size(), 3u) << c.name;
        EXPECT_EQ(errorOf([&] { engine->checkCodecData(c.line); }), c.message) << c.name;
    }
    // A file that cannot be opened is different from a faulty one: the lines of the previous load
    // are dropped, and none remain.
    fs::remove("VirtualDub.jobs.template");
    EXPECT_EQ(errorOf([&] { engine->loadJobTemplate(); }), "Job-Template could not be loaded!");
    EXPECT_TRUE(engine->getTemplateLines().empty());
}

TEST_F(dlgFunctions, ReplacesOnlyTheFirstOccurrenceOfAPlaceholder) {
    std::string line = "a $output-final-AVI$ b $output-final-AVI$";
    EXPECT_TRUE(engine->replacePlaceholder("$output-final-AVI$", "C:\\x.avi", line));
    EXPECT_EQ(line, "a C:\\x.avi b $output-final-AVI$");
    // A placeholder that does not occur is no error: the result is false and the line keeps its
    // text.
    EXPECT_FALSE(engine->replacePlaceholder("$input-AVS-filename$", "y", line));
    EXPECT_EQ(line, "a C:\\x.avi b $output-final-AVI$");
}

TEST_F(dlgFunctions, ComputesTheTargetSizeInKilobytes) {
    // The size is width x height x quality x (last frame + 1) / 8 / 1024, quality being bits per
    // pixel and frame. The last frame is a zero-based index, hence the + 1: 640 x 352 x 0.25 x
    // 45000 / 8192 = 309375. The 1 x 1 cases use 8192 frames, which cancels the divisor, so the
    // quality itself is the number of kilobytes that gets converted.
    const struct {
        int32_t width, height;
        double quality;
        int32_t lastFrame;
        uint32_t kilobytes;
    } cases[] = {
        {640, 352, 0.25, 44999, 309375u},
        {512, 384, 0.25, 1500, 9006u},
        {704, 288, 0.2, 44999, 222750u},
        {640, 352, 0.0, 44999, 0u},
        // 2^32 + 5 kilobytes keep their low 32 bits.
        {1, 1, 4294967301.0, 8191, 5u},
        // -1 truncated to 64 bits has all low bits set.
        {1, 1, -1.0, 8191, 0xFFFFFFFFu},
        // Beyond the 64-bit range nothing is left: the size cannot be computed.
        {1, 1, 1e30, 8191, 0u},
    };
    for (const auto& c : cases) {
        changeSettings(16.0 / 9, 0, c.quality);
        engine->openClip(
            clip("clip.d2v", "size 16 16\nlast " + std::to_string(c.lastFrame) + "\n"));
        EXPECT_EQ(engine->targetFileSize(c.width, c.height), c.kilobytes)
            << c.width << " x " << c.height << " quality " << c.quality << " last " << c.lastFrame;
    }
}

TEST_F(dlgFunctions, PatchesTheDummyWithTheTargetSize) {
    engine->openClip(clip("clip.d2v", "size 16 16\nlast 44999\n"));
    // Only the first quoted text of the line is patched, even when the marker comes after it; the
    // second quoted text in the same line keeps its dummy. The new size takes exactly the dummy's
    // place, so the encoded text keeps its length and the byte count written before it stays
    // right.
    const struct {
        std::string line, patched;
    } cases[] = {
        {"VirtualDub.video.SetCompData(4,\"0gKWSQ==\");",
         "VirtualDub.video.SetCompData(4,\"f7gEAA==\");"},
        {"x \"AQIDBNIClkkFBgcI\" \"0gKWSQ==\" VirtualDub.video.SetCompData(",
         "x \"AQIDBH+4BAAFBgcI\" \"0gKWSQ==\" VirtualDub.video.SetCompData("},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        engine->patchCodecData(line, 640, 352);
        EXPECT_EQ(line, c.patched) << c.line;
    }
    // Quality 0 makes the size 0, which patching takes as a size that could not be computed. It
    // must refuse before it touches the line.
    changeSettings(16.0 / 9, 0, 0.0);
    std::string line = cases[0].line;
    EXPECT_EQ(errorOf([&] { engine->patchCodecData(line, 640, 352); }),
              "Couldn't calculate AVI-filesize!");
    EXPECT_EQ(line, cases[0].line);
}

TEST_F(dlgFunctions, DecodesMimeTextIntoTheFile) {
    // The file lives in the home folder; the test replaces and removes it only under the
    // stand-in home that its registration sets.
    const char* home = std::getenv("HOME");
    if (!home || std::string(home) != TEST_HOME) GTEST_SKIP() << "HOME is not " << TEST_HOME;
    const std::string target = ::dlgFunctions::decodedFileName;
    std::error_code ignored;
    // The error_code form does not throw, so a run that finds nothing to remove goes on.
    fs::remove_all(target, ignored);

    engine->decodeMimeToFile("");
    EXPECT_FALSE(fs::exists(target)) << "an empty text creates no file";
    // Five characters fail on length. The text below has eight, so it passes that check and is
    // refused for its line break. Both are refused before the output is opened, which is why no
    // file exists afterwards.
    EXPECT_EQ(errorOf([&] { engine->decodeMimeToFile("QUJDR"); }),
              "Incorrect length of Mime-String!");
    EXPECT_EQ(errorOf([&] { engine->decodeMimeToFile("QUJD\nA=="); }),
              "Couldn't validate input as Ascii!");
    EXPECT_FALSE(fs::exists(target));

    engine->decodeMimeToFile("QUJDRA==");
    EXPECT_EQ(readFile(target), "ABCD");
    // The second text is shorter than the first, so any bytes left over from \"ABCD\" would show.
    engine->decodeMimeToFile("YQ==");
    EXPECT_EQ(readFile(target), "a") << "an earlier file is replaced";

    fs::remove(target);
    // A folder under the file's name makes opening it for output fail whatever rights the user
    // has, which a write-protected file would not do for root.
    fs::create_directory(target);
    EXPECT_EQ(errorOf([&] { engine->decodeMimeToFile("YQ=="); }),
              "File could not be loaded for output!");
    fs::remove_all(target, ignored);
}

TEST_F(dlgFunctions, RaisesTheJobCount) {
    // The number is read as far as it goes: blanks are skipped, a sign is taken, and reading stops
    // at the first character that is not a digit. No digits count as 0. The whole line is then
    // written anew, so text before or after the marker is lost. A count beyond int32 is held at
    // 2147483647, and adding 2 wraps it to -2147483647.
    const struct {
        const char* name;
        std::vector<std::string> lines;
        int32_t oldCount;
        std::string after;
    } cases[] = {
        {"no lines", {}, 0, ""},
        {"plain count", {"x", "// $numjobs 4"}, 4, "x|// $numjobs 6|"},
        {"digits then letters", {"// $numjobs 7abc"}, 7, "// $numjobs 9|"},
        {"no digits", {"// $numjobs"}, 0, "// $numjobs 2|"},
        {"sign and blanks", {"// $numjobs   -3"}, -3, "// $numjobs -1|"},
        {"text around the marker", {"  // $numjobs 5 // x"}, 5, "// $numjobs 7|"},
        {"first count line only",
         {"// $numjobs 1", "// $numjobs 8"},
         1,
         "// $numjobs 3|// $numjobs 8|"},
        {"beyond int32", {"// $numjobs 99999999999"}, 2147483647, "// $numjobs -2147483647|"},
    };
    for (const auto& c : cases) {
        // The count line is changed in place, so each case works on a copy of its lines.
        std::vector<std::string> lines = c.lines;
        EXPECT_EQ(engine->updateJobCount(lines, 2), c.oldCount) << c.name;
        EXPECT_EQ(joined(lines), c.after) << c.name;
    }
    // No lines at all give 0, as the first case shows, but a list that has lines and no count line
    // is refused: there is no number to continue from.
    std::vector<std::string> lines = {"// $job \"Job 1\""};
    EXPECT_EQ(errorOf([&] { engine->updateJobCount(lines, 2); }),
              "Couldn't find string // $numjobs in VirtualDub.Jobs!");
}

// The two clips of the job list example, one after the other.
TEST_F(dlgFunctions, WritesTheJobsOfTwoClips) {
    engine->loadJobTemplate();
    engine->openClip(clip("clip1.d2v", "size 720 576\nlast 44999\n"));
    // The path passed here only supplies the names written into the jobs; the frame range and the
    // size come from the clip opened just before. The two need not be the same file.
    engine->writeJobs("D:\\Video\\Clip 1.d2v", 640, 352);
    const std::vector<std::string> firstClip = {"// example job list",
                                                "// $numjobs 2",
                                                "//",
                                                "",
                                                "// $job \"Job 1\"",
                                                "open \"D:\\\\Video\\\\Clip 1.avs\"",
                                                "VirtualDub.subset.AddRange(0,44999);",
                                                "VirtualDub.video.SetCompData(4,\"f7gEAA==\");",
                                                "save \"D:\\\\Video\\\\Clip 1.temp.avi\"",
                                                "// $job \"Job 2\"",
                                                "open \"D:\\\\Video\\\\Clip 1.avs\"",
                                                "VirtualDub.subset.AddRange(0,44999);",
                                                "VirtualDub.video.SetCompData(4,\"f7gEAA==\");",
                                                "save \"D:\\\\Video\\\\Clip 1.FINAL.avi\"",
                                                "// $done"};
    EXPECT_EQ(readFile(jobList()), crlf(firstClip));

    engine->openClip(clip("clip2.d2v", "size 720 576\nlast 1500\n"));
    engine->writeJobs("D:\\Video\\Clip 2.d2v", 512, 384);
    // The second clip's jobs go where the done line stood, and a new done line ends the list. The
    // template's four head lines are not repeated. The old count of 2 makes the new jobs 3 and 4,
    // and the count line is raised to 4.
    std::vector<std::string> bothClips(firstClip.begin(), firstClip.end() - 1);
    bothClips[1] = "// $numjobs 4";
    for (const char* line :
         {"// $job \"Job 3\"", "open \"D:\\\\Video\\\\Clip 2.avs\"",
          "VirtualDub.subset.AddRange(0,1500);", "VirtualDub.video.SetCompData(4,\"LiMAAA==\");",
          "save \"D:\\\\Video\\\\Clip 2.temp.avi\"", "// $job \"Job 4\"",
          "open \"D:\\\\Video\\\\Clip 2.avs\"", "VirtualDub.subset.AddRange(0,1500);",
          "VirtualDub.video.SetCompData(4,\"LiMAAA==\");",
          "save \"D:\\\\Video\\\\Clip 2.FINAL.avi\"", "// $done"}) {
        bothClips.push_back(line);
    }
    EXPECT_EQ(readFile(jobList()), crlf(bothClips));
}

TEST_F(dlgFunctions, FillsEveryPlaceholder) {
    // Each placeholder has a line of its own, with a number in front to tell them apart, and the
    // double-backspace forms double every backslash of the path. There is no job line here, yet
    // the count still rises by 2.
    writeFile("VirtualDub.jobs.template",
              "// $numjobs 0\n1 $input-AVS-filename$\n2 $input-AVS-filename-double-backspace$\n"
              "3 $output-tmp-AVI$\n4 $output-tmp-AVI-double-backspace$\n5 $output-final-AVI$\n"
              "6 $output-final-AVI-double-backspace$\n// $done\n");
    engine->loadJobTemplate();
    engine->openClip(clip("clip.d2v", "size 720 576\nlast 44999\n"));
    engine->writeJobs("D:\\Video.old\\clip", 640, 352);
    EXPECT_EQ(readFile(jobList()),
              crlf({"// $numjobs 2", "1 D:\\Video.avs", "2 D:\\\\Video.avs", "3 D:\\Video.temp.avi",
                    "4 D:\\\\Video.temp.avi", "5 D:\\Video.FINAL.avi", "6 D:\\\\Video.FINAL.avi",
                    "// $done"}));
}

TEST_F(dlgFunctions, KeepsTheListsLinesAsTheRulesSay) {
    // A list with a done line is kept up to that line, and the template follows without its first
    // `prelines` lines. A list that is absent, empty or without a done line gets the whole
    // template, after any lines it already has. Job numbers continue from the old count.
    struct Case {
        const char* name;
        std::string templateText;
        // How many lines at the head of the template are skipped when jobs are added to a finished
        // list. With 9 and a template of four lines nothing is left to add, not even the done
        // line.
        int32_t prelines;
        bool listExists;
        std::string list;
        // It matters only when the template has an AddRange line: 1001 is then the smallest last
        // frame accepted, while a template without that line takes a clip ending at 10.
        int32_t lastFrame;
        std::vector<std::string> written;
    };
    const std::string simple = "// $numjobs 0\n// $job \"x\"\nrun\n// $done\n";
    const Case cases[] = {
        {"an empty list file is a new list",
         simple,
         1,
         true,
         "",
         44999,
         {"// $numjobs 2", "// $job \"Job 1\"", "run", "// $done"}},
        {"a list without its done line gets the whole template again",
         simple,
         1,
         true,
         "// $numjobs 5\r\nold\r\n",
         44999,
         {"// $numjobs 7", "old", "// $numjobs 7", "// $job \"Job 6\"", "run", "// $done"}},
        {"lines after the done line are dropped, LF accepted",
         simple,
         1,
         true,
         "// $numjobs 1\nold\n// $done\nafter\n",
         44999,
         {"// $numjobs 3", "old", "// $job \"Job 2\"", "run", "// $done"}},
        {"three job lines, the count still rises by 2",
         "// $numjobs 0\n// $job a\n// $job b\n// $job c\n// $done\n",
         1,
         true,
         "// $numjobs 10\r\n// $done\r\n",
         44999,
         {"// $numjobs 12", "// $job \"Job 11\"", "// $job \"Job 12\"", "// $job \"Job 13\"",
          "// $done"}},
        {"prelines beyond the template writes the existing lines only",
         simple,
         9,
         true,
         "// $numjobs 2\r\nold\r\n// $done\r\n",
         44999,
         {"// $numjobs 4", "old"}},
        {"negative prelines counts as 0",
         simple,
         -3,
         true,
         "// $numjobs 2\r\n// $done\r\n",
         44999,
         {"// $numjobs 4", "// $numjobs 4", "// $job \"Job 3\"", "run", "// $done"}},
        {"1001 frames is enough",
         "// $numjobs 0\nVirtualDub.subset.AddRange(0,5);\n// $done\n",
         1,
         false,
         "",
         1001,
         {"// $numjobs 2", "VirtualDub.subset.AddRange(0,1001);", "// $done"}},
        {"no frame range line: a short clip is fine",
         simple,
         1,
         false,
         "",
         10,
         {"// $numjobs 2", "// $job \"Job 1\"", "run", "// $done"}},
        {"the template's last line may lack its terminator",
         "// $numjobs 0\nrun\n// $done",
         1,
         false,
         "",
         44999,
         {"// $numjobs 2", "run", "// $done"}},
    };
    for (const Case& c : cases) {
        writeFile("VirtualDub.jobs.template", c.templateText);
        std::error_code ignored;
        // The list of the case before would otherwise be continued, and the cases without a list
        // need it to be absent.
        fs::remove(jobList(), ignored);
        if (c.listExists) writeFile(jobList(), c.list);
        JobSettings s = engine->getSettings();
        s.prelines = c.prelines;
        engine->setSettings(s);
        engine->loadJobTemplate();
        engine->openClip(
            clip("clip.d2v", "size 720 576\nlast " + std::to_string(c.lastFrame) + "\n"));
        engine->writeJobs("clip.d2v", 640, 352);
        EXPECT_EQ(readFile(jobList()), crlf(c.written)) << c.name;
    }
}

TEST_F(dlgFunctions, AFailureLeavesTheListAsItWas) {
    struct Case {
        const char* name;
        std::string list;
        int32_t lastFrame;
        double quality;
        std::string path;
        std::string message;
    };
    // This list is complete, so in the cases that use it the refusal comes from the clip, the
    // settings or the path and not from the list.
    const std::string list =
        "// example job list\r\n// $numjobs 2\r\n//\r\n\r\nold jobs\r\n// $done\r\n";
    const Case cases[] = {
        {"no count line", "// $job \"Job 1\"\r\n// $done\r\n", 44999, 0.25, "clip.d2v",
         "Couldn't find string // $numjobs in VirtualDub.Jobs!"},
        {"last frame 1000", list, 1000, 0.25, "clip.d2v",
         "Number of frames couldn't be retreived from mpeg-stream!"},
        {"quality 0", list, 44999, 0.0, "clip.d2v", "Couldn't calculate AVI-filesize!"},
        {"a double quote in the path", list, 44999, 0.25, "a\"b.d2v",
         "The clip path \"a\"b.d2v\" contains a double quote or a line break, which cannot be "
         "written between the quotes of a script or job line!"},
    };
    engine->loadJobTemplate();
    for (const Case& c : cases) {
        writeFile(jobList(), c.list);
        changeSettings(16.0 / 9, 0, c.quality);
        engine->openClip(
            clip("clip.d2v", "size 720 576\nlast " + std::to_string(c.lastFrame) + "\n"));
        // Taken after the list and the clip are in place and just before the call, so a temporary
        // file left behind by the failed write would show as a difference.
        const auto before = listFolder(folder);
        EXPECT_EQ(errorOf([&] { engine->writeJobs(c.path, 640, 352); }), c.message) << c.name;
        EXPECT_EQ(readFile(jobList()), c.list) << c.name;
        EXPECT_EQ(listFolder(folder), before) << c.name;
    }

    JobSettings s = engine->getSettings();
    // The folder of the list does not exist. The write has to fail without creating it.
    s.jobListPath = folder + "/missing/VirtualDub.jobs";
    engine->setSettings(s);
    // The clip opened last has 44999 frames, and with a quality of 0.25 its size can be computed,
    // so the output path is the only thing left to fail.
    changeSettings(16.0 / 9, 0, 0.25);
    EXPECT_EQ(errorOf([&] { engine->writeJobs("clip.d2v", 640, 352); }),
              "Couldn't open VirtualDub.jobs for output!");
    EXPECT_FALSE(fs::exists(folder + "/missing"));
}

}  // namespace
