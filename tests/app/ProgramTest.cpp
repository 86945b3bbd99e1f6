// The program as a user at a terminal without a display runs it: a copy of the
// executable beside a frame source library (the fake one under the library's real file
// name), started in a working folder of its own with no DISPLAY. The program's window
// part is copied only where a test needs it, so every other test shows that a run
// without a display does not need it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/JobTemplate.h"
#include "support/ProgramFiles.h"
#include "support/TempFolder.h"
#include "tavelkin/Version.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;

using testsupport::readFile;
using testsupport::writeFile;

struct ProgramRun {
    int status = -1;  // exit status; 128 + signal number when killed
    std::string out;
    std::string err;
};

// The notice of a missing config.ini, naming the folder it was looked for in.
std::string missingConfigIn(const std::string& folder) {
    return "Info: Couldn't find \"Config.ini\"; usind default values! (looked for in " + folder +
           ")\n";
}
const char* const refusal = "Error!: Please add *.d2v files only!\n";

using testsupport::jobTemplate;

class ProgramTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::string bin = folder.file("bin");
    std::string work = folder.file("work");

    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(work);
        fs::copy_file(TAVELKIN_PROGRAM, bin + "/tavelkin");
        fs::copy_file(FAKE_DGDECODE, bin + "/libdgdecode.so");
        // The scripts name the user's two plug-ins, which must be in the working folder.
        writeFile(inWork("DGDecode.dll"), "");
        writeFile(inWork("UnDot.dll"), "");
    }

    std::string inWork(const std::string& name) const { return work + "/" + name; }

    // Where the runs' standard output goes instead of a file of their own, when set.
    std::string standardOutput;

    // Puts the program's window part beside the copy, where the build makes it a module.
    void copyWindowPart() const {
#ifdef TAVELKIN_GUI_MODULE
        const fs::path module = TAVELKIN_GUI_MODULE;
        fs::copy_file(module, bin + "/" + module.filename().string());
#endif
    }

    void writeConfig() {
        writeFile(inWork("config.ini"), testsupport::configText(work));
    }

    std::string makeClip(const std::string& name) {
        writeFile(inWork(name), testsupport::fakeClip());
        return inWork(name);
    }

    // A limit of the child's resources (setrlimit), set before the program starts.
    struct Limit {
        int resource;
        rlim_t value;
    };

    // Runs the copied program in the working folder without a display; `settings`
    // ("NAME=value") replace the variables of the same names.
    ProgramRun run(const std::vector<std::string>& args,
                   const std::vector<std::string>& settings = {},
                   const std::vector<Limit>& limits = {}) const {
        return finish(start(args, settings, "", false, limits));
    }

    // A run under way: the child and the files its output goes to.
    struct Started {
        pid_t child = -1;
        std::string outPath;
        std::string errPath;
    };

    // Starts the program as run() does; `tag` names its output files, so that several
    // runs may go on at once. With `closedPipe`, standard output is a pipe whose reader
    // has already gone.
    Started start(const std::vector<std::string>& args,
                  const std::vector<std::string>& settings = {}, const std::string& tag = "",
                  bool closedPipe = false, const std::vector<Limit>& limits = {}) const {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                entry.rfind("HOME=", 0) == 0) {
                continue;
            }
            bool replaced = false;
            for (const std::string& setting : settings) {
                const std::string name = setting.substr(0, setting.find('=') + 1);
                replaced = replaced || entry.rfind(name, 0) == 0;
            }
            if (!replaced) environment.push_back(entry);
        }
        environment.insert(environment.end(), settings.begin(), settings.end());
        environment.push_back("HOME=" + folder.path());

        const std::string program = bin + "/tavelkin";
        Started started;
        started.outPath =
            standardOutput.empty() ? folder.file("stdout" + tag + ".txt") : standardOutput;
        started.errPath = folder.file("stderr" + tag + ".txt");
        int pipeEnds[2] = {-1, -1};
        if (closedPipe) {
            if (pipe(pipeEnds) != 0) return started;
            close(pipeEnds[0]);  // nobody will ever read
        }
        started.child = fork();
        if (started.child == 0) {
            const int out = closedPipe
                                ? pipeEnds[1]
                                : open(started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
                chdir(work.c_str()) != 0) {
                _exit(126);
            }
            // The test's own handling of the signal is not what a shell gives the program.
            signal(SIGPIPE, SIG_DFL);
            if (!limits.empty()) {
                // Only the three standard handles go to the program, so that a limit on
                // file handles means the same under any test runner.
                for (int fd = 3; fd < 1024; ++fd) close(fd);
            }
            for (const Limit& limit : limits) {
                rlimit value{};
                getrlimit(limit.resource, &value);
                value.rlim_cur = limit.value;
                if (setrlimit(limit.resource, &value) != 0) _exit(126);
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (closedPipe) close(pipeEnds[1]);
        return started;
    }

    ProgramRun finish(const Started& started) const {
        int status = 0;
        waitpid(started.child, &status, 0);
        ProgramRun result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (standardOutput.empty() && fs::exists(started.outPath))
            result.out = readFile(started.outPath);
        result.err = readFile(started.errPath);
        return result;
    }
};

std::string show(const ProgramRun& r) {
    return "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

TEST_F(ProgramTest, HelpGoesToStandardOutputAndTouchesNothing) {
    for (const char* help : {"-h", "--help"}) {
        const ProgramRun r = run({help});
        EXPECT_EQ(r.status, 0) << help << "\n" << show(r);
        EXPECT_NE(r.out.find("input files (*.d2v)"), std::string::npos) << help << "\n" << show(r);
        EXPECT_NE(r.out.find("displays help on the command line parameters"), std::string::npos)
            << help;
        for (const char* option : {"-k, --keep-going", "--replace", "--version"}) {
            EXPECT_NE(r.out.find(option), std::string::npos) << help << ": " << option;
        }
        EXPECT_EQ(r.err, "") << help;
        EXPECT_FALSE(fs::exists(inWork("config.ini"))) << help;
    }
}

// The window part is loaded first where a display may be there: beside the program in the
// build folder, in the private library folder of an installed tree. Either way the version
// needs no display, engine or settings.
TEST_F(ProgramTest, VersionIsPrintedWithOrWithoutADisplay) {
    const struct {
        const char* name;
        const char* windowPart;  // "" none, "beside" the program, "installed" under lib/
        std::vector<std::string> settings;
    } cases[] = {
        {"no display", "", {}},
        {"a display that cannot be opened, window part beside", "beside", {"DISPLAY=:9999"}},
#ifdef TAVELKIN_INSTALLED_GUI_MODULE
        {"a display that cannot be opened, installed tree", "installed", {"DISPLAY=:9999"}},
#endif
    };
    for (const auto& c : cases) {
        fs::remove_all(folder.file("lib"));
        fs::remove(bin + "/tavelkin-gui.so");
        if (std::string(c.windowPart) == "beside") copyWindowPart();
#ifdef TAVELKIN_INSTALLED_GUI_MODULE
        if (std::string(c.windowPart) == "installed") {
            const fs::path installed = fs::path(bin) / TAVELKIN_INSTALLED_GUI_MODULE;
            fs::create_directories(installed.parent_path());
            fs::copy_file(TAVELKIN_GUI_MODULE, installed);
        }
#endif
        const ProgramRun r = run({"--version"}, c.settings);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << show(r);
        EXPECT_EQ(r.out, "tavelkin " TAVELKIN_VERSION "\n") << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_FALSE(fs::exists(inWork("config.ini"))) << c.name;
    }
}

// Without a display, or without the window part (a machine with only the program's
// package), no arguments get the reason and the usage instead of the dialog.
TEST_F(ProgramTest, WithoutADisplayNoArgumentsSayWhyTheDialogCannotOpen) {
    const struct {
        const char* windowPart;
        std::vector<std::string> settings;
        const char* reason;
    } cases[] = {
        {"beside",
         {},
         "tavelkin: the dialog needs a display, and none can be opened here; "
         "give .d2v files to run a batch\n"},
        {"beside", {"DISPLAY=:9999"}, "tavelkin: the dialog needs a display"},
        {"",
         {"DISPLAY=:9999"},
         "tavelkin: the dialog is in the package tavelkin-gui, which is "
         "not installed ("},
    };
    writeConfig();
    const std::string before = readFile(inWork("config.ini"));
    for (const auto& c : cases) {
        fs::remove(bin + "/tavelkin-gui.so");
        if (std::string(c.windowPart) == "beside") copyWindowPart();
        const ProgramRun r = run({}, c.settings);
        EXPECT_EQ(r.status, 2) << c.reason << "\n" << show(r);
        EXPECT_EQ(r.err.find(c.reason), 0u) << r.err;
        EXPECT_NE(r.err.find("Usage: tavelkin"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("GTK"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(inWork("config.ini")), before);
    }
}

// The toolkit drops an argument it cannot convert with only a warning; the batch would
// then skip that clip and succeed, or, with no other argument, try to open the dialog.
TEST_F(ProgramTest, AnArgumentTheLocaleCannotConvertRefusesTheWholeCommandLine) {
    makeClip("good.d2v");
    const std::string latin1 = "caf\xe9.d2v";  // not UTF-8
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{latin1}, "Error!: Parameter 1 cannot be read as text in the current locale!\n"},
        {{"good.d2v", latin1},
         "Error!: Parameter 2 cannot be read as text in the current locale!\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = run(c.args, {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(r.status, 1) << show(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << show(r);
        EXPECT_EQ(r.out, "") << show(r);
        EXPECT_FALSE(fs::exists(inWork("config.ini"))) << "no engine was made";
        EXPECT_FALSE(fs::exists(inWork("good.avs")));
    }
}

TEST_F(ProgramTest, RefusedCommandLinesEndBeforeAnyWork) {
    makeClip("good.d2v");
    const std::vector<std::vector<std::string>> refused = {
        {"good.d2v", "movie.d2v.bak"}, {"x"}, {"movie.d2"}, {"movie.avs"}, {"good.d2v", "x"}};
    for (const auto& args : refused) {
        const std::string name = args.back();
        const ProgramRun r = run(args);
        EXPECT_EQ(r.status, 1) << name << "\n" << show(r);
        EXPECT_EQ(r.err, refusal) << name << "\n" << show(r);
        EXPECT_EQ(r.out, "") << name;
        EXPECT_FALSE(fs::exists(inWork("config.ini"))) << name << ": no engine was made";
        EXPECT_FALSE(fs::exists(inWork("good.avs"))) << name;
    }

    const ProgramRun unknown = run({"-x", "good.d2v"});
    EXPECT_EQ(unknown.status, 1) << show(unknown);
    EXPECT_NE(unknown.err.find("Unknown option"), std::string::npos) << show(unknown);
    EXPECT_FALSE(fs::exists(inWork("good.avs")));
}

TEST_F(ProgramTest, BatchPrintsOneLinePerClipAndWritesScriptsJobsAndConfig) {
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("one.d2v");
    makeClip("Two.D2V");
    // A parameter starting with the slash of an absolute path is a file, not an option.
    const ProgramRun r = run({"one.d2v", inWork("Two.D2V")});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.err, "2 clips: 2 written, 0 failed, 0 not processed\n") << show(r);
    std::istringstream lines(r.out);
    std::string first, second, extra;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first.rfind("one.d2v: crop ", 0), 0u) << show(r);
    EXPECT_EQ(second.rfind(inWork("Two.D2V") + ": crop ", 0), 0u) << show(r);
    EXPECT_NE(first.find(" -> "), std::string::npos) << first;
    EXPECT_NE(first.find(", 1500 frames, "), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.size() - 3), " KB") << first;
    EXPECT_FALSE(std::getline(lines, extra)) << show(r);
    EXPECT_TRUE(fs::exists(inWork("one.avs")));
    EXPECT_TRUE(fs::exists(inWork("Two.avs")));
    EXPECT_TRUE(fs::exists(inWork("VirtualDub.jobs")));
    EXPECT_NE(readFile(inWork("config.ini")).find("Prelines = 2"), std::string::npos);
}

// The path reaches the file system byte for byte, whatever the locale says about the
// characters in it.
TEST_F(ProgramTest, ANonAsciiPathIsProcessedInEveryLocale) {
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    const std::string name = "Ferien-\303\234ber";  // "Ferien-Über" in UTF-8
    const std::string clip = name + ".d2v";
    makeClip(clip);
    for (const std::string locale : {"C", "C.UTF-8"}) {
        fs::remove(inWork(name + ".avs"));
        const ProgramRun r = run({clip}, {"LC_ALL=" + locale, "LANG=" + locale});
        EXPECT_EQ(r.status, 0) << locale << "\n" << show(r);
        EXPECT_EQ(r.out.rfind(clip + ": crop ", 0), 0u) << locale << "\n" << show(r);
        EXPECT_TRUE(fs::exists(inWork(name + ".avs"))) << locale;
    }
}

TEST_F(ProgramTest, AFailedBatchReportsAfterEndingTheEngineAndKeepsEarlierWork) {
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("one.d2v");
    makeClip("three.d2v");
    fs::remove(inWork("config.ini"));  // rewritten at the end even though the batch fails
    fs::create_directories(folder.file("VirtualDub"));
    const ProgramRun r = run({"one.d2v", "missing.d2v", "three.d2v"});
    EXPECT_EQ(r.status, 1) << show(r);
    // The clip is named before the message, which names none.
    EXPECT_EQ(r.err, missingConfigIn(work) +
                         "missing.d2v: failed\n"
                         "An exception occured!: Could not process .d2v file! (cannot open "
                         "missing.d2v)\n"
                         "3 clips: 1 written, 1 failed, 1 not processed\n"
                         "three.d2v: not processed\n")
        << show(r);
    EXPECT_TRUE(fs::exists(inWork("one.avs")));
    EXPECT_FALSE(fs::exists(inWork("three.avs")));
    EXPECT_TRUE(fs::exists(inWork("config.ini")));
}

TEST_F(ProgramTest, DoubtfulCropsAreWarnedOnStandardErrorOnly) {
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("clean.d2v");
    // A logo over the top bar in every frame: 20 black lines at the top, 72 at the bottom.
    writeFile(inWork("logo.d2v"), testsupport::fakeClip("20 72 0 0"));
    const ProgramRun r = run({"clean.d2v", "logo.d2v"});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out,
              "clean.d2v: crop 0,82,720,410 -> 720x288, 1500 frames, 9492 KB\n"
              "logo.d2v: crop 0,22,720,478 -> 720x336, 1500 frames, 11074 KB\n")
        << show(r);
    EXPECT_EQ(r.err,
              "logo.d2v: warning: the top and bottom bars differ (20 and 72 black lines): a "
              "logo or subtitles in a bar, or a dark scene, may decide the crop\n"
              "2 clips: 2 written (1 with warnings), 0 failed, 0 not processed\n")
        << show(r);
}

// A template VirtualDub would not run as written is said once per batch, not once per clip,
// and the batch goes on as before.
TEST_F(ProgramTest, AFaultyTemplateIsWarnedOnceOnStandardError) {
    writeConfig();
    std::string withoutEnd = jobTemplate;
    withoutEnd.erase(withoutEnd.find("// $endjob\n"), std::string("// $endjob\n").size());
    writeFile(inWork("VirtualDub.jobs.template"), withoutEnd);
    makeClip("one.d2v");
    makeClip("two.d2v");
    const ProgramRun r = run({"one.d2v", "two.d2v"});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.err,
              "warning: VirtualDub.jobs.template: job \"Job 1\" has no \"// $endjob\" line, so "
              "VirtualDub will not load it\n"
              "2 clips: 2 written, 0 failed, 0 not processed\n")
        << show(r);
    EXPECT_NE(readFile(inWork("VirtualDub.jobs")).find("// $numjobs 4\r\n"), std::string::npos);
}

// The logo's clip with the clean clip's picture area chosen gets the clean clip's crop, says
// so in its line, and its bars are no longer warned about.
TEST_F(ProgramTest, AChosenCropIsSaidInTheClipsLine) {
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("clean.d2v");
    writeFile(inWork("logo.d2v"), testsupport::fakeClip("20 72 0 0"));
    writeFile(inWork("logo.tavelkin.ini"), "Crop = 0,72,720,430\r\n");
    const ProgramRun r = run({"logo.d2v", "clean.d2v"});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out,
              "logo.d2v: crop 0,82,720,410 -> 720x288 (chosen crop), 1500 frames, 9492 KB\n"
              "clean.d2v: crop 0,82,720,410 -> 720x288, 1500 frames, 9492 KB\n")
        << show(r);
    EXPECT_EQ(r.err, "2 clips: 2 written, 0 failed, 0 not processed\n") << show(r);
}

// A clip whose bars differ from those the other clips of the batch share is warned about
// once the batch is written, before the closing line; with --consensus, or Batch-Consensus
// in config.ini (which a run keeps), it takes their area and says so in its line.
TEST_F(ProgramTest, TheBatchComparesItsClipsCrops) {
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    for (const char* name : {"e1.d2v", "e2.d2v", "e3.d2v"}) makeClip(name);
    writeFile(inWork("odd.d2v"), testsupport::fakeClip("24 24 0 0"));
    const std::vector<std::string> clips = {"e1.d2v", "odd.d2v", "e2.d2v", "e3.d2v"};
    const std::string same = " -> 720x288, 1500 frames, 9492 KB\n";
    const std::string others = "e1.d2v: crop 0,82,720,410" + same;

    writeConfig();
    ProgramRun r = run(clips);
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out, others + "odd.d2v: crop 0,26,720,522 -> 720x368, 1500 frames, 12128 KB\n" +
                         "e2.d2v: crop 0,82,720,410" + same + "e3.d2v: crop 0,82,720,410" + same)
        << show(r);
    EXPECT_EQ(r.err,
              "odd.d2v: warning: crop 0,24,720,526 differs from 3 of the 4 clips of this batch "
              "(0,72,720,430)\n"
              "4 clips: 4 written (1 with warnings), 0 failed, 0 not processed\n")
        << show(r);

    const std::string batchLines = others +
                                   "odd.d2v: crop 0,82,720,410 -> 720x288 (batch crop), "
                                   "1500 frames, 9492 KB\n" +
                                   "e2.d2v: crop 0,82,720,410" + same +
                                   "e3.d2v: crop 0,82,720,410" + same;
    // The jobs of the run before are replaced, so nothing is said about them.
    std::vector<std::string> again = clips;
    again.insert(again.begin(), "--replace");
    std::vector<std::string> withOption = again;
    withOption.insert(withOption.begin(), "--consensus");
    r = run(withOption);
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out, batchLines) << show(r);
    EXPECT_EQ(r.err, "4 clips: 4 written, 0 failed, 0 not processed\n") << show(r);
    EXPECT_NE(readFile(inWork("odd.avs")).find("crop(0,82,720,410)"), std::string::npos);

    const std::string config = testsupport::configText(work) + "Batch-Consensus = \"crop\"\r\n";
    writeFile(inWork("config.ini"), config);
    r = run(again);
    EXPECT_EQ(r.out, batchLines) << show(r);
    EXPECT_EQ(readFile(inWork("config.ini")), config);
}

TEST_F(ProgramTest, SettingsThatCannotMakeSenseAreRefusedAndTouchNothing) {
    const std::string good = testsupport::configText(work);
    struct Case {
        const char* replaced;
        const char* by;
        const char* message;
    };
    const Case cases[] = {
        {"Input-Aspect-Ratio = \"16:9\"", "Input-Aspect-Ratio = abc",
         "The input aspect ratio 0.000000 is not a positive number: enter a ratio such as 16:9 "
         "or 1.85!"},
        {"Input-Aspect-Ratio = \"16:9\"", "Input-Aspect-Ratio = -1.5",
         "The input aspect ratio -1.500000 is not a positive number: enter a ratio such as 16:9 "
         "or 1.85!"},
        {"Avi-Quality = 0.250000", "Avi-Quality = 0",
         "The quality 0.000000 bits/(pixel*frame) is not a positive number!"},
        {"Avi-Quality = 0.250000", "Avi-Quality = inf",
         "The quality inf bits/(pixel*frame) is not a positive number!"},
        {"Avi-Width = \"original\"", "Avi-Width = -16",
         "The output width -16 is not a positive number of pixels!"},
        {"Avi-Width = \"original\"", "Avi-Width = \"original\"\r\nBatch-Consensus = \"yes\"",
         "Couldn't read settings from config.ini! (Batch-Consensus = \"yes\": the value is not "
         "\"crop\" or \"none\")"},
    };
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("one.d2v");
    writeFile(inWork("VirtualDub.jobs"), "// the user's jobs\r\n");
    for (const Case& c : cases) {
        std::string config = good;
        config.replace(config.find(c.replaced), std::string(c.replaced).size(), c.by);
        writeFile(inWork("config.ini"), config);
        const ProgramRun r = run({"one.d2v"});
        EXPECT_EQ(r.status, 1) << c.by << "\n" << show(r);
        EXPECT_EQ(r.err, std::string("An exception occured!: ") + c.message + "\n") << c.by;
        EXPECT_EQ(r.out, "") << c.by;
        EXPECT_EQ(readFile(inWork("config.ini")), config) << c.by;
        EXPECT_EQ(readFile(inWork("VirtualDub.jobs")), "// the user's jobs\r\n") << c.by;
        EXPECT_FALSE(fs::exists(inWork("one.avs"))) << c.by;
    }
}

TEST_F(ProgramTest, AMissingConfigIsAnnouncedAndCreatedWithTheDefaults) {
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("one.d2v");
    fs::create_directories(folder.file("VirtualDub"));
    const ProgramRun r = run({"one.d2v"});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.err, missingConfigIn(work)) << show(r);
    const std::string config = readFile(inWork("config.ini"));
    EXPECT_EQ(config,
              "Prelines = 6\r\nPostlines = 1\r\nInput-Aspect-Ratio = \"16:9\"\r\n"
              "Avi-Quality = 0.250000\r\nAvi-Width = \"original\"\r\nVirtualDub-Dir = \"" +
                  folder.file("VirtualDub") + "\"\r\n");
}

TEST_F(ProgramTest, AMissingLibraryEndsTheRunWithoutRewritingConfig) {
    writeConfig();
    const std::string before = readFile(inWork("config.ini"));
    fs::remove(bin + "/libdgdecode.so");
    makeClip("one.d2v");
    const ProgramRun r = run({"one.d2v"});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.err, "An exception occured!: Could not find libdgdecode.so!\n") << show(r);
    EXPECT_EQ(readFile(inWork("config.ini")), before);
    EXPECT_FALSE(fs::exists(inWork("one.avs")));
}

// Running out of memory or file handles is said as such, wherever it strikes, and ends
// the run with status 1: never blamed on a clip, never the toolkit's report of an
// unhandled exception. The limits are swept, since where they strike depends on the build.
TEST_F(ProgramTest, RunningOutOfMemoryOrFileHandlesIsSaidAsSuch) {
#ifdef TAVELKIN_SANITIZED
    // The sanitizers' runtime needs file handles and address space of its own to report:
    // starved of them it reports faults of its own making.
    GTEST_SKIP() << "the sanitizers' runtime cannot run short of file handles or memory";
#endif
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("one.d2v");
    makeClip("two.d2v");
    // Its pictures take about 48 MB each: the batch runs out of memory on it first.
    writeFile(inWork("big.d2v"), "size 4000 4000\nlast 1499\nbars * 72 72 0 0\n");
    // Each line that reports a failure: the batch's error, or a clip that failed while
    // the batch went on.
    const auto failures = [](const std::string& err) {
        std::vector<std::string> lines;
        std::istringstream text(err);
        for (std::string line; std::getline(text, line);) {
            if (line.find("An exception occured!: ") != std::string::npos ||
                line.find(": failed (") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    // Under a small address space the system's loader may fail to map the frame source
    // library: that is said as the loader's reason why it could not be loaded.
    const auto exhausted = [](const std::string& line) {
        return line.find("Out of memory") != std::string::npos ||
               line.find("Too many open files") != std::string::npos ||
               (line.find("Could not load libdgdecode.so! (") != std::string::npos &&
                (line.find("failed to map segment") != std::string::npos ||
                 line.find("annot allocate memory") != std::string::npos));
    };
    struct Sweep {
        const char* name;
        int resource;
        std::vector<rlim_t> values;
        std::vector<std::string> clips;
    };
    const std::vector<Sweep> sweeps = {
        {"file handles", RLIMIT_NOFILE, {4, 5}, {"-k", "one.d2v", "two.d2v", "big.d2v"}},
        {"address space",
         RLIMIT_AS,
         {10u << 20, 12u << 20, 24u << 20, 96u << 20, 224u << 20, 240u << 20},
         // The clip after the big one must not pay for its failure.
         {"-k", "one.d2v", "big.d2v", "two.d2v"}},
    };
    int exhaustedRuns = 0;
    for (const Sweep& sweep : sweeps) {
        for (const rlim_t value : sweep.values) {
            const std::string name = std::string(sweep.name) + " " + std::to_string(value);
            const ProgramRun r = run(sweep.clips, {}, {{sweep.resource, value}});
            if (r.status == 127 &&
                r.err.find("error while loading shared libraries") != std::string::npos) {
                continue;  // the system's loader gave up before the program started
            }
            EXPECT_TRUE(r.status == 0 || r.status == 1) << name << "\n" << show(r);
            const std::vector<std::string> failed = failures(r.err);
            EXPECT_EQ(failed.empty(), r.status == 0) << name << "\n" << show(r);
            for (const std::string& line : failed) {
                EXPECT_TRUE(exhausted(line)) << name << ": " << line << "\n" << show(r);
            }
            if (!failed.empty()) ++exhaustedRuns;
            fs::remove(inWork("one.avs"));
            fs::remove(inWork("two.avs"));
            fs::remove(inWork("big.avs"));
            fs::remove(inWork("VirtualDub.jobs"));
        }
    }
    EXPECT_GT(exhaustedRuns, 0) << "no limit was low enough to matter";
}

// Loading and initialising the toolkit's GUI part and GTK would cost a headless run a
// quarter of its time; the program must not even depend on them. The dynamic loader lists
// what it would load instead of running the program.
TEST_F(ProgramTest, WithoutADisplayNoGuiLibraryIsLoaded) {
    const ProgramRun r = run({"one.d2v"}, {"LD_TRACE_LOADED_OBJECTS=1"});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_NE(r.out.find("libwx_base"), std::string::npos) << show(r);
    for (const char* gui : {"wx_gtk", "_core", "libgtk", "libgdk", "libX11", "libwayland"}) {
        EXPECT_EQ(r.out.find(gui), std::string::npos) << gui << "\n" << show(r);
    }
}

TEST_F(ProgramTest, ADisplayThatCannotBeOpenedFallsBackToTheConsole) {
    copyWindowPart();
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("one.d2v");
    // No X server listens on this display number.
    const ProgramRun r = run({"one.d2v", "x"}, {"DISPLAY=:9999"});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.err, refusal) << show(r);
}

TEST_F(ProgramTest, KeepGoingReportsAFailingClipAndGoesOn) {
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("one.d2v");
    makeClip("three.d2v");
    for (const char* option : {"-k", "--keep-going"}) {
        fs::remove(inWork("VirtualDub.jobs"));
        const ProgramRun r = run({option, "one.d2v", "missing.d2v", "three.d2v"});
        EXPECT_EQ(r.status, 1) << option << "\n" << show(r);
        EXPECT_EQ(r.err,
                  "missing.d2v: failed (Could not process .d2v file! (cannot open "
                  "missing.d2v))\n"
                  "3 clips: 2 written, 1 failed, 0 not processed\n")
            << option << "\n"
            << show(r);
        EXPECT_EQ(r.out.find("one.d2v: crop "), 0u) << option << "\n" << show(r);
        EXPECT_NE(r.out.find("\nthree.d2v: crop "), std::string::npos) << option << "\n" << show(r);
        EXPECT_NE(readFile(inWork("VirtualDub.jobs")).find("// $numjobs 4"), std::string::npos)
            << option;
    }
    // Every clip written: success, also with the option.
    const ProgramRun all = run({"-k", "one.d2v", "three.d2v"});
    EXPECT_EQ(all.status, 0) << show(all);
    // What concerns every clip still stops the batch before the first.
    fs::remove(inWork("VirtualDub.jobs.template"));
    const ProgramRun refused = run({"-k", "one.d2v", "three.d2v"});
    EXPECT_EQ(refused.status, 1) << show(refused);
    EXPECT_EQ(refused.err, "An exception occured!: Job-Template could not be loaded! (" +
                               inWork("VirtualDub.jobs.template") +
                               ": no such file)\n"
                               "2 clips: 0 written, 0 failed, 2 not processed\n"
                               "one.d2v: not processed\nthree.d2v: not processed\n")
        << show(refused);
    EXPECT_EQ(refused.out, "");
}

TEST_F(ProgramTest, AClipQueuedAgainIsWarnedAboutUnlessReplaced) {
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("one.d2v");
    ASSERT_EQ(run({"one.d2v"}).status, 0);
    const std::string once = readFile(inWork("VirtualDub.jobs"));

    const ProgramRun again = run({"one.d2v"});
    EXPECT_EQ(again.status, 0) << show(again);
    EXPECT_EQ(again.err, "one.d2v: warning: already queued in VirtualDub.jobs (job 1)\n")
        << show(again);
    EXPECT_NE(readFile(inWork("VirtualDub.jobs")).find("// $numjobs 4"), std::string::npos);

    const ProgramRun replaced = run({"--replace", "one.d2v"});
    EXPECT_EQ(replaced.status, 0) << show(replaced);
    EXPECT_EQ(replaced.err, "") << show(replaced);
    // Both old jobs go, the new one takes their place: the list of a single run.
    EXPECT_EQ(readFile(inWork("VirtualDub.jobs")), once);
}

// Batches run at once on one job list, a long one among them: every batch's jobs are in
// the list, numbered in one sequence without a gap, and the count says so.
TEST_F(ProgramTest, BatchesRunAtOnceLoseNoJobs) {
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    struct Batch {
        std::string tag;
        int clips;
    };
    const Batch batches[] = {{"long", 150}, {"b", 5}, {"c", 5}, {"d", 5}, {"short", 1}};
    std::vector<Started> running;
    int total = 0;
    for (const Batch& b : batches) {
        std::vector<std::string> clips;
        for (int i = 0; i < b.clips; ++i) {
            clips.push_back(makeClip(b.tag + std::to_string(i) + ".d2v"));
        }
        running.push_back(start(clips, {}, b.tag));
        total += b.clips;
        // The short batch starts while the long one is under way.
        if (b.tag == "long") usleep(100 * 1000);
    }
    for (std::size_t i = 0; i < running.size(); ++i) {
        const ProgramRun r = finish(running[i]);
        EXPECT_EQ(r.status, 0) << batches[i].tag << "\n" << show(r);
    }
    const std::string list = readFile(inWork("VirtualDub.jobs"));
    EXPECT_NE(list.find("// $numjobs " + std::to_string(2 * total) + "\r\n"), std::string::npos)
        << list.substr(0, 200);
    for (const Batch& b : batches) {
        for (int i = 0; i < b.clips; ++i) {
            const std::string script = b.tag + std::to_string(i) + ".avs";
            EXPECT_NE(list.find(script), std::string::npos) << script;
        }
    }
    // One job per clip, raising the count by 2 each: jobs 1, 3, 5 ... in one sequence.
    int jobs = 0;
    for (std::size_t at = list.find("// $job \""); at != std::string::npos;
         at = list.find("// $job \"", at + 1)) {
        ++jobs;
        const std::string expected = "// $job \"Job " + std::to_string(2 * jobs - 1) + "\"\r\n";
        EXPECT_EQ(list.substr(at, expected.size()), expected) << "job " << jobs;
    }
    EXPECT_EQ(jobs, total);
}

// `tavelkin ... | head -1`: the reader leaves, the batch still writes every job and
// exits as its clips came out.
TEST_F(ProgramTest, AClosedStandardOutputEndsThePrintingNotTheBatch) {
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    std::vector<std::string> clips;
    for (const char* name : {"a.d2v", "b.d2v", "c.d2v"}) clips.push_back(makeClip(name));
    const ProgramRun r = finish(start(clips, {}, "pipe", true));
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.err, "3 clips: 3 written, 0 failed, 0 not processed\n") << show(r);
    EXPECT_NE(readFile(inWork("VirtualDub.jobs")).find("// $numjobs 6"), std::string::npos);

    const ProgramRun failing = finish(start({"a.d2v", "missing.d2v"}, {}, "pipe", true));
    EXPECT_EQ(failing.status, 1) << show(failing);
}

// A full disk under the job list: the clips' lines promise their jobs are on the disk, so
// none is printed, and the list stays as it was. Needs a small file system of its own.
TEST_F(ProgramTest, NoClipLineWhenTheJobListCannotBeWritten) {
    const std::string full = folder.file("full");
    fs::create_directories(full);
    if (mount("tavelkin-test", full.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno)
                     << "): the full-disk case is left out";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{full};
    const std::string oldList = "// $numjobs 0\r\n// $done\r\n";
    writeFile(full + "/VirtualDub.jobs", oldList);
    {
        // Fill what is left.
        std::ofstream filler(full + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
        }
    }
    writeFile(inWork("config.ini"), testsupport::configText(full));
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("a.d2v");
    makeClip("b.d2v");
    const ProgramRun r = run({"a.d2v", "b.d2v"});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "") << show(r);
    EXPECT_NE(r.err.find("An exception occured!: Couldn't open VirtualDub.jobs for output! ("),
              std::string::npos)
        << show(r);
    EXPECT_NE(r.err.find("2 clips: 0 written, 2 failed, 0 not processed\n"), std::string::npos)
        << show(r);
    EXPECT_EQ(readFile(full + "/VirtualDub.jobs"), oldList);
}

// A standard output that fails other than by its reader leaving (a log on a full disk)
// fails the batch with one message; the jobs are written all the same.
TEST_F(ProgramTest, AFullStandardOutputFailsTheBatchAfterItsJobs) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    std::vector<std::string> clips;
    for (const char* name : {"a.d2v", "b.d2v", "c.d2v"}) clips.push_back(makeClip(name));
    standardOutput = "/dev/full";
    const ProgramRun r = run(clips);
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.err,
              "3 clips: 3 written, 0 failed, 0 not processed\n"
              "cannot write the standard output: No space left on device\n")
        << show(r);
    EXPECT_NE(readFile(inWork("VirtualDub.jobs")).find("// $numjobs 6"), std::string::npos);
}

// A file size limit (ulimit -f) makes a write fail as any full disk does: a message, a
// failing status, and no temporary file left, instead of a signal ending the batch.
TEST_F(ProgramTest, AFileSizeLimitIsAFailedWriteNotASignal) {
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("a.d2v");
    // The list grows past the limit; the script and the messages stay within it.
    const std::string oldList = "// $numjobs 0\r\n// " + std::string(600, 'x') + "\r\n// $done\r\n";
    writeFile(inWork("VirtualDub.jobs"), oldList);
    const ProgramRun r = run({"a.d2v"}, {}, {{RLIMIT_FSIZE, 700}});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << show(r);
    EXPECT_EQ(readFile(inWork("VirtualDub.jobs")), oldList);
    for (const auto& entry : fs::directory_iterator(work)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// --lock-timeout bounds the wait for another program's lock on the job list.
TEST_F(ProgramTest, ALockTimeoutEndsTheWaitForAnotherProgram) {
    writeConfig();
    writeFile(inWork("VirtualDub.jobs.template"), jobTemplate);
    makeClip("a.d2v");
    // Held as another program holds it.
    const int holder = open(inWork("VirtualDub.jobs.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const ProgramRun r = run({"--lock-timeout", "1", "a.d2v"});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.err,
              "An exception occured!: Couldn't open VirtualDub.jobs for output! "
              "(another program held the lock " +
                  inWork("VirtualDub.jobs.lock") +
                  " for 1 seconds) The new script a.avs has no jobs in the list.\n")
        << show(r);
    EXPECT_FALSE(fs::exists(inWork("VirtualDub.jobs")));
    close(holder);
}

}  // namespace
