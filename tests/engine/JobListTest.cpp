// The job template, the codec data inside it, the target size and the job list: exact
// bytes of the written list, every refusal with its message, and the list left exactly
// as it was whenever a clip's jobs cannot be written.

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/ClipNames.h"
#include "engine/core/dlgFunctions.h"
#include "engine/writers/JobList.h"
#include "engine/writers/JobTemplate.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "support/EngineTestSupport.h"
#include "support/Errors.h"
#include "support/FileKinds.h"
#include "support/VirtualDubJobs.h"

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

// Every line gets a closing bar, not a separator, so the cases can tell apart lists that would
// otherwise print alike: no lines give "", one empty line gives "|" and two give "||".
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "|";
    return text;
}

// The leading :: is needed because the alias above gives the fixture the name dlgFunctions inside
// this namespace. That alias also makes the suite carry the tested name; an unqualified
// dlgFunctions here would mean the fixture.
TEST_F(dlgFunctions, ConstantsKeepTheirTexts) {
    EXPECT_EQ(::dlgFunctions::templateFileName, "VirtualDub.jobs.template");
    // This text is compared with the platform's path function and not with a literal, since the
    // decoded file lies under the home folder and its path differs from one user to the next.
    EXPECT_EQ(::dlgFunctions::decodedFileName, platform::decodedFilePath());
    EXPECT_EQ(::dlgFunctions::compDataMarker, "VirtualDub.video.SetCompData(");
    EXPECT_EQ(::dlgFunctions::jobMarker, "// $job");
    EXPECT_EQ(::dlgFunctions::numJobsMarker, "// $numjobs");
    EXPECT_EQ(::dlgFunctions::addRangeMarker, "VirtualDub.subset.AddRange");
    EXPECT_EQ(::dlgFunctions::doneMarker, "// $done");
}

// Each case is a whole file and the lines the engine must hold after loading it. The line ends are
// gone from the result, whether they were CR LF or LF, and a last line without one counts like the
// others.
TEST_F(dlgFunctions, LoadsTheTemplateLines) {
    const struct {
        const char* name;
        std::string file;
        std::string lines;
    } cases[] = {
        {"CR LF", "// $numjobs 0\r\na\r\n// $done\r\n", "// $numjobs 0|a|// $done|"},
        {"LF, empty lines kept", "// $numjobs 0\n\nb\n// $done\n", "// $numjobs 0||b|// $done|"},
        {"last line without terminator", "// $numjobs 0\na\n// $done", "// $numjobs 0|a|// $done|"},
        {"codec data that holds the dummy once",
         "// $numjobs 0\nx(\"AQIDBNIClkkFBgcI\")\nVirtualDub.video.SetCompData(4,\"0gKWSQ==\");\n"
         "// $done\n",
         "// $numjobs 0|x(\"AQIDBNIClkkFBgcI\")|VirtualDub.video.SetCompData(4,\"0gKWSQ==\");|"
         "// $done|"},
    };
    // The templates here have a one-line header, and loading checks the shape against the Prelines
    // in force. The setting therefore has to be made before the first load.
    JobSettings s = engine->getSettings();
    s.prelines = 1;
    engine->setSettings(s);
    for (const auto& c : cases) {
        writeFile("VirtualDub.jobs.template", c.file);
        // The same engine loads one template after the other, and the comparison covers the
        // complete result, so a load that added to the earlier lines instead of replacing them
        // would fail from the second case on.
        engine->loadJobTemplate();
        EXPECT_EQ(joined(engine->getTemplateLines()), c.lines) << c.name;
    }
}

// A template the job list writer cannot use would give a list that the next clip (or
// VirtualDub) reads differently; it is refused before anything is written.
TEST_F(dlgFunctions, RefusesATemplateWhoseShapeTheListCannotTake) {
    // The refusal names the template by its whole path: it is looked for in the working
    // folder, which the user may not have in mind.
    const std::string templatePath = (fs::current_path() / "VirtualDub.jobs.template").string();
    // The prefix opens a bracket that it does not close. Each rule text below ends with the
    // closing one, as does the "not a regular file" text at the end of the test.
    const std::string refused = "Job-Template could not be loaded! (" + templatePath + ": ";
    const std::string doneRule = refused + "its last line, and no other, must hold // $done)";
    // The number in the message is the Prelines value of the case, so the text also shows that the
    // check used the setting made just before the load.
    const auto countRule = [&](int prelines) {
        return refused + "its header (the first " + std::to_string(prelines) +
               " lines) must hold the only line with // $numjobs)";
    };
    const auto prelinesRule = [&](int prelines) {
        return refused + "Prelines = " + std::to_string(prelines) +
               " must leave at least one job line between the header and the line // $done)";
    };
    // Of these four lines the first is the header and the last, at index 3, the done line.
    // Prelines 1 leaves two job lines between them and Prelines 2 would leave one; Prelines 3
    // leaves none, which is the first value refused.
    const std::string good = "// $numjobs 0\n// $job\nrun\n// $done\n";
    // The cases also fix the order of the checks. With Prelines 0 the header is empty and thus
    // holds no count line, yet the Prelines message is expected, so that rule is tested before the
    // count rule. 2147483647 is the largest int32: adding even 1 to it in that type would
    // overflow, and the refusal must still name the value unchanged.
    const struct {
        const char* name;
        std::string file;
        int32_t prelines;
        std::string message;
    } cases[] = {
        {"empty", "", 1, refused + "the file is empty)"},
        {"no done line", "// $numjobs 0\n// $job\nrun\n", 1, doneRule},
        {"done line not last", "// $numjobs 0\n// $done\nrun\n// $done\n", 1, doneRule},
        {"only a header and the done line", "// $numjobs 0\n// $done\n", 1, prelinesRule(1)},
        {"shorter than Prelines", good, 6, prelinesRule(6)},
        {"Prelines reaches the done line", good, 3, prelinesRule(3)},
        {"Prelines 0", good, 0, prelinesRule(0)},
        {"Prelines negative", good, -3, prelinesRule(-3)},
        {"Prelines huge", good, 2147483647, prelinesRule(2147483647)},
        {"no count line", "// head\n// $job\n// $done\n", 1, countRule(1)},
        {"the count line among the jobs", "// head\n// $job\n// $numjobs 0\n// $done\n", 1,
         countRule(1)},
        {"a second count line among the jobs", "// $numjobs 0\n// $numjobs 0\n// $done\n", 1,
         countRule(1)},
        {"two count lines in the header", "// $numjobs 0\n// $numjobs 0\nrun\n// $done\n", 2,
         countRule(2)},
    };
    for (const auto& c : cases) {
        writeFile("VirtualDub.jobs.template", c.file);
        // Reading the settings, changing one field and setting them again keeps the rest as the
        // fixture made it. This comes before the load, because the load is what compares Prelines
        // with the file.
        JobSettings s = engine->getSettings();
        s.prelines = c.prelines;
        engine->setSettings(s);
        EXPECT_EQ(errorOf([&] { engine->loadJobTemplate(); }), c.message) << c.name;
    }
    // A folder opens on some systems but cannot be read.
    fs::remove("VirtualDub.jobs.template");
    // The template file had to be removed first: create_directory cannot make a folder where a
    // file of that name stands.
    fs::create_directory("VirtualDub.jobs.template");
    EXPECT_EQ(errorOf([&] { engine->loadJobTemplate(); }), refused + "not a regular file)");
}

// The codec text must pass its checks in a fixed order: both quotes, a length that is a multiple
// of four, permitted characters, then the dummy exactly once. Each case passes the checks before
// the one it is meant to fail. The text with the blank, for example, has 8 characters, so its
// length is accepted and the blank is what is refused.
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
        // The faulty line is wrapped in a count line and a done line, so that the codec data is
        // what the load complains about. The line is built without a terminator, which is added
        // here.
        writeFile("VirtualDub.jobs.template", "// $numjobs 0\n" + c.line + "\n// $done\n");
        EXPECT_EQ(errorOf([&] { engine->loadJobTemplate(); }), c.message) << c.name;
        // The lines stay in the engine although the load threw. The count of 3 also shows that the
        // bare CR in one of the cases does not end a line, since that would give 4.
        EXPECT_EQ(engine->getTemplateLines().size(), 3u) << c.name;
        // The check called directly on the line must give the same message as the load, so both
        // ways into it stay in step.
        EXPECT_EQ(errorOf([&] { engine->checkCodecData(c.line); }), c.message) << c.name;
    }
    // Removing the file serves two steps: first the load has to report a missing template, and
    // then the name is free for the named pipe.
    fs::remove("VirtualDub.jobs.template");
    EXPECT_EQ(errorOf([&] { engine->loadJobTemplate(); }),
              "Job-Template could not be loaded! (" +
                  (fs::current_path() / "VirtualDub.jobs.template").string() + ": no such file)");
    // The last faulty template left its three lines in the engine. A missing file must clear them,
    // unlike a refused codec text, so that no later step works with lines from a template that is
    // gone.
    EXPECT_TRUE(engine->getTemplateLines().empty());
    // Never opened, so a named pipe cannot hold the batch up.
    if (testsupport::makeNamedPipe("VirtualDub.jobs.template")) {
        EXPECT_EQ(errorOf([&] { engine->loadJobTemplate(); }),
                  "Job-Template could not be loaded! (" +
                      (fs::current_path() / "VirtualDub.jobs.template").string() +
                      ": not a regular file)");
    }
}

// The return value says whether the placeholder was found. When it was not, the line must come
// back unchanged, which the last comparison checks against the text left by the first call.
TEST_F(dlgFunctions, ReplacesOnlyTheFirstOccurrenceOfAPlaceholder) {
    std::string line = "a $output-final-AVI$ b $output-final-AVI$";
    EXPECT_TRUE(engine->replacePlaceholder("$output-final-AVI$", "C:\\x.avi", line));
    EXPECT_EQ(line, "a C:\\x.avi b $output-final-AVI$");
    EXPECT_FALSE(engine->replacePlaceholder("$input-AVS-filename$", "y", line));
    EXPECT_EQ(line, "a C:\\x.avi b $output-final-AVI$");
}

// The size is worked out from the open clip, so openClip has to come before patchCodecData. The
// expected texts hold for 45000 frames at 640 x 352 with the fixture's settings; a change to the
// size formula changes them.
TEST_F(dlgFunctions, PatchesTheDummyWithTheTargetSize) {
    engine->openClip(clip("clip.d2v", "size 16 16\nlast 44999\n"));
    // The second line has two quoted texts, and its marker stands after both. The first quoted
    // text is patched and the second keeps its dummy, so the position in the line decides and not
    // the marker. Both patched texts are as long as before, 8 and 16 characters, because bytes are
    // overwritten and none are inserted.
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
    // The third argument is the quality. At 0 no size can be calculated, and the patch has to
    // throw.
    changeSettings(16.0 / 9, 0, 0.0);
    std::string line = cases[0].line;
    EXPECT_EQ(errorOf([&] { engine->patchCodecData(line, 640, 352); }),
              "Couldn't calculate AVI-filesize!");
    // The size must be known before the line is touched, so a failed calculation leaves the dummy
    // in place and the line can be patched later.
    EXPECT_EQ(line, cases[0].line);
}

TEST_F(dlgFunctions, DecodesMimeTextIntoTheFile) {
    // The file lives in the home folder; the test replaces and removes it only under the
    // stand-in home that its registration sets.
    const char* home = std::getenv("HOME");
    // The comparison is made on std::string, because comparing the two char pointers would compare
    // addresses. The null check comes first, as HOME may be unset and a string cannot be built
    // from a null pointer. GTEST_SKIP leaves the test here, before anything is removed.
    if (!home || std::string(home) != TEST_HOME) GTEST_SKIP() << "HOME is not " << TEST_HOME;
    const std::string target = ::dlgFunctions::decodedFileName;
    std::error_code ignored;
    // An earlier run that stopped midway may have left a file or the folder made further down, and
    // remove_all takes away either. The error code keeps a failure here from throwing.
    fs::remove_all(target, ignored);

    engine->decodeMimeToFile("");
    EXPECT_FALSE(fs::exists(target)) << "an empty text creates no file";
    // Five characters cannot be groups of four. The next text has eight, counting its line break,
    // so it passes the length check and is refused for the character instead.
    EXPECT_EQ(errorOf([&] { engine->decodeMimeToFile("QUJDR"); }),
              "Incorrect length of Mime-String!");
    EXPECT_EQ(errorOf([&] { engine->decodeMimeToFile("QUJD\nA=="); }),
              "Couldn't validate input as Ascii!");
    // Checked after both refusals: the text is validated before the file is created, so a bad text
    // leaves nothing behind.
    EXPECT_FALSE(fs::exists(target));

    engine->decodeMimeToFile("QUJDRA==");
    EXPECT_EQ(readFile(target), "ABCD");
    // The second text is shorter on purpose. Writing over the old content without cutting it off
    // would leave "aBCD" and not "a".
    engine->decodeMimeToFile("YQ==");
    EXPECT_EQ(readFile(target), "a") << "an earlier file is replaced";

    fs::remove(target);
    // A folder under the target's name stands for anything that is not a regular file. The call
    // has to refuse it by name and may not remove it to make room.
    fs::create_directory(target);
    EXPECT_EQ(
        errorOf([&] { engine->decodeMimeToFile("YQ=="); }),
        "File could not be loaded for output! (cannot replace " + target + ": not a regular file)");
    fs::remove_all(target, ignored);
}

// updateJobCount returns the count it found and writes the raised one back into the first count
// line. That line is rebuilt as the marker, a blank and the number: "  // $numjobs 5 // x" becomes
// "// $numjobs 7", without its indent and its tail.
TEST_F(dlgFunctions, RaisesTheJobCount) {
    // The number is read up to the first character that does not belong to it, so "7abc" counts as
    // 7, and a marker without digits counts as 0. A value too large for int32 is read as
    // 2147483647, and the sum then wraps: 2147483647 + 2 gives -2147483647.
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
        std::vector<std::string> lines = c.lines;
        EXPECT_EQ(engine->updateJobCount(lines, 2), c.oldCount) << c.name;
        EXPECT_EQ(joined(lines), c.after) << c.name;
    }
    // Lines without a count line are an error, whereas no lines at all are accepted above and
    // return 0. The difference lets a new list start from nothing while a list with content must
    // carry its count.
    std::vector<std::string> lines = {"// $job \"Job 1\""};
    EXPECT_EQ(errorOf([&] { engine->updateJobCount(lines, 2); }),
              "Couldn't find string // $numjobs in VirtualDub.Jobs!");
}

// The two clips of the job list example, one after the other.
TEST_F(dlgFunctions, WritesTheJobsOfTwoClips) {
    // The order matters: the template gives the lines, the open clip the number of frames, and
    // writeJobs combines them. The second clip below needs no new load, so filling in the first
    // clip's names must not alter the stored template.
    engine->loadJobTemplate();
    engine->openClip(clip("clip1.d2v", "size 720 576\nlast 44999\n"));
    // The path passed here supplies the names and the open clip the frames, which is why the path
    // need not exist. Frames are counted from 0, so last frame 44999 gives AddRange(0,45000). The
    // names stand in script strings with their backslashes doubled.
    engine->writeJobs("D:\\Video\\Clip 1.d2v", 640, 352);
    const std::vector<std::string> firstClip = {"// example job list",
                                                "// $numjobs 2",
                                                "//",
                                                "",
                                                "// $job \"Job 1\"",
                                                "open \"D:\\\\Video\\\\Clip 1.avs\"",
                                                "VirtualDub.subset.AddRange(0,45000);",
                                                "VirtualDub.video.SetCompData(4,\"f7gEAA==\");",
                                                "save \"D:\\\\Video\\\\Clip 1.temp.avi\"",
                                                "// $job \"Job 2\"",
                                                "open \"D:\\\\Video\\\\Clip 1.avs\"",
                                                "VirtualDub.subset.AddRange(0,45000);",
                                                "VirtualDub.video.SetCompData(4,\"f7gEAA==\");",
                                                "save \"D:\\\\Video\\\\Clip 1.FINAL.avi\"",
                                                "// $done"};
    EXPECT_EQ(readFile(jobList()), crlf(firstClip));

    engine->openClip(clip("clip2.d2v", "size 720 576\nlast 1500\n"));
    engine->writeJobs("D:\\Video\\Clip 2.d2v", 512, 384);
    // The second write keeps all lines of the first up to its done line and appends the new jobs
    // there; the template's header is not written again. The count goes from 2 to 4, and the new
    // jobs are numbered from the old count plus 1, hence Job 3 and Job 4.
    std::vector<std::string> bothClips(firstClip.begin(), firstClip.end() - 1);
    bothClips[1] = "// $numjobs 4";
    for (const char* line :
         {"// $job \"Job 3\"", "open \"D:\\\\Video\\\\Clip 2.avs\"",
          "VirtualDub.subset.AddRange(0,1501);", "VirtualDub.video.SetCompData(4,\"LiMAAA==\");",
          "save \"D:\\\\Video\\\\Clip 2.temp.avi\"", "// $job \"Job 4\"",
          "open \"D:\\\\Video\\\\Clip 2.avs\"", "VirtualDub.subset.AddRange(0,1501);",
          "VirtualDub.video.SetCompData(4,\"LiMAAA==\");",
          "save \"D:\\\\Video\\\\Clip 2.FINAL.avi\"", "// $done"}) {
        bothClips.push_back(line);
    }
    EXPECT_EQ(readFile(jobList()), crlf(bothClips));
}

TEST_F(dlgFunctions, FillsEveryPlaceholder) {
    // Each line holds a single placeholder and starts with its own digit, so a mix-up between the
    // plain and doubled forms, or between the two outputs, shows in the line it happens in.
    writeFile("VirtualDub.jobs.template",
              "// $numjobs 0\n1 $input-AVS-filename$\n2 $input-AVS-filename-double-backspace$\n"
              "3 $output-tmp-AVI$\n4 $output-tmp-AVI-double-backspace$\n5 $output-final-AVI$\n"
              "6 $output-final-AVI-double-backspace$\n// $done\n");
    engine->loadJobTemplate();
    engine->openClip(clip("clip.d2v", "size 720 576\nlast 44999\n"));
    // This path has no extension, and its one dot is in the folder's name. The names are cut at
    // that dot, so "D:\Video.old\clip" gives "D:\Video" as the stem and "D:\Video.avs" as the
    // script.
    engine->writeJobs("D:\\Video.old\\clip", 640, 352);
    EXPECT_EQ(readFile(jobList()),
              crlf({"// $numjobs 2", "1 D:\\Video.avs", "2 D:\\\\Video.avs", "3 D:\\Video.temp.avi",
                    "4 D:\\\\Video.temp.avi", "5 D:\\Video.FINAL.avi", "6 D:\\\\Video.FINAL.avi",
                    "// $done"}));
}

// Names go into a line in one pass over the template's text: the first free occurrence of
// each placeholder, in the placeholders' order, as replacing them one after the other
// gives; a later one that overlaps a replaced one is passed over.
TEST_F(dlgFunctions, FillsRepeatedAndAdjacentPlaceholdersAsOneAfterTheOther) {
    writeFile("VirtualDub.jobs.template",
              "// $numjobs 0\n\n\n\n7 $output-final-AVI$ $output-final-AVI$\n"
              "8 $output-tmp-AVI$output-final-AVI$ $output-final-AVI$\n"
              "9 $output-final-AVI$input-AVS-filename$\n// $done\n");
    engine->loadJobTemplate();
    engine->openClip(clip("clip.d2v", "size 720 576\nlast 44999\n"));
    engine->writeJobs("/v/clip.d2v", 640, 352);
    EXPECT_EQ(readFile(jobList()),
              crlf({"// $numjobs 2", "", "", "", "7 /v/clip.FINAL.avi $output-final-AVI$",
                    "8 /v/clip.temp.avioutput-final-AVI$ /v/clip.FINAL.avi",
                    "9 $output-final-AVI/v/clip.avs", "// $done"}));
}

// A template made by saving a job from VirtualDub carries that job's id, state, times and,
// after a run, its error and log. Every clip's copy is a new job: the run's lines are left
// out (VirtualDub gives a job without an id a fresh one) and the state is "waiting".
TEST_F(dlgFunctions, CopiesEveryFormOfTemplateJobAsANewWaitingJob) {
    // The header has four lines, the last of them empty. In newList the count is already 2
    // although the template has one job, because the count rises by 2 per clip whatever the number
    // of job lines.
    const std::vector<std::string> header = {"// VirtualDub job list", "// $numjobs 0", "//", ""};
    const std::vector<std::string> newList = {"// VirtualDub job list", "// $numjobs 2", "//", ""};
    const std::vector<std::string> open = {"// $job \"Job 1\"",
                                           "// $input \"$input-AVS-filename$\"",
                                           "// $output \"$output-final-AVI$\""};
    const std::vector<std::string> script = {
        "// $script",
        "VirtualDub.Open(\"$input-AVS-filename-double-backspace$\",0,0);",
        "VirtualDub.subset.AddRange(0,1);",
        "VirtualDub.SaveAVI(\"$output-final-AVI-double-backspace$\");",
        "// $endjob",
        ""};
    // The cases below cut this list at index 3, the script line. The first three lines are the
    // job's head, where a state line is expected to follow. The path has no backslash, so the
    // plain and the doubled placeholders give the same text here.
    const std::vector<std::string> written = {"// $job \"Job 1\"",
                                              "// $input \"/v/clip.avs\"",
                                              "// $output \"/v/clip.FINAL.avi\"",
                                              "// $script",
                                              "VirtualDub.Open(\"/v/clip.avs\",0,0);",
                                              "VirtualDub.subset.AddRange(0,45000);",
                                              "VirtualDub.SaveAVI(\"/v/clip.FINAL.avi\");",
                                              "// $endjob",
                                              ""};
    // The parts are copied one behind the other, which lets a case mix whole lists, slices of them
    // and lines written in place.
    const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> lines;
        for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
        return lines;
    };
    const std::vector<std::string> done = {"// $done"};
    // A state line in the template stays as a line but is written as 0, also when it was 2. In the
    // run case the $Error line has extra blanks and a capital letter and must be dropped all the
    // same, so keywords are matched regardless of case and spacing. Without a script line the job
    // is still written, and the problem appears only in the warnings.
    const struct {
        const char* name;
        std::vector<std::string> templateLines;
        std::vector<std::string> listLines;
        std::vector<std::string> warnings;
    } cases[] = {
        {"as written by hand",
         join({header, open, script, done}),
         join({newList, written, done}),
         {}},
        {"saved by VirtualDub: state, id, revision and times",
         join({header,
               open,
               {"// $state 0", "// $id 4a2f3b6c9d1e0f87", "// $revision 0",
                "// $start_time 00000000 00000000", "// $end_time 00000000 00000000"},
               script,
               done}),
         join({newList,
               {written.begin(), written.begin() + 3},
               {"// $state 0"},
               {written.begin() + 3, written.end()},
               done}),
         {}},
        {"saved after a run: done, with its error, log and runner",
         join({header,
               open,
               {"// $state 2", "// $id 4a2f3b6c9d1e0f87", "// $runner_id 1",
                "// $runner_name \"Studio\"", "// $revision 3", "// $start_time 01dc4e2a 7b3c0d00",
                "// $end_time 01dc4e2b 0a1b2c3d", "  //  $Error \"Could not open\"",
                "// $logent 1 Job started"},
               script,
               done}),
         join({newList,
               {written.begin(), written.begin() + 3},
               {"// $state 0"},
               {written.begin() + 3, written.end()},
               done}),
         {}},
        {"no script line: copied as it stands",
         join({header, open, {script.begin() + 1, script.end()}, done}),
         join({newList,
               {written.begin(), written.begin() + 3},
               {written.begin() + 4, written.end()},
               done}),
         {"VirtualDub.jobs.template: job \"Job 1\" has no \"// $script\" line, so VirtualDub "
          "will not load it"}},
    };
    for (const auto& c : cases) {
        writeFile("VirtualDub.jobs.template", crlf(c.templateLines));
        std::error_code ignored;
        // Without this removal the second case would be appended to the first one's list. The
        // error code covers the first round, when there may be no list yet.
        fs::remove(jobList(), ignored);
        engine->loadJobTemplate();
        engine->openClip(clip("clip.d2v", "size 720 576\nlast 44999\n"));
        engine->writeJobs("/v/clip.d2v", 640, 352);
        EXPECT_EQ(readFile(jobList()), crlf(c.listLines)) << c.name;
        // The warnings come from the template as loaded and are returned, not thrown, so they do
        // not stand in the way of the write that has just succeeded.
        EXPECT_EQ(jobtemplate::virtualDubWarnings(engine->getTemplateLines()), c.warnings)
            << c.name;
    }
}

// What VirtualDub would not load, or crash on, is said once per template, one line per
// faulty job or misplaced line.
TEST(JobTemplateWarnings, NameWhatVirtualDubWouldNotRun) {
    const std::string t = "VirtualDub.jobs.template: ";
    // This is the tail of the message; each case puts the line number and keyword before it. Line
    // numbers count from 1 over the whole template.
    const std::string outside =
        ") stands outside a job (not between \"// $job\" and \"// $endjob\"), so VirtualDub "
        "crashes while it loads the job list";
    // In the misplaced lines case "  //$OUTPUT" is reported as "// $output", in the normal
    // spelling, and the $id line after it gives no warning. In the last case the escaped quote
    // does not end the string, so the placeholder behind it still counts as inside. The input
    // placeholder occurs in two strings but is named once, since a job's faults are gathered in
    // one message.
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> warnings;
    } cases[] = {
        {"a sound template",
         {"// $numjobs 0", "// $job \"A\"", "// $input \"$input-AVS-filename$\"", "// $script",
          "VirtualDub.Open(\"$input-AVS-filename-double-backspace$\"); // $output-tmp-AVI$",
          "// $endjob", "", "// $done"},
         {}},
        {"job lines before the first job and between two",
         {"// $numjobs 0", "// $state 0", "// $job \"A\"", "// $script", "// $endjob",
          "  //$OUTPUT \"x\"", "// $id 1", "// $job \"B\"", "// $script", "// $endjob", "// $done"},
         {t + "line 2 (\"// $state\"" + outside, t + "line 6 (\"// $output\"" + outside}},
        {"a second job before the first one's end",
         {"// $numjobs 0", "// $job \"A\"", "// $script", "a;", "// $job \"B\"", "// $script", "b;",
          "// $endjob", "// $done"},
         {t + "job \"A\" has no \"// $endjob\" line before the next \"// $job\" line, so "
              "VirtualDub will not load it"}},
        {"neither script nor end",
         {"// $numjobs 0", "// $job \"A\"", "a;", "// $done"},
         {t + "job \"A\" has no \"// $script\" and no \"// $endjob\" line, so VirtualDub will not "
              "load it"}},
        {"plain placeholders inside script strings",
         {"// $numjobs 0", "// $job \"A\"", "// $script",
          "VirtualDub.Open(\"$input-AVS-filename$\",0,0);",
          "VirtualDub.SaveAVI(\"x\\\"$output-final-AVI$\");",
          "VirtualDub.Open(\"$input-AVS-filename$\",0,0);", "// $endjob", "// $done"},
         {t + "job \"A\" has \"$input-AVS-filename$\" and \"$output-final-AVI$\" inside a string "
              "of its script, where \"$input-AVS-filename-double-backspace$\" and "
              "\"$output-final-AVI-double-backspace$\" belong: a script string keeps a backslash "
              "only doubled"}},
    };
    // The function needs only the lines, so these cases run without an engine or a file, and the
    // templates may be ones that loading would refuse.
    for (const auto& c : cases) {
        EXPECT_EQ(jobtemplate::virtualDubWarnings(c.lines), c.warnings) << c.name;
    }
}

// The tests' reader of job lists follows VirtualDub's rules, so what it finds in a
// written list is what VirtualDub would queue.
TEST(VirtualDubReader, LoadsAJobListByVirtualDubsRules) {
    using testsupport::loadVirtualDubJobs;
    // Built by count, because a NUL inside a string literal would end the text when the literal is
    // turned into a std::string.
    const std::string nul(1, '\0');
    // In the first case 010 is octal and 0x10 hexadecimal, giving 8+16; \x41 becomes "A", and the
    // unknown escape \q loses its backslash. A job without a script command shows empty names and
    // 0+0, hence the two blanks in "B 0  0+0 |". A saved state of 1 is read back as 4.
    const struct {
        const char* name;
        std::string text;
        std::string queue;  // "name state opened start+count saved" per job, or the failure
    } cases[] = {
        {"CR, LF CR and NUL end lines, keywords in any case, escapes in strings",
         "// $job \"A\"\r// $INPUT \"in\"\n\r  //$state 0\r\n// $script" + nul +
             "VirtualDub.Open(\"D:\\\\V\\\\a\\x41.avs\");\nVirtualDub.subset.AddRange(010,0x10);\n"
             "VirtualDub.SaveAVI(\"o\\q\");\n// $endjob",
         "A 0 D:\\V\\aA.avs 8+16 oq|"},
        {"a second job before the first one's end discards it",
         "// $job \"A\"\n// $job \"B\"\n// $script\n// $endjob\n", "B 0  0+0 |"},
        {"a job without its end is dropped", "// $job \"A\"\n// $script\nx;\n// $done\n", ""},
        {"in progress when saved: aborted", "// $job \"A\"\n// $state 1\n// $endjob\n",
         "A 4  0+0 |"},
        {"a job line outside a job", "// $numjobs 1\n// $input \"x\"\n// $job \"A\"\n// $endjob\n",
         "line 2: \"$input\" outside a job crashes the load"},
        {"a malformed time", "// $job \"A\"\n// $start_time 0\n// $endjob\n",
         "line 2: a malformed \"$start_time\" throws"},
    };
    for (const auto& c : cases) {
        const testsupport::VirtualDubQueue queue = loadVirtualDubJobs(c.text);
        // A failure text and the jobs go into the same string, so a case that expects a failure
        // also demands that no job was queued along with it.
        std::string found = queue.failure;
        for (const auto& job : queue.jobs) {
            found += job.name + " " + std::to_string(job.state) + " " + job.opened + " " +
                     std::to_string(job.rangeStart) + "+" + std::to_string(job.rangeCount) + " " +
                     job.saved + "|";
        }
        EXPECT_EQ(found, c.queue) << c.name;
    }
}

TEST_F(dlgFunctions, KeepsTheListsLinesAsTheRulesSay) {
    struct Case {
        const char* name;
        std::string templateText;
        int32_t prelines;
        // Kept apart from the list's text because an empty file and a missing one are different
        // starting points, and both must lead to a new list with the template's header.
        bool listExists;
        std::string list;
        int32_t lastFrame;
        std::vector<std::string> written;
    };
    const std::string simple = "// $numjobs 0\n// $job \"x\"\nrun\n// $done\n";
    // Numbers follow from the old count, not from the jobs present: with a count of 10, three job
    // lines become 11, 12 and 13 while the count goes to 12. Job names from the template, quoted
    // or not, are replaced by these. The frame limit applies to templates with a range line, so
    // 1001 as last frame passes with 1002 frames, and a clip ending at frame 10 passes where there
    // is no such line.
    const Case cases[] = {
        {"an empty list file is a new list",
         simple,
         1,
         true,
         "",
         44999,
         {"// $numjobs 2", "// $job \"Job 1\"", "run", "// $done"}},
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
        {"last frame 1001 is enough: a range of 1002 frames",
         "// $numjobs 0\nVirtualDub.subset.AddRange(0,5);\n// $done\n",
         1,
         false,
         "",
         1001,
         {"// $numjobs 2", "VirtualDub.subset.AddRange(0,1002);", "// $done"}},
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
        // The previous case's list must go first, so that a case without a list of its own really
        // starts with none.
        fs::remove(jobList(), ignored);
        if (c.listExists) writeFile(jobList(), c.list);
        JobSettings s = engine->getSettings();
        s.prelines = c.prelines;
        // Prelines decides where the header ends, both for the shape check at loading and for what
        // is left out when jobs are added to an existing list, so it is set before the load.
        engine->setSettings(s);
        engine->loadJobTemplate();
        engine->openClip(
            clip("clip.d2v", "size 720 576\nlast " + std::to_string(c.lastFrame) + "\n"));
        engine->writeJobs("clip.d2v", 640, 352);
        EXPECT_EQ(readFile(jobList()), crlf(c.written)) << c.name;
    }
}

// Each case spoils one input and keeps the others sound: the list, the clip's length, the quality
// or the path. The message therefore shows which check refused the write.
TEST_F(dlgFunctions, AFailureLeavesTheListAsItWas) {
    struct Case {
        const char* name;
        std::string list;
        int32_t lastFrame;
        double quality;
        std::string path;
        std::string message;
    };
    const std::string list =
        "// example job list\r\n// $numjobs 2\r\n//\r\n\r\nold jobs\r\n// $done\r\n";
    const Case cases[] = {
        {"no count line", "// $job \"Job 1\"\r\n// $done\r\n", 44999, 0.25, "clip.d2v",
         "Couldn't find string // $numjobs in VirtualDub.Jobs!"},
        {"last frame 1000", list, 1000, 0.25, "clip.d2v",
         "Number of frames couldn't be retreived from mpeg-stream! (1001 frames; a template "
         "with a frame range needs at least 1002)"},
        {"quality 0", list, 44999, 0.0, "clip.d2v", "Couldn't calculate AVI-filesize!"},
        {"a double quote in the path", list, 44999, 0.25, "a\"b.d2v",
         "The clip path \"a\"b.d2v\" contains a double quote or a line break, which cannot be "
         "written between the quotes of a script or job line!"},
    };
    // Loaded once, since no case changes the template. It has a frame range line, so last frame
    // 1000, which makes 1001 frames, falls one short of the required 1002.
    engine->loadJobTemplate();
    for (const Case& c : cases) {
        writeFile(jobList(), c.list);
        changeSettings(16.0 / 9, 0, c.quality);
        engine->openClip(
            clip("clip.d2v", "size 720 576\nlast " + std::to_string(c.lastFrame) + "\n"));
        // Listed after the list and the clip are written, so the comparison shows what writeJobs
        // leaves in the folder and not the test's own files.
        const auto before = listFolder(folder);
        EXPECT_EQ(errorOf([&] { engine->writeJobs(c.path, 640, 352); }), c.message) << c.name;
        EXPECT_EQ(readFile(jobList()), c.list) << c.name;
        EXPECT_EQ(listFolder(folder), before) << c.name;
    }

    JobSettings s = engine->getSettings();
    // The folder of this path does not exist, so the write cannot begin. The error has to name the
    // full path, and the last check makes sure that the missing folder is not created on the way.
    s.jobListPath = folder + "/missing/VirtualDub.jobs";
    engine->setSettings(s);
    // Sets a usable quality here instead of relying on the last case, because a failed size
    // calculation would otherwise hide the error that is wanted.
    changeSettings(16.0 / 9, 0, 0.25);
    // The reason names the list; its wording is the system's.
    const std::string error = errorOf([&] { engine->writeJobs("clip.d2v", 640, 352); });
    // The system's wording varies, so the message is compared in two steps: the fixed part
    // exactly, then the engine's own share of the reason by search.
    EXPECT_EQ(testsupport::withoutReason(error), "Couldn't open VirtualDub.jobs for output!")
        << error;
    EXPECT_NE(
        error.find("cannot create a temporary file beside " + folder + "/missing/VirtualDub.jobs"),
        std::string::npos)
        << error;
    EXPECT_FALSE(fs::exists(folder + "/missing"));
}

// Only a list that is not there is started anew. One that exists but cannot be read or
// continued holds the user's jobs: it is refused and kept, and a node that is not a file
// is never opened (a named pipe would block the batch) nor replaced.
TEST_F(dlgFunctions, RefusesAJobListItCannotContinue) {
    const std::string list = jobList();
    const struct {
        const char* name;
        // Each case builds its own kind of node when its turn comes, as they all use the same
        // path. The lambdas capture by reference and are run while the list path is still in
        // scope.
        std::function<bool()> make;  // false where this kind of file cannot be made here
        std::string message;
    } cases[] = {
        {"no done line: the header would be appended again",
         [&] {
             writeFile(list, "// $numjobs 5\r\nold\r\n");
             return true;
         },
         "Couldn't find string // $done in VirtualDub.Jobs!"},
        {"only a done line",
         [&] {
             // A list with a done line and nothing before it is not treated as new, unlike an
             // empty file: it exists with content and so must carry a count line.
             writeFile(list, "// $done\r\n");
             return true;
         },
         "Couldn't find string // $numjobs in VirtualDub.Jobs!"},
        {"a folder", [&] { return fs::create_directory(list); },
         "Couldn't open VirtualDub.jobs for output! (" + list + ": not a regular file)"},
        {"a named pipe", [&] { return testsupport::makeNamedPipe(list); },
         "Couldn't open VirtualDub.jobs for output! (" + list + ": not a regular file)"},
        {"a link to a share that is not mounted",
         [&] { return testsupport::makeSymlink("/nonexistent/share/VirtualDub.jobs", list); },
         "Couldn't open VirtualDub.jobs for output! (" + list + ": a link to nothing)"},
    };
    engine->loadJobTemplate();
    engine->openClip(clip("clip.d2v", "size 720 576\nlast 44999\n"));
    for (const auto& c : cases) {
        if (!c.make()) continue;
        const auto before = listFolder(folder);
        // symlink_status looks at the link itself. Plain status would follow it and report the
        // link to nothing as not found, and the later check could not tell a kept link from a
        // removed one.
        const fs::file_type type = fs::symlink_status(list).type();
        // Content is read from a regular file alone, since opening the named pipe for reading
        // could wait for a writer without end.
        const std::string content = fs::is_regular_file(list) ? readFile(list) : "";
        EXPECT_EQ(errorOf([&] { engine->writeJobs("clip.d2v", 640, 352); }), c.message) << c.name;
        // The batch has to stop with the same message as the single write, so both ways of queuing
        // apply the same checks to the list.
        EXPECT_EQ(errorOf([&] { engine->processFiles({"clip.d2v"}); }), c.message) << c.name;
        EXPECT_EQ(fs::symlink_status(list).type(), type) << c.name;
        if (type == fs::file_type::regular) {
            EXPECT_EQ(readFile(list), content) << c.name;
        }
        // Not even the batch's script is written: the list is checked first.
        EXPECT_EQ(listFolder(folder), before) << c.name;
        // Clears the path for the next case. remove_all takes files, folders and pipes alike, and
        // for a link it removes the link and not its target.
        fs::remove_all(list);
    }
}

// One update is one transaction: the edit sees the list read under the lock beside it and
// its result replaces the list; an edit or a list that fails leaves the list as it was and
// the lock free for the next writer.
TEST_F(dlgFunctions, AnUpdateChangesTheListUnderItsLock) {
    const std::string list = jobList();
    const std::string before = "// $numjobs 2\r\nold jobs\r\n// $done\r\nafter\r\n";
    writeFile(list, before);
    // The probe is a second lock object on the same lock file, so it gets the lock only when
    // update does not hold it. It is local to the lambda, which keeps a successful try from
    // outliving the check and blocking the next update.
    const auto lockIsFree = [&] {
        platform::FileLock probe(joblist::lockPath(list));
        return probe.tryLock() == platform::FileLock::Attempt::Locked;
    };
    EXPECT_EQ(joblist::lockPath(list), list + ".lock");

    // The list is handed over in two parts: the lines before the done line, and the rest starting
    // with that line. Adding to the first part therefore puts the new job before the done line.
    // The line "after" survives here, as update itself drops nothing.
    joblist::update(list, [&](joblist::Lines& lines) {
        EXPECT_FALSE(lockIsFree());
        EXPECT_EQ(joined(lines.existing), "// $numjobs 2|old jobs|");
        EXPECT_EQ(joined(lines.rest), "// $done|after|");
        lines.existing.push_back("new job");
    });
    const std::string edited = "// $numjobs 2\r\nold jobs\r\nnew job\r\n// $done\r\nafter\r\n";
    EXPECT_EQ(readFile(list), edited);
    EXPECT_TRUE(lockIsFree());

    // The edit empties the lines before it throws, so writing them back in spite of the exception
    // would show as a lost list. The exception must also reach the caller with its own text.
    EXPECT_EQ(errorOf([&] {
                  joblist::update(list, [](joblist::Lines& lines) {
                      lines.existing.clear();
                      throw std::runtime_error("the edit gave up");
                  });
              }),
              "the edit gave up");
    EXPECT_EQ(readFile(list), edited);
    EXPECT_TRUE(lockIsFree());

    // Without a done line the list cannot be split into its two parts, so it is refused before the
    // edit is called. The lock is already taken at that point and has to be released on this path
    // too.
    writeFile(list, "// $numjobs 2\r\n");
    bool editCalled = false;
    EXPECT_EQ(errorOf([&] { joblist::update(list, [&](joblist::Lines&) { editCalled = true; }); }),
              "Couldn't find string // $done in VirtualDub.Jobs!");
    EXPECT_FALSE(editCalled);
    EXPECT_EQ(readFile(list), "// $numjobs 2\r\n");
    EXPECT_TRUE(lockIsFree());
}

// A long list is written a piece at a time: lines of every length, empty ones and ones
// longer than a piece among them, come out whole and in order across the pieces, and
// read back as they went in.
TEST_F(dlgFunctions, ALongListIsWrittenWhole) {
    // A fixed seed makes each run use the same lengths. The values are reduced with % and not
    // through a distribution, whose results may differ between standard libraries.
    std::mt19937 random(5);
    joblist::Lines list;
    list.existing = {"// $numjobs 0"};
    std::string expected = list.existing.front() + "\r\n";
    std::size_t size = 0;
    // The loop runs until the list reaches 7 * 2^19 = 3670016 bytes. The first 300 lines have at
    // most 701 bytes each with their line ends, about 210000 in all, so the long line at index 300
    // is always reached; it alone has 1572864 characters.
    for (int i = 0; size < (std::size_t{7} << 19); ++i) {
        const std::size_t length = i == 300 ? (std::size_t{3} << 19) : random() % 700;
        std::string line(length, static_cast<char>('a' + i % 26));
        // The letter changes from line to line and the last character is a #, so a line that is
        // cut, repeated or joined at the edge of a piece differs from what is expected. An empty
        // line has no last character to set.
        if (!line.empty()) line.back() = '#';
        size += length + 2;
        expected += line + "\r\n";
        list.existing.push_back(std::move(line));
    }
    list.rest = {"// $done"};
    // Set by hand, because this list was built in memory; read is what normally finds the done
    // line and splits the list there.
    list.doneFound = true;
    expected += "// $done\r\n";
    joblist::write(jobList(), list);
    // Compared through EXPECT_TRUE on purpose: EXPECT_EQ would print both texts of several
    // megabytes on a failure.
    EXPECT_TRUE(readFile(jobList()) == expected);
    const joblist::Lines back = joblist::read(jobList());
    EXPECT_TRUE(back.existing == list.existing);
    EXPECT_EQ(back.rest, list.rest);
}

}  // namespace

// Queuing many clips in one look at the list must leave the list, and report the jobs
// already queued, exactly as queuing them one after the other does: on random lists with
// jobs naming the clips' scripts plain and doubled, in several jobs, jobs naming two
// scripts, named and numbered jobs, clips given twice, and templates of other than two
// jobs a clip.
TEST(JobListQueue, ManyClipsAtOnceAgreeWithOneAfterTheOther) {
    std::mt19937 random(11);
    // The paths are chosen to be confused easily: the same file name in different folders, a name
    // with a blank, and one that ends in .d2v twice. The C: path appears plain and with doubled
    // backslashes, so the doubled script name of the one is the plain script name of the other.
    const std::vector<std::string> clipPaths = {"/v/a.d2v",     "C:\\\\v\\\\f.d2v", "/v/b.d2v",
                                                "/v/c.d2v",     "/v/sub/a.d2v",     "/v/d e.d2v",
                                                "C:\\v\\f.d2v", "/v/a.d2v.d2v",     "/w/b.d2v"};
    // Cuts the four characters of ".d2v", which each path above ends with, so "/v/a.d2v.d2v" gives
    // "/v/a.d2v.avs" and not the script of "/v/a.d2v".
    const auto scriptOf = [](const std::string& path, bool doubled) {
        std::string script = path.substr(0, path.size() - 4) + ".avs";
        return doubled ? clipnames::doubleBackslashes(script) : script;
    };
    for (int round = 0; round < 400; ++round) {
        const int jobsPerClip = round % 7 == 0 ? 3 : 2;
        std::vector<std::string> templateLines = {"// header", "// $numjobs 0"};
        for (int j = 0; j < jobsPerClip; ++j) {
            templateLines.push_back("// $job \"Job " + std::to_string(j + 1) + "\"");
            templateLines.push_back("open \"$input-AVS-filename$\"");
        }
        templateLines.push_back("// $done");
        joblist::Lines list;
        // The empty second line holds the place of the count line, which is filled in once the
        // number of jobs has been drawn.
        list.existing = {"// header", ""};
        const int jobs = static_cast<int>(random() % 12);
        // A list gets 0 to 11 jobs, about one in five with a name that is not a number. Each has 0
        // to 2 script lines, so some jobs name no clip, and a line may name a second script in
        // single quotes.
        for (int j = 0; j < jobs; ++j) {
            list.existing.push_back(random() % 5 == 0
                                        ? "// $job \"mine\""
                                        : "// $job \"Job " + std::to_string(j + 1) + "\"");
            for (int l = static_cast<int>(random() % 3); l > 0; --l) {
                const std::string& path = clipPaths[random() % clipPaths.size()];
                std::string line = "VirtualDub.Open(\"" + scriptOf(path, random() % 2) + "\")";
                if (random() % 4 == 0)
                    line += ",'" + scriptOf(clipPaths[random() % clipPaths.size()], false) + "'";
                if (random() % 6 == 0) line += ".bak";
                list.existing.push_back(line);
            }
        }
        list.existing[1] = "// $numjobs " + std::to_string(jobs);
        list.rest = {"// $done"};
        list.doneFound = true;

        std::vector<std::string> paths;
        std::vector<std::vector<std::string>> prepared;
        // One to five clips are drawn with repetition. A clip given twice must, on its second
        // turn, find the jobs that its first turn has just added.
        for (int c = static_cast<int>(1 + random() % 5); c > 0; --c) {
            paths.push_back(clipPaths[random() % clipPaths.size()]);
            std::vector<std::string> lines = {"// header", "// $numjobs 2"};
            for (int j = 0; j < jobsPerClip; ++j) {
                lines.push_back("// $job \"Job " + std::to_string(j + 1) + "\"");
                // Even jobs name the script plainly and odd ones with doubled backslashes, so
                // finding a clip's jobs has to recognise both forms.
                lines.push_back("VirtualDub.Open(\"" + scriptOf(paths.back(), j % 2) + "\")");
                // Now and then a job that also names another clip's script.
                if (random() % 8 == 0)
                    lines.push_back("// " +
                                    scriptOf(clipPaths[random() % clipPaths.size()], false));
            }
            lines.push_back("// $done");
            prepared.push_back(lines);
        }
        for (const bool replace : {false, true}) {
            // The expected result is built clip by clip on a copy, looking at the list afresh each
            // time. Both modes start from the same list, and the original stays unchanged for the
            // last part of the round.
            joblist::Lines expected = list;
            std::vector<std::vector<int32_t>> expectedQueued(paths.size());
            for (std::size_t i = 0; i < paths.size(); ++i) {
                const std::vector<int32_t> places = joblist::queuedPlaces(expected, paths[i]);
                if (!places.empty()) {
                    if (replace) {
                        joblist::removeJobs(expected, places, templateLines, 2);
                    } else {
                        // Numbers are noted in the mode that keeps the old jobs. When replacing,
                        // the entry stays empty, since the jobs it would name have been removed.
                        expectedQueued[i] = joblist::jobNumbers(expected, places);
                    }
                }
                // The new jobs are added in both modes. Finding a clip already queued leads to a
                // report or a removal, but it does not keep the clip from being queued.
                joblist::addPrepared(expected, prepared[i], 2);
            }
            joblist::Lines actual = list;
            std::vector<joblist::ClipJobs> clips;
            for (std::size_t i = 0; i < paths.size(); ++i) clips.push_back({paths[i], prepared[i]});
            // addClips gets all clips at once and must match the loop above in the list's lines,
            // in the rest, and in one entry per clip, in the clips' order, with an empty one where
            // nothing is reported.
            const auto queued = joblist::addClips(actual, clips, replace, templateLines, 2);
            const std::string what = "round " + std::to_string(round) + (replace ? " replace" : "");
            EXPECT_EQ(joined(actual.existing), joined(expected.existing)) << what;
            EXPECT_EQ(joined(actual.rest), joined(expected.rest)) << what;
            EXPECT_EQ(queued, expectedQueued) << what;
        }
        // The dialog's question finds what the batch would.
        testsupport::TempFolder folder;
        const std::string listPath = folder.file("VirtualDub.jobs");
        // The original list is written and not one of the edited copies, because the question is
        // asked before anything is queued.
        joblist::write(listPath, list);
        const std::vector<QueuedClip> found = joblist::queuedClips(listPath, paths);
        std::size_t next = 0;
        // found holds the clips that already have jobs, in the order given and with repeats, so a
        // single index walks along it while clips without jobs are passed over. The lookup uses
        // the absolute path, but the entry must carry the path as the caller gave it.
        for (const std::string& path : paths) {
            const std::vector<int32_t> places =
                joblist::queuedPlaces(list, platform::absolutePath(path));
            if (places.empty()) continue;
            // An ASSERT and not an EXPECT, as the next lines index found and would read past its
            // end if an entry were missing.
            ASSERT_LT(next, found.size()) << round;
            EXPECT_EQ(found[next].path, path) << round;
            EXPECT_EQ(found[next].jobs, joblist::jobNumbers(list, places)) << round;
            ++next;
        }
        // Catches the opposite fault: entries left over here would be clips reported as queued
        // that the lookup did not find.
        EXPECT_EQ(next, found.size()) << round;
    }
}
