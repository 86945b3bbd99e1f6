// The job list as the runner reads and changes it, the job's own lines, the clip scripts it
// runs and the target size it reads: each on texts made in the test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/AvsScript.h"
#include "runner/JobList.h"
#include "runner/JobScript.h"
#include "runner/TargetSize.h"

namespace {

using runner::Bookkeeping;
using runner::JobList;
using runner::JobState;

const std::string listText =
    "// VirtualDub job list\r\n"
    "// $numjobs 3\r\n"
    "\r\n"
    "// $job \"Job 1\"\r\n"
    "// $input \"/v/a.avs\"\r\n"
    "// $state 2\r\n"
    "// $script\r\n"
    "VirtualDub.Open(\"/v/a.avs\",0,0);\r\n"
    "// $endjob\r\n"
    "// $job \"Job 2\"\n"
    "//$STATE 5\n"
    "// $error \"old\"\n"
    "// $script\n"
    "VirtualDub.Open(\"/v/b.avs\",0,0);\n"
    "// $endjob\n"
    "// $job \"Job 3\"\r\n"
    "// $script\r\n"
    "VirtualDub.Open(\"/v/c.avs\",0,0);\r\n"
    "// $endjob\r\n"
    "// $done\r\n";

TEST(RunnerJobList, ReadsJobsStatesAndScriptsAsTheListsReaderDoes) {
    const JobList list(listText);
    ASSERT_EQ(list.jobs().size(), 3u);
    EXPECT_EQ(list.jobs()[0].name, "Job 1");
    EXPECT_EQ(list.jobs()[0].state, JobState::Done);
    // Keywords in any case, with or without a blank after "//".
    EXPECT_EQ(list.jobs()[1].state, JobState::Error);
    // No state line: waiting.
    EXPECT_EQ(list.jobs()[2].state, JobState::Waiting);
    EXPECT_EQ(list.jobs()[2].script,
              std::vector<std::string>{"VirtualDub.Open(\"/v/c.avs\",0,0);"});
    // A list that is not changed reads back byte for byte, mixed line ends included.
    EXPECT_EQ(list.text(), listText);
}

TEST(RunnerJobList, LineEndsAndJobsTheReaderDrops) {
    // CR alone, LF CR and NUL end lines too.
    const JobList ends(std::string("// $job \"A\"\r// $script\n\rX;\0// $endjob\n", 38));
    ASSERT_EQ(ends.jobs().size(), 1u);
    EXPECT_EQ(ends.jobs()[0].script, std::vector<std::string>{"X;"});
    // A second job line discards the first; a job without its end line is no job.
    const JobList list(
        "// $job \"B\"\n// $job \"C\"\n// $script\nY;\n// $endjob\n// $job \"D\"\n// "
        "$script\nZ;\n");
    ASSERT_EQ(list.jobs().size(), 1u);
    EXPECT_EQ(list.jobs()[0].name, "C");
}

TEST(RunnerJobList, BookkeepingReplacesOnlyItsOwnLines) {
    JobList list(listText);
    Bookkeeping entry;
    entry.state = JobState::Error;
    entry.startTime = 0x01dc4e9b5f3e8a00ull;
    entry.endTime = 0x01dc4e9b6f3e8a00ull;
    entry.error = "script line 7 is not one tavelkin-run can run: 'Tweak(sat=\"1.2\")'";
    list.setBookkeeping(1, entry);
    const std::string expected =
        "// $job \"Job 2\"\n"
        "// $state 5\n"
        "// $start_time 01dc4e9b 5f3e8a00\n"
        "// $end_time 01dc4e9b 6f3e8a00\n"
        "// $error \"script line 7 is not one tavelkin-run can run: 'Tweak(sat='1.2')'\"\n"
        "// $script\n";
    const std::string text = list.text();
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(text.find("old"), std::string::npos);
    // The other jobs and the lines around them keep their bytes.
    EXPECT_EQ(text.substr(0, text.find("// $job \"Job 2\"")),
              listText.substr(0, listText.find("// $job \"Job 2\"")));
    EXPECT_EQ(text.substr(text.find("// $job \"Job 3\"")),
              listText.substr(listText.find("// $job \"Job 3\"")));

    // A job in progress names its runner; going back to waiting drops it again.
    Bookkeeping running;
    running.state = JobState::InProgress;
    running.runnerId = "0123456789abcdef";
    running.runnerName = "tavelkin-run 42 on box";
    list.setBookkeeping(2, running);
    EXPECT_EQ(list.jobs()[2].runnerId, "0123456789abcdef");
    EXPECT_EQ(list.find(list.jobs()[2].key(), JobState::InProgress, &running.runnerId), 2);
    list.setBookkeeping(2, Bookkeeping{});
    EXPECT_EQ(list.jobs()[2].state, JobState::Waiting);
    EXPECT_EQ(list.text().find("runner"), std::string::npos);
}

TEST(RunnerJobScript, ReadsTheLinesAJobRunsBy) {
    const runner::JobScript job = runner::readJobScript({
        "VirtualDub.Open(\"D:\\\\Video\\\\Clip 1.avs\",0,0);",
        "VirtualDub.audio.SetSource(1); // kept as the clip's audio",
        "VirtualDub.video.SetCompression(0x64697678,0,10000,0);",
        "VirtualDub.video.SetCompData(4,\"f7gE\nAA==\");",
        "  VirtualDub.subset.AddRange(010,1200);",
        "VirtualDub.SaveAVI(\"/v/a\\x41.avi\");",
        "",
        "VirtualDub.Close();",
    });
    EXPECT_EQ(job.open, "D:\\Video\\Clip 1.avs");
    EXPECT_EQ(job.output, "/v/aA.avi");
    ASSERT_TRUE(job.fourcc);
    EXPECT_EQ(runner::fourccText(*job.fourcc), "xvid");
    // Characters outside Base64 are passed over.
    EXPECT_EQ(job.codecData, (std::vector<uint8_t>{0x7f, 0xb8, 0x04, 0x00}));
    ASSERT_EQ(job.ranges.size(), 1u);
    EXPECT_EQ(job.ranges[0].start, 8);  // a leading 0 is octal
    EXPECT_EQ(job.ranges[0].count, 1200);
}

TEST(RunnerJobScript, RefusesWhatItCannotFollow) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"VirtualDub.Open(\"a.avs\");", "VirtualDub.video.filters.Add(\"resize\");",
          "VirtualDub.SaveAVI(\"a.avi\");"},
         "VirtualDub filter"},
        {{"VirtualDub.Open(\"a.avs);"}, "unterminated string"},
        {{"VirtualDub.Open(\"a.avs\");", "VirtualDub.subset.AddRange(08,1);"}, "the number '08'"},
        {{"VirtualDub.SaveAVI(\"a.avi\");"}, "opens no script"},
        {{"VirtualDub.Open(\"a.avs\");"}, "saves no AVI"},
    };
    for (const auto& c : cases) {
        try {
            runner::readJobScript(c.first);
            ADD_FAILURE() << "accepted: " << c.first.back();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.second), std::string::npos) << e.what();
        }
    }
    // Codec data before any compressor, or longer than its text, is ignored.
    const runner::JobScript ignored = runner::readJobScript(
        {"VirtualDub.Open(\"a.avs\");", "VirtualDub.video.SetCompData(4,\"0gKWSQ==\");",
         "VirtualDub.video.SetCompression(0x64697678,0,10000,0);",
         "VirtualDub.video.SetCompData(7,\"0gKW\");", "VirtualDub.SaveAVI(\"a.avi\");"});
    EXPECT_FALSE(ignored.codecDataGiven);
}

TEST(RunnerClipScript, RunsEveryFormTheWriterMakes) {
    const runner::ClipScript script = runner::parseClipScript(
        "# Created with Tavelkin\r\n#\r\nLoadPlugin(\"/w/DGDecode.dll\")\r\n"
        "LoadPlugin(\"/w/UnDot.dll\")\r\nmpeg2source(\"clip.d2v\")\r\n\r\nAssumeTFF()\r\n"
        "SeparateFields()\r\nSelectEven()\r\ncrop(8, 42,704,204)  # the picture\r\n"
        "LanczosResize(704,288)\r\nUndot()\r\n",
        "/v", "/v/clip.avs");
    EXPECT_EQ(script.source, "/v/clip.d2v");
    using Kind = runner::ScriptStep::Kind;
    ASSERT_EQ(script.steps.size(), 6u);
    EXPECT_EQ(script.steps[0].kind, Kind::AssumeTFF);
    EXPECT_EQ(script.steps[3].kind, Kind::Crop);
    EXPECT_EQ(script.steps[3].values[1], 42);
    EXPECT_EQ(script.steps[4].kind, Kind::LanczosResize);
    EXPECT_EQ(script.steps[5].kind, Kind::Undot);
}

TEST(RunnerClipScript, AnyOtherLineFailsNamingItself) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mpeg2source(\"a.d2v\")\ncrop(0,0,720,576)\nLanczosResize(704,288)\n\n\n\nTweak(sat=1.2)"
         "\n",
         "script line 7 is not one tavelkin-run can run: 'Tweak(sat=1.2)'"},
        {"mpeg2source(\"a.d2v\")\ncrop(0,0,720)\n",
         "script line 2 is not one tavelkin-run can run: 'crop(0,0,720)'"},
        {"crop(0,0,720,576)\nmpeg2source(\"a.d2v\")\n",
         "script line 1 is not one tavelkin-run can run: 'crop(0,0,720,576)'"},
        {"mpeg2source(\"a.d2v\", idct=3)\n",
         "script line 1 is not one tavelkin-run can run: 'mpeg2source(\"a.d2v\", idct=3)'"},
        {"mpeg2source(\"a.d2v\")\nUndot\n",
         "script line 2 is not one tavelkin-run can run: 'Undot'"},
        {"# nothing\n", "script /v/a.avs has no mpeg2source line"},
    };
    for (const auto& c : cases) {
        try {
            runner::parseClipScript(c.first, "/v", "/v/a.avs");
            ADD_FAILURE() << "accepted: " << c.first;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.second);
        }
    }
}

TEST(RunnerTargetSize, ReadFromWhereTheDummyStoodOrComputed) {
    runner::JobScript job;
    job.codecDataGiven = true;
    // The example template's four bytes: the size alone.
    job.codecData = {0x7f, 0xb8, 0x04, 0x00};
    runner::TargetSize size = runner::targetSize(job, {}, 640, 352, 45000, 0.25);
    EXPECT_TRUE(size.fromCodecData);
    EXPECT_EQ(size.kilobytes, 309375u);

    // A codec's real configuration: the place is where the template's dummy stands.
    const std::vector<std::string> templateLines = {
        "VirtualDub.video.SetCompData(12,\"AQIDBNIClkkFBgcI\");"};
    job.codecData = {1, 2, 3, 4, 0x2e, 0x23, 0, 0, 5, 6, 7, 8};
    size = runner::targetSize(job, templateLines, 512, 384, 1501, 0.25);
    EXPECT_TRUE(size.fromCodecData);
    EXPECT_EQ(size.kilobytes, 9006u);

    // Without the template that place is unknown, and the batch's formula gives it.
    size = runner::targetSize(job, {}, 512, 384, 1501, 0.25);
    EXPECT_FALSE(size.fromCodecData);
    EXPECT_EQ(size.kilobytes, 9006u);
    EXPECT_NE(size.note.find("computed from Avi-Quality"), std::string::npos);

    // The dummy still in place (a template's job run as it is) holds no size.
    job.codecData = {0xd2, 0x02, 0x96, 0x49};
    size = runner::targetSize(job, {}, 640, 352, 45000, 0.25);
    EXPECT_FALSE(size.fromCodecData);
    EXPECT_EQ(size.kilobytes, 309375u);

    EXPECT_EQ(runner::bitRateFor(309375, 45000, 25, 1), 1408000);
}

}  // namespace
