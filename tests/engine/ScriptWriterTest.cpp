// The script writer: the exact bytes of a script, the names derived from the clip path,
// and what a failed check leaves behind.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/ClipNames.h"
#include "support/EngineTestSupport.h"
#include "support/Errors.h"

namespace fs = std::filesystem;

namespace {

using enginetest::crlf;
using enginetest::EngineTest;
using enginetest::listFolder;
using enginetest::readFile;
using enginetest::writeFile;

using ScriptWriter = EngineTest;

// These figures reappear as literal text in expected scripts, "crop(8,84,704,408)" and
// "LanczosResize(704,288)", so changing them here means changing those strings too.
const CropRect fitted{8, 84, 704, 408};
const OutputSize size{704, 288};

using testsupport::errorOf;
using testsupport::withoutReason;

// A path in a Windows user's form. On POSIX its backslashes are part of a file name in the
// working folder; on Windows it names a folder there.
const bool posix = platform::pathSeparator == '/';

// Compares the whole file byte for byte, so an extra blank line, a bare line feed or a different
// order of the plug-in lines fails the test.
TEST_F(ScriptWriter, WritesTheEightLinesBesideTheClip) {
    // The path is used as given.
    const std::string clip = posix ? "D:\\Video\\Holiday.d2v" : "Video\\Holiday.d2v";
    // The writer makes no folders; a clip path whose folder is missing ends in an open error, as
    // the "missing/clip.d2v" row further down shows.
    if (!posix) fs::create_directory("Video");
    engine->writeScript(fitted, size, clip);
    // Dropping the last four characters removes ".d2v", so the script is expected next to the clip
    // under the same name with ".avs".
    EXPECT_EQ(
        readFile(clip.substr(0, clip.size() - 4) + ".avs"),
        crlf({"# Created with Tavelkin", "#", "LoadPlugin(\"" + inFolder("DGDecode.dll") + "\")",
              "LoadPlugin(\"" + inFolder("UnDot.dll") + "\")", "mpeg2source(\"" + clip + "\")",
              "crop(8,84,704,408)", "LanczosResize(704,288)", "Undot()"}));
}

// The last dot counts wherever it stands, even in a folder name: "My.Clips/Holiday" is cut after
// "My" and gives "My.avs" outside that folder, while "clips/Holiday" has no dot and keeps its
// whole text.
TEST_F(ScriptWriter, NamesTheScriptAfterTheTextBeforeTheLastDot) {
    fs::create_directory("My.Clips");
    fs::create_directory("clips");
    const struct {
        const char* input;
        const char* script;
    } cases[] = {
        {"D:\\Video\\Holiday.d2v", "D:\\Video\\Holiday.avs"},
        {"D:\\My.Clips\\Holiday", "D:\\My.avs"},
        {"My.Clips/Holiday", "My.avs"},
        {"clips/Holiday", "clips/Holiday.avs"},
        {"clips/clip.part1.d2v", "clips/clip.part1.avs"},
        {"clips/upper.D2V", "clips/upper.avs"},
    };
    for (const auto& c : cases) {
        // The name rule is checked on its own first, so the drive rows are still covered on
        // Windows, where the write below is skipped.
        EXPECT_EQ(clipnames::clipBaseName(c.input) + ".avs", c.script) << c.input;
        // A drive path would leave the working folder on Windows.
        if (!posix && c.input[1] == ':') continue;
        engine->writeScript(fitted, size, c.input);
        EXPECT_TRUE(fs::is_regular_file(c.script)) << c.input;
        // The script must load the path exactly as given, extension and letter case included, even
        // where its own name was cut short.
        EXPECT_NE(readFile(c.script).find(std::string("mpeg2source(\"") + c.input + "\")\r\n"),
                  std::string::npos)
            << c.input;
    }
}

TEST_F(ScriptWriter, ReplacesAnExistingScript) {
    // The first line matters: an existing file that does not begin with it is refused rather than
    // replaced.
    writeFile("clip.avs", "# Created with Tavelkin\r\nold script\r\n");
    engine->writeScript(CropRect{0, 0, 720, 576}, OutputSize{720, 576}, "clip.d2v");
    const std::string script = readFile("clip.avs");
    EXPECT_EQ(script.find("old"), std::string::npos);
    // A crop from 0,0 and a resize to the same 720 by 576 still get their lines; the writer does
    // not leave out steps that change nothing.
    EXPECT_NE(script.find("crop(0,0,720,576)\r\nLanczosResize(720,576)\r\n"), std::string::npos);
}

TEST_F(ScriptWriter, AFailedCheckLeavesTheFolderAsItWas) {
    struct Case {
        const char* name;
        // Runs after the plug-ins and the old script are put back, so each row starts from the
        // same folder and breaks just what it names.
        std::function<void()> prepare;
        const char* path;
        // Holds the text without a reason, because the caught message goes through withoutReason
        // before the comparison.
        std::string message;
    };
    const Case cases[] = {
        {"DGDecode.dll missing", [] { fs::remove("DGDecode.dll"); }, "clip.d2v",
         "Couldn't find \"DGDecode.dll\"!"},
        {"UnDot.dll missing", [] { fs::remove("UnDot.dll"); }, "clip.d2v",
         "Couldn't find \"UnDot.dll\"!"},
        {"both missing: DGDecode.dll named first",
         [] {
             fs::remove("DGDecode.dll");
             fs::remove("UnDot.dll");
         },
         "clip.d2v", "Couldn't find \"DGDecode.dll\"!"},
        {"a folder named DGDecode.dll does not count",
         [] {
             // The file has to go first, since a folder cannot be created under a name that a file
             // already holds.
             fs::remove("DGDecode.dll");
             fs::create_directory("DGDecode.dll");
         },
         "clip.d2v", "Couldn't find \"DGDecode.dll\"!"},
        {"script folder missing: the open's message wins over the plug-in check",
         [] { fs::remove("UnDot.dll"); }, "missing/clip.d2v",
         "Couldn't open missing/clip.avs for write access!"},
        {"a double quote in the clip path", [] {}, "cl\"ip.d2v",
         "The clip path \"cl\"ip.d2v\" contains a double quote or a line break, which cannot be "
         "written between the quotes of a script or job line!"},
        {"a line break in the clip path", [] {}, "cl\nip.d2v",
         "The clip path \"cl\nip.d2v\" contains a double quote or a line break, which cannot be "
         "written between the quotes of a script or job line!"},
    };
    for (const Case& c : cases) {
        // Empty files are enough: the check asks whether a regular file of that name is there, not
        // what it contains.
        writeFile("DGDecode.dll", "");
        writeFile("UnDot.dll", "");
        writeFile("clip.avs", "# Created with Tavelkin\r\nold script\r\n");
        c.prepare();
        // Listed after prepare, so the row's own removals are not mistaken for changes made by the
        // writer.
        const auto before = listFolder(folder);
        EXPECT_EQ(withoutReason(errorOf([&] { engine->writeScript(fitted, size, c.path); })),
                  c.message)
            << c.name;
        // A writer that emptied the old script before checking the plug-ins would fail here. The
        // rows with other clip paths would leave a stray file instead, which the folder listing
        // below catches.
        EXPECT_EQ(readFile("clip.avs"), "# Created with Tavelkin\r\nold script\r\n") << c.name;
        EXPECT_EQ(listFolder(folder), before) << c.name;
        std::error_code ignored;
        // One row leaves a folder under this name, which would block writeFile in the next round;
        // remove_all clears a file or a folder alike.
        fs::remove_all("DGDecode.dll", ignored);
    }
}

TEST_F(ScriptWriter, RefusesAPlugInFolderThatCannotBeQuoted) {
    if (!posix) GTEST_SKIP() << "Windows folder names cannot hold a double quote";
    const std::string odd = folder + "/we\"ird";
    fs::create_directory(odd);
    // The plug-in folder follows the working folder at the time of the call, so moving here is
    // what puts the quote into the LoadPlugin paths.
    fs::current_path(odd);
    // Both plug-ins are present, so a missing one cannot be the error reported.
    writeFile("DGDecode.dll", "");
    writeFile("UnDot.dll", "");
    EXPECT_EQ(errorOf([&] { engine->writeScript(fitted, size, "clip.d2v"); }),
              "The plug-in folder \"" + odd +
                  "\" contains a double quote or a line break, which cannot be written between "
                  "the quotes of a script or job line!");
    EXPECT_FALSE(fs::exists("clip.avs"));
    fs::current_path(folder);
}

// A script replaces only an earlier script, also through a link; whatever name leads
// there, never the clip, its source, config.ini, the template, the job list or any other
// file. Each refusal says which, and leaves the file and the folder as they were.
TEST_F(ScriptWriter, ReplacesOnlyAnEarlierScriptWhateverNameLeadsThere) {
    if (!posix) GTEST_SKIP() << "links need the rights of an administrator on Windows";
    const std::string earlier = "# Created with Tavelkin\r\nold script\r\n";
    writeFile("clip.d2v", enginetest::projectHeader("Aspect_Ratio=4:3"));
    writeFile("clip.m2v", "the clip's video");
    // Reached through a link, this file is none of the specially named ones, so its refusal rests
    // on its first line alone.
    writeFile("notes.txt", "my notes\r\n");
    writeFile("VirtualDub.jobs", "// $numjobs 0\r\n// $done\r\n");
    writeFile("elsewhere.avs", earlier);
    struct Case {
        const char* name;
        std::function<void()> make;  // makes clip.avs
        std::string reason;          // empty: written
    };
    const Case cases[] = {
        {"a link to the clip", [] { fs::create_symlink("clip.d2v", "clip.avs"); },
         "it is the clip itself"},
        {"a link to config.ini", [] { fs::create_symlink("config.ini", "clip.avs"); },
         "it is config.ini"},
        {"a hard link of the template",
         [] { fs::create_hard_link("VirtualDub.jobs.template", "clip.avs"); },
         "it is VirtualDub.jobs.template"},
        {"a link to the job list", [this] { fs::create_symlink(jobList(), "clip.avs"); },
         "it is " + jobList()},
        {"a link to the clip's source", [] { fs::create_symlink("clip.m2v", "clip.avs"); },
         "it is the clip's source file clip.m2v"},
        {"a link to another file", [] { fs::create_symlink("notes.txt", "clip.avs"); },
         "it holds no script of this program: its first line is not \"# Created with "
         "Tavelkin\""},
        {"another file", [] { writeFile("clip.avs", "my own script\r\n"); },
         "it holds no script of this program: its first line is not \"# Created with "
         "Tavelkin\""},
        {"a link to an earlier script", [] { fs::create_symlink("elsewhere.avs", "clip.avs"); },
         ""},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        // Removes the link itself, not the file it leads to, so the targets survive from row to
        // row.
        fs::remove("clip.avs", ignored);
        c.make();
        // Reading "clip.avs" follows a link, so the map holds the target's content under that name
        // as well.
        std::map<std::string, std::string> before;
        for (const char* name : {"clip.d2v", "clip.m2v", "notes.txt", "config.ini",
                                 "VirtualDub.jobs.template", "VirtualDub.jobs", "clip.avs"})
            before[name] = readFile(name);
        const auto listed = listFolder(folder);
        const std::string error = errorOf([&] { engine->writeScript(fitted, size, "clip.d2v"); });
        if (c.reason.empty()) {
            EXPECT_EQ(error, "(nothing thrown)") << c.name;
            // The script is written through the link: the link stays, and elsewhere.avs receives
            // the new text.
            EXPECT_TRUE(fs::is_symlink("clip.avs")) << c.name;
            EXPECT_NE(readFile("elsewhere.avs").find("crop(8,84,704,408)"), std::string::npos);
            // The checks below expect unchanged content, which cannot hold for the row that was
            // written.
            continue;
        }
        EXPECT_EQ(error, "Couldn't open clip.avs for write access! (" + c.reason + ")") << c.name;
        for (const auto& [name, content] : before) EXPECT_EQ(readFile(name), content) << c.name;
        EXPECT_EQ(listFolder(folder), listed) << c.name;
    }
}

}  // namespace
