// What the disk holds if the power fails at any moment of a batch, or while any other file
// is written: the old file or the complete new one, and never a job list that names a
// script the disk does not hold. The power-cut model (PowerCutModel.h) stands in for the
// file writer's system layer and keeps only what was synced at each cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/JobEngine.h"
#include "engine/settings/ClipChoices.h"
#include "faults/PowerCutModel.h"
#include "indexer/Indexer.h"
#include "platform/AtomicFile.h"
#include "platform/AtomicFileOs.h"
#include "platform/Paths.h"
#include "support/ClipMaker.h"
#include "support/JobTemplate.h"
#include "support/ProgramFiles.h"
#include "support/RecordingNotifier.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using powercut::Cut;
using powercut::Model;
using testsupport::readFile;
using testsupport::writeFile;

// The file at `path` on the cut's disk; "(missing)" when it is not there.
std::string onDisk(const Cut& cut, const std::string& path) {
    const auto found = cut.disk.find(powercut::absolute(path));
    return found == cut.disk.end() ? "(missing)" : found->second;
}

bool isOneOf(const std::string& content, const std::vector<std::string>& allowed) {
    return std::find(allowed.begin(), allowed.end(), content) != allowed.end();
}

std::string where(std::size_t index, const Cut& cut) {
    return "power cut " + std::to_string(index) +
           (cut.after.empty() ? " before any call" : " after: " + cut.after);
}

class PowerCut : public ::testing::Test {
protected:
    testsupport::TempFolder folder{"tavelkin-powercut"};
    testsupport::ScopedWorkingDirectory inFolder{folder.path()};
};

TEST_F(PowerCut, ABatchLeavesOldOrCompleteFilesAndNoJobWithoutItsScript) {
    const std::string jobs = folder.file("vd/VirtualDub.jobs");
    const std::string config = folder.file("config.ini");
    fs::create_directories(folder.file("vd"));
    // LF line ends: the config.ini the run writes back (CR LF) is told from this one.
    std::string oldConfig = testsupport::configText(folder.file("vd"));
    oldConfig.erase(std::remove(oldConfig.begin(), oldConfig.end(), '\r'), oldConfig.end());
    const std::string oldList =
        "// job list\r\n// $numjobs 2\r\n// $job \"Job 1\"\r\nold\r\n"
        "// $done\r\n";
    writeFile(config, oldConfig);
    writeFile("VirtualDub.jobs.template", testsupport::jobTemplate);
    writeFile("DGDecode.dll", "");
    writeFile("UnDot.dll", "");
    writeFile(jobs, oldList);
    writeFile("c1.avs", "# Created with Tavelkin\r\nold script\r\n");
    std::vector<std::string> clips, scripts;
    for (const char* name : {"c1", "c2", "c3"}) {
        clips.push_back(folder.file(std::string(name) + ".d2v"));
        scripts.push_back(folder.file(std::string(name) + ".avs"));
        writeFile(clips.back(), testsupport::fakeClip());
    }

    Model::instance().start();
    // The disk when each clip's line would be printed: its promise is its script and its
    // jobs on the disk.
    std::vector<std::pair<std::string, Cut>> printed;
    {
        testsupport::RecordingNotifier notifier;
        JobEngine engine(notifier, FAKE_DGDECODE);
        engine.processFiles(clips, [&](const ClipSummary& clip) {
            printed.emplace_back(clip.path, Model::instance().cuts().back());
        });
        // A setting changed in the run, so that config.ini is written back as well.
        JobSettings changed = engine.getSettings();
        changed.postlines = 2;
        engine.setSettings(changed);
        engine.close();
    }
    const std::vector<Cut> cuts = Model::instance().cuts();
    ASSERT_GT(cuts.size(), 10u);

    std::vector<std::string> lists = Model::instance().renamedOnto(jobs);
    ASSERT_FALSE(lists.empty());
    lists.push_back(oldList);
    const std::string newConfig = readFile(config);
    ASSERT_NE(newConfig, oldConfig);
    // The clips whose scripts a job list opens.
    const auto named = [&](const std::string& list) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            if (list.find("\"" + scripts[i] + "\"") != std::string::npos) found.push_back(i);
        }
        return found;
    };
    const auto scriptsAreThere = [&](const Cut& cut, const std::string& list) {
        for (std::size_t i : named(list)) {
            if (onDisk(cut, scripts[i]) != readFile(scripts[i])) return false;
        }
        return true;
    };

    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const Cut& cut = cuts[i];
        EXPECT_TRUE(isOneOf(onDisk(cut, config), {oldConfig, newConfig})) << where(i, cut);
        const std::string list = onDisk(cut, jobs);
        EXPECT_TRUE(isOneOf(list, lists)) << where(i, cut) << "\n" << list;
        EXPECT_TRUE(scriptsAreThere(cut, list)) << where(i, cut) << "\n" << list;
        EXPECT_TRUE(isOneOf(onDisk(cut, scripts[0]),
                            {"# Created with Tavelkin\r\nold script\r\n", readFile(scripts[0])}))
            << where(i, cut);
        for (std::size_t s = 1; s < scripts.size(); ++s) {
            EXPECT_TRUE(isOneOf(onDisk(cut, scripts[s]), {"(missing)", readFile(scripts[s])}))
                << where(i, cut) << ": " << scripts[s];
        }
    }
    // Once the run has ended, everything it wrote is on the disk.
    EXPECT_EQ(onDisk(cuts.back(), config), newConfig);
    EXPECT_EQ(onDisk(cuts.back(), jobs), readFile(jobs));
    EXPECT_EQ(named(readFile(jobs)).size(), 3u);
    ASSERT_EQ(printed.size(), 3u);
    for (const auto& [clip, cut] : printed) {
        const std::size_t index =
            static_cast<std::size_t>(std::find(clips.begin(), clips.end(), clip) - clips.begin());
        const std::vector<std::size_t> listed = named(onDisk(cut, jobs));
        EXPECT_TRUE(std::count(listed.begin(), listed.end(), index))
            << clip << ": line printed " << where(0, cut);
        EXPECT_TRUE(scriptsAreThere(cut, onDisk(cut, jobs))) << clip;
    }
}

TEST_F(PowerCut, EveryOtherFileIsOldOrNewAtEveryCut) {
    struct Case {
        const char* file;
        std::string path;
        std::function<void()> write;
    };
    writeFile("clip.d2v", testsupport::fakeClip());
    const std::string video =
        testsupport::ClipFolder::instance().clip("powercut.m2v",
                                                 "-f lavfi -i testsrc=size=352x288:rate=25 -t 1 "
                                                 "-c:v mpeg2video -g 12 -f mpeg2video");
    ASSERT_FALSE(video.empty());
    testsupport::RecordingNotifier notifier;
    const Case cases[] = {
        {"<clip>.tavelkin.ini", folder.file("clip.tavelkin.ini"),
         [&] {
             ClipChoices choices;
             choices.crop = clipchoices::parseCrop("8,72,704,432");
             clipchoices::write(folder.file("clip.d2v"), choices);
         }},
        {"Decoded.dat", platform::decodedFilePath(),
         [&] {
             writeFile("config.ini", testsupport::configText(folder.path()));
             JobEngine engine(notifier, FAKE_DGDECODE);
             engine.decodeMimeToFile("bmV3IGJ5dGVz");
             engine.closeWithoutSaving();
         }},
        {".d2v written by tavelkin-index", folder.file("index.d2v"),
         [&] {
             indexer::Options options;
             options.inputs = {video};
             options.output = folder.file("index.d2v");
             indexer::writeIndex(options);
         }},
    };
    // Decoded.dat goes to the home folder: only the one this test program is given.
    const char* home = std::getenv("HOME");
    const bool ownHome = home && std::string(home) == TEST_HOME;
    for (const Case& c : cases) {
        if (c.path == platform::decodedFilePath() && !ownHome) continue;
        // The indexer replaces only a project file.
        const bool project = c.path.size() > 4 && c.path.compare(c.path.size() - 4, 4, ".d2v") == 0;
        const std::string old =
            project ? "DGIndexProjectFile16\r\nold content\r\n" : "old content\r\n";
        writeFile(c.path, old);
        Model::instance().start();
        c.write();
        const std::string written = readFile(c.path);
        ASSERT_NE(written, old) << c.file;
        const std::vector<Cut> cuts = Model::instance().cuts();
        ASSERT_GT(cuts.size(), 2u) << c.file;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            EXPECT_TRUE(isOneOf(onDisk(cuts[i], c.path), {old, written}))
                << c.file << ", " << where(i, cuts[i]);
        }
        EXPECT_EQ(onDisk(cuts.back(), c.path), written) << c.file << ": not on the disk at the end";
    }
}

// The README's table of files says what each one is after a power cut; the tests above
// check exactly those claims, so a row added or changed there must be checked here too.
TEST(PowerCutClaims, TheReadmesColumnIsWhatTheseTestsCheck) {
    const std::string readme = readFile(TAVELKIN_README);
    const std::string header =
        "| file | on a failure or a refusal | if the program is killed or "
        "the power fails |";
    const std::size_t table = readme.find(header);
    ASSERT_NE(table, std::string::npos) << "no table with the power-cut column in the README";
    std::map<std::string, std::string> column;  // the file's cell -> the last cell
    std::size_t line = readme.find('\n', table) + 1;
    line = readme.find('\n', line) + 1;  // past the |---| line
    while (line < readme.size() && readme.compare(line, 2, "| ") == 0) {
        const std::size_t end = readme.find('\n', line);
        const std::string row = readme.substr(line, end - line);
        const std::size_t last = row.rfind(" | ");
        column[row.substr(2, row.find(" | ") - 2)] = row.substr(last + 3, row.size() - last - 5);
        line = end + 1;
    }
    const std::string oldOrNew = "the old file or the new one";
    const std::map<std::string, std::string> checked = {
        {"`config.ini`", oldOrNew},           // ABatchLeavesOldOrCompleteFiles...
        {"`VirtualDub.jobs.template`", "—"},  // only read
        {"`VirtualDub.jobs`",
         "the old list or a newer complete one; no list names a script that is not on the disk "
         "(the jobs of the last clips before the kill may be missing, their scripts are there)"},
        {"`<clip>.avs`", "the old script or the new one"},
        {"`Decoded.dat`", oldOrNew},  // EveryOtherFileIsOldOrNewAtEveryCut
        {"`<clip>.tavelkin.ini`", oldOrNew},
        {"`.d2v` written by `tavelkin-index`", oldOrNew},
    };
    EXPECT_EQ(column, checked);
}

// The model itself: a rename whose folder is not synced yet is lost at a cut, and data
// that was never synced is not on the disk.
TEST_F(PowerCut, TheModelDropsWhatWasNotSynced) {
    writeFile("file", "old");
    Model::instance().start();
    {
        platform::AtomicFileWriter writer(folder.file("file"));
        ASSERT_TRUE(writer.isOpen());
        ASSERT_TRUE(writer.write("new"));
        ASSERT_TRUE(writer.commit(platform::FolderSync::Deferred));
    }
    const std::vector<Cut> beforeFolderSync = Model::instance().cuts();
    ASSERT_TRUE(platform::syncFolderOf(folder.file("file")));
    const std::vector<Cut> cuts = Model::instance().cuts();
    EXPECT_EQ(readFile("file"), "new");
    for (const Cut& cut : beforeFolderSync) EXPECT_EQ(onDisk(cut, "file"), "old") << cut.after;
    EXPECT_EQ(onDisk(cuts.back(), "file"), "new");

    // A temporary file that was renamed before its data was synced would be empty.
    Model::instance().start();
    std::string name, error;
    std::FILE* raw =
        platform::atomicFileOs().createTemporaryBeside(folder.file("file"), name, error);
    ASSERT_NE(raw, nullptr) << error;
    std::fputs("unsynced", raw);
    std::fclose(raw);
    ASSERT_TRUE(platform::atomicFileOs().replaceWith(name, folder.file("file"), error)) << error;
    ASSERT_TRUE(platform::atomicFileOs().syncFolderOf(folder.file("file"), error)) << error;
    EXPECT_EQ(onDisk(Model::instance().cuts().back(), "file"), "");
}

}  // namespace
