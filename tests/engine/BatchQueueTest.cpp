// A batch that accounts for every clip, shares its job list with other writers and
// queues nothing twice unasked: keep-going, the jobs a list holds already, the lock,
// and clips announced only once their jobs are on the disk.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileLock.h"
#include "support/EngineTestSupport.h"
#include "support/Errors.h"

namespace {

namespace fs = std::filesystem;

using enginetest::crlf;
using enginetest::EngineTest;
using enginetest::letterboxClip;
using enginetest::readFile;
using enginetest::writeFile;
using testsupport::errorOf;

// `name` in the working folder, as the batch names a clip given by a relative path.
std::string here(const std::string& name) {
    return (fs::current_path() / name).string();
}

// The two jobs of a letterbox clip `name` (without extension) in the working folder,
// numbered from `first`.
std::vector<std::string> letterboxJobs(const std::string& name, int first) {
    return enginetest::virtualDubJobs(here(name), first, 45000, "pT8EAA==");
}

std::vector<std::string> listOf(int count, const std::vector<std::vector<std::string>>& jobs) {
    std::vector<std::string> lines{"// example job list", "// $numjobs " + std::to_string(count),
                                   "//", ""};
    for (const auto& part : jobs) lines.insert(lines.end(), part.begin(), part.end());
    lines.push_back("// $done");
    return lines;
}

struct Recorded {
    std::vector<std::string> done;
    std::vector<std::string> failed;
    std::vector<std::string> warnings;
};

class BatchQueue : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        writeFile("VirtualDub.jobs.template", crlf(enginetest::virtualDubTemplate()));
    }
    // Whatever the list holds at the end, VirtualDub runs it as the batch reported.
    void TearDown() override {
        enginetest::expectVirtualDubRunsTheJobs(jobList());
        EngineTest::TearDown();
    }

    Recorded recorded;
    ClipDoneHandler onDone = [this](const ClipSummary& clip) {
        recorded.done.push_back(clip.path);
        for (const auto& w : clip.warnings) recorded.warnings.push_back(clip.path + ": " + w);
    };
    ClipFailedHandler onFailed = [this](const ClipFailure& failure) {
        recorded.failed.push_back(failure.path + ": " + failure.message);
    };
};

TEST_F(BatchQueue, KeepGoingAccountsForEveryClipAndKeepsTheScriptsOfFailedOnes) {
    const std::string a = clip("a.d2v", letterboxClip());
    // Too short for the template's frame range: its jobs cannot be made.
    const std::string shortClip = clip("short.d2v", "size 720 576\nlast 999\n");
    const std::string c = clip("c.d2v", letterboxClip());
    writeFile("short.avs", "# Created with Tavelkin\r\nthe old script\r\n");
    const std::vector<std::string> paths = {a, "missing.d2v", shortClip, c};
    const std::string tooShort =
        "Number of frames couldn't be retreived from mpeg-stream! (1000 frames; a template with a "
        "frame range needs at least 1002)";
    const std::string unreadable = "Could not process .d2v file! (cannot open missing.d2v)";

    struct Case {
        bool keepGoing;
        std::vector<std::string> done;
        std::vector<std::string> failed;  // as recorded in the outcome
        std::vector<std::string> notProcessed;
        std::string thrown;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {true,
         {a, c},
         {"missing.d2v: " + unreadable, shortClip + ": " + tooShort},
         {},
         "(nothing thrown)",
         listOf(4, {letterboxJobs("a", 1), letterboxJobs("c", 3)})},
        {false,
         {a},
         {"missing.d2v: " + unreadable},
         {shortClip, c},
         unreadable,
         listOf(2, {letterboxJobs("a", 1)})},
    };
    for (const Case& k : cases) {
        fs::remove(jobList());
        fs::remove("c.avs");
        recorded = {};
        BatchOptions options;
        options.keepGoing = k.keepGoing;
        BatchOutcome outcome;
        EXPECT_EQ(errorOf([&] { engine->processFiles(paths, options, outcome, onDone, onFailed); }),
                  k.thrown)
            << k.keepGoing;
        std::vector<std::string> failed;
        for (const auto& f : outcome.failed) failed.push_back(f.path + ": " + f.message);
        EXPECT_EQ(recorded.done, k.done) << k.keepGoing;
        EXPECT_EQ(failed, k.failed) << k.keepGoing;
        // The handler hears of failures only when the batch goes on after them.
        EXPECT_EQ(recorded.failed, k.keepGoing ? k.failed : std::vector<std::string>{})
            << k.keepGoing;
        EXPECT_EQ(outcome.clips, 4u);
        EXPECT_EQ(outcome.written, k.done.size()) << k.keepGoing;
        EXPECT_EQ(outcome.notProcessed, k.notProcessed) << k.keepGoing;
        EXPECT_FALSE(outcome.succeeded());
        EXPECT_EQ(readFile(jobList()), crlf(k.list)) << k.keepGoing;
        EXPECT_EQ(readFile("short.avs"), "# Created with Tavelkin\r\nthe old script\r\n")
            << k.keepGoing;
    }
}

// A batch stopped between clips (the dialog's Cancel) keeps the jobs of the clips done
// and accounts for the rest as not processed; it is asked before every clip, in order.
TEST_F(BatchQueue, AStopBeforeAClipKeepsTheClipsDoneAndLeavesTheRest) {
    const std::string a = clip("a.d2v", letterboxClip());
    const std::string b = clip("b.d2v", letterboxClip());
    const std::string c = clip("c.d2v", letterboxClip());
    std::vector<std::size_t> asked;
    BatchOptions options;
    options.keepGoing = true;
    options.beforeClip = [&asked](std::size_t index) {
        asked.push_back(index);
        return index < 1;
    };
    BatchOutcome outcome;
    EXPECT_EQ(errorOf([&] {
                  engine->processFiles({a, b, c}, options, outcome, onDone, onFailed);
              }),
              "(nothing thrown)");
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(recorded.done, (std::vector<std::string>{a}));
    EXPECT_EQ(outcome.written, 1u);
    EXPECT_EQ(outcome.notProcessed, (std::vector<std::string>{b, c}));
    EXPECT_EQ(readFile(jobList()), crlf(listOf(2, {letterboxJobs("a", 1)})));
    EXPECT_FALSE(fs::exists("b.avs"));

    // A batch that analyses all its clips first is asked during that analysis, and a stop
    // there writes none of them.
    fs::remove("a.avs");
    asked.clear();
    recorded = {};
    options.consensusCrop = true;
    BatchOutcome analysing;
    EXPECT_EQ(errorOf([&] {
                  engine->processFiles({a, b, c}, options, analysing, onDone, onFailed);
              }),
              "(nothing thrown)");
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(recorded.done, std::vector<std::string>{});
    EXPECT_EQ(analysing.written, 0u);
    EXPECT_EQ(analysing.notProcessed, (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(readFile(jobList()), crlf(listOf(2, {letterboxJobs("a", 1)})));
    EXPECT_FALSE(fs::exists("a.avs"));

    // The checks that come before any file is touched answer on their own as well.
    fs::remove("VirtualDub.jobs.template");
    EXPECT_EQ(
        errorOf([&] { engine->checkBatch({a}); }).rfind("Job-Template could not be loaded!", 0),
        0u);
    EXPECT_EQ(readFile(jobList()), crlf(listOf(2, {letterboxJobs("a", 1)})));
}

TEST_F(BatchQueue, AClipAlreadyQueuedIsWarnedAboutOrReplaced) {
    const std::string a = clip("a.d2v", letterboxClip());
    const std::string b = clip("b.d2v", letterboxClip());
    // Named like a's script but another file: not a's job.
    const std::vector<std::string> lookalike = {
        "// $job \"Job 5\"", "open \"/media" + here("a.avs") + "\"",
        "open \"" + here("a.avs") + ".bak\"", "open \"" + here("xa.avs") + "\""};
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> paths;
        bool replace;
        std::vector<std::string> warnings;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"not queued: appended silently",
         listOf(2, {letterboxJobs("b", 1)}),
         {a},
         false,
         {},
         listOf(4, {letterboxJobs("b", 1), letterboxJobs("a", 3)})},
        {"queued: appended with a warning",
         listOf(4, {letterboxJobs("a", 1), letterboxJobs("b", 3)}),
         {a},
         false,
         {"a.d2v: already queued in VirtualDub.jobs (jobs 1 and 2)"},
         listOf(6, {letterboxJobs("a", 1), letterboxJobs("b", 3), letterboxJobs("a", 5)})},
        {"queued: replaced, the jobs after it renumbered",
         listOf(4, {letterboxJobs("a", 1), letterboxJobs("b", 3)}),
         {a},
         true,
         {},
         listOf(4, {letterboxJobs("b", 1), letterboxJobs("a", 3)})},
        {"the same clip twice in one batch: the second sees the first",
         listOf(0, {}),
         {a, a},
         false,
         {"a.d2v: already queued in VirtualDub.jobs (jobs 1 and 2)"},
         listOf(4, {letterboxJobs("a", 1), letterboxJobs("a", 3)})},
        {"the same clip twice, replacing: once",
         listOf(0, {}),
         {a, a},
         true,
         {},
         listOf(2, {letterboxJobs("a", 1)})},
        {"look-alike names are other clips'",
         [&] {
             auto lines = listOf(5, {letterboxJobs("b", 1)});
             lines.insert(lines.end() - 1, lookalike.begin(), lookalike.end());
             return lines;
         }(),
         {a},
         true,
         {},
         [&] {
             auto lines = listOf(7, {letterboxJobs("b", 1)});
             lines.insert(lines.end() - 1, lookalike.begin(), lookalike.end());
             const auto jobs = letterboxJobs("a", 6);
             lines.insert(lines.end() - 1, jobs.begin(), jobs.end());
             return lines;
         }()},
    };
    for (const Case& c : cases) {
        writeFile(jobList(), crlf(c.before));
        recorded = {};
        BatchOptions options;
        options.replaceQueued = c.replace;
        BatchOutcome outcome;
        engine->processFiles(c.paths, options, outcome, onDone);
        EXPECT_EQ(recorded.warnings, c.warnings) << c.name;
        EXPECT_EQ(outcome.withWarnings, c.warnings.size()) << c.name;
        EXPECT_EQ(readFile(jobList()), crlf(c.after)) << c.name;
    }

    // The dialog asks before it runs; a job the user named keeps its name when others go.
    writeFile(jobList(),
              crlf(listOf(4, {letterboxJobs("a", 1),
                              {"// $job \"mine\"", "open \"" + here("b.avs") + "\""},
                              {"// $job \"Job 4\"", "open \"" + here("a.avs") + "\""}})));
    const std::vector<QueuedClip> queued = engine->queuedClips({a, b, "c.d2v"});
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].path, a);
    EXPECT_EQ(queued[0].jobs, (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(JobEngine::queuedWarning(queued[0].jobs),
              "already queued in VirtualDub.jobs (jobs 1, 2 and 4)");
    EXPECT_EQ(JobEngine::queuedWarning(queued[1].jobs),
              "already queued in VirtualDub.jobs (job 3)");
    BatchOptions replace;
    replace.replaceQueued = true;
    BatchOutcome outcome;
    engine->processFiles({a}, replace, outcome);
    EXPECT_EQ(readFile(jobList()),
              crlf(listOf(3, {{"// $job \"mine\"", "open \"" + here("b.avs") + "\""},
                              letterboxJobs("a", 2)})));
}

// Another writer changes the list while the batch runs (here: while a failed clip is
// reported); the batch's commit waits for its lock, reads the list again and adds its
// jobs after what it finds.
TEST_F(BatchQueue, ACommitWaitsForTheLockAndKeepsWhatAnotherWriterAdded) {
    const std::string a = clip("a.d2v", letterboxClip());
    const std::string c = clip("c.d2v", letterboxClip());
    writeFile(jobList(), crlf(listOf(0, {})));
    std::thread writer;
    ClipFailedHandler otherWriter = [&](const ClipFailure&) {
        writer = std::thread([this] {
            platform::FileLock lock(jobList() + ".lock");
            ASSERT_TRUE(lock.lock()) << lock.error();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            writeFile(jobList(), crlf(listOf(2, {letterboxJobs("x", 1)})));
        });
        // The writer holds the lock before the batch goes on.
        for (int i = 0; i < 200; ++i) {
            platform::FileLock probe(jobList() + ".lock");
            if (probe.tryLock() == platform::FileLock::Attempt::Busy) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    BatchOptions options;
    options.keepGoing = true;
    BatchOutcome outcome;
    testing::internal::CaptureStderr();
    engine->processFiles({a, "missing.d2v", c}, options, outcome, onDone, otherWriter);
    const std::string err = testing::internal::GetCapturedStderr();
    writer.join();
    EXPECT_EQ(err, "Waiting for another program to finish with " + jobList() + "...\n");
    EXPECT_EQ(
        readFile(jobList()),
        crlf(listOf(6, {letterboxJobs("x", 1), letterboxJobs("a", 3), letterboxJobs("c", 5)})));
    EXPECT_EQ(recorded.done, (std::vector<std::string>{a, c}));
}

// A clip is announced only once its jobs are on the disk: when the list cannot be
// replaced, none is, and every clip is accounted for as failed.
TEST_F(BatchQueue, NoClipIsAnnouncedWhenItsJobsCannotBeWritten) {
    const std::string a = clip("a.d2v", letterboxClip());
    const std::string c = clip("c.d2v", letterboxClip());
    ClipFailedHandler listGone = [&](const ClipFailure& failure) {
        recorded.failed.push_back(failure.path);
        if (failure.path == "missing.d2v") fs::create_directory(jobList());
    };
    BatchOptions options;
    options.keepGoing = true;
    BatchOutcome outcome;
    const std::string error = errorOf([&] {
        engine->processFiles({a, "missing.d2v", c}, options, outcome, onDone, listGone);
    });
    // The clips whose new scripts are on the disk without their jobs are named.
    EXPECT_EQ(error, "Couldn't open VirtualDub.jobs for output! (" + jobList() +
                         ": not a regular file) The new scripts a.avs and c.avs have no jobs in "
                         "the list.");
    EXPECT_EQ(recorded.done, std::vector<std::string>{});
    EXPECT_EQ(recorded.failed, (std::vector<std::string>{"missing.d2v", a, c}));
    EXPECT_EQ(outcome.written, 0u);
    EXPECT_EQ(outcome.failed.size(), 3u);
    EXPECT_TRUE(fs::is_directory(jobList()));
}

// A lock file that cannot be opened (here a folder in its place, or a link) ends the batch
// before any clip is touched, as a job list that cannot be written does.
TEST_F(BatchQueue, ALockFileThatCannotBeOpenedStopsTheBatchBeforeAnyScript) {
    const std::string a = clip("a.d2v", letterboxClip());
    const std::string lock = jobList() + ".lock";
    for (bool link : {false, true}) {
        std::error_code ignored;
        fs::remove_all(lock, ignored);
        if (link && platform::pathSeparator != '/') continue;
        if (link)
            fs::create_symlink(folder + "/nowhere", lock);
        else
            fs::create_directory(lock);
        const std::string error = errorOf([&] { engine->processFiles({a}); });
        EXPECT_EQ(error.rfind("Couldn't open VirtualDub.jobs for output! (cannot open the lock "
                              "file " +
                                  lock + ": ",
                              0),
                  0u)
            << error;
        EXPECT_FALSE(fs::exists("a.avs")) << link;
        EXPECT_FALSE(fs::exists(jobList())) << link;
        EXPECT_FALSE(fs::exists(folder + "/nowhere")) << link;
    }
}

// A holder that never lets the lock go: with a timeout the batch fails as with a list that
// cannot be written, and the list stays as it was.
TEST_F(BatchQueue, ALockHeldPastTheTimeoutFailsTheBatch) {
    const std::string a = clip("a.d2v", letterboxClip());
    writeFile(jobList(), crlf(listOf(0, {})));
    platform::FileLock holder(jobList() + ".lock");
    ASSERT_TRUE(holder.lock()) << holder.error();
    BatchOptions options;
    options.lockTimeout = std::chrono::seconds(0);
    BatchOutcome outcome;
    const std::string error = errorOf([&] { engine->processFiles({a}, options, outcome); });
    EXPECT_EQ(error, "Couldn't open VirtualDub.jobs for output! (another program held the lock " +
                         jobList() +
                         ".lock for 0 seconds) The new script a.avs has no jobs in the list.");
    EXPECT_EQ(readFile(jobList()), crlf(listOf(0, {})));
    EXPECT_EQ(outcome.written, 0u);
}

// Temporary files of the list that a killed writer left are removed under the lock once
// they are a day old; younger ones, and any other file, stay.
TEST_F(BatchQueue, TheListsOldTemporaryFilesAreRemovedUnderTheLock) {
    const std::string a = clip("a.d2v", letterboxClip());
    const auto dayAndMore = fs::file_time_type::clock::now() - std::chrono::hours(25);
    struct Leftover {
        std::string name;
        bool old;
        bool removed;
    };
    const Leftover leftovers[] = {
        {"VirtualDub.jobs.tmpAb12Cd", true, true},  {"VirtualDub.jobs.tmpXyZ789", false, false},
        {"VirtualDub.jobs.tmpAb12C", true, false},  {"VirtualDub.jobs.tmpAb12Cde", true, false},
        {"VirtualDub.jobs.tmpAb-2Cd", true, false}, {"other.jobs.tmpAb12Cd", true, false},
        {"a.avs.tmpAb12Cd", true, false},
    };
    for (const Leftover& leftover : leftovers) {
        writeFile(leftover.name, "left behind");
        if (leftover.old) fs::last_write_time(leftover.name, dayAndMore);
    }
    engine->processFiles({a});
    for (const Leftover& leftover : leftovers)
        EXPECT_EQ(fs::exists(leftover.name), !leftover.removed) << leftover.name;
}

}  // namespace
