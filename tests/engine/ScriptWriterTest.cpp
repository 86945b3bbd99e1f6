// The script writer: the exact bytes of a script, the names derived from the clip path,
// and what a failed check leaves behind.

#include <functional>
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

const CropRect fitted{8, 84, 704, 408};
const OutputSize size{704, 288};

using testsupport::errorOf;
using testsupport::withoutReason;

// A path in a Windows user's form. On POSIX its backslashes are part of a file name in the
// working folder; on Windows it names a folder there.
const bool posix = platform::pathSeparator == '/';

TEST_F(ScriptWriter, WritesTheEightLinesBesideTheClip) {
    // The path is used as given.
    const std::string clip = posix ? "D:\\Video\\Holiday.d2v" : "Video\\Holiday.d2v";
    if (!posix) fs::create_directory("Video");
    engine->writeScript(fitted, size, clip);
    EXPECT_EQ(
        readFile(clip.substr(0, clip.size() - 4) + ".avs"),
        crlf({"# Created with Tavelkin", "#", "LoadPlugin(\"" + inFolder("DGDecode.dll") + "\")",
              "LoadPlugin(\"" + inFolder("UnDot.dll") + "\")", "mpeg2source(\"" + clip + "\")",
              "crop(8,84,704,408)", "LanczosResize(704,288)", "Undot()"}));
}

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
        EXPECT_EQ(clipnames::clipBaseName(c.input) + ".avs", c.script) << c.input;
        // A drive path would leave the working folder on Windows.
        if (!posix && c.input[1] == ':') continue;
        engine->writeScript(fitted, size, c.input);
        EXPECT_TRUE(fs::is_regular_file(c.script)) << c.input;
        EXPECT_NE(readFile(c.script).find(std::string("mpeg2source(\"") + c.input + "\")\r\n"),
                  std::string::npos)
            << c.input;
    }
}

TEST_F(ScriptWriter, ReplacesAnExistingScript) {
    writeFile("clip.avs", "old script\r\n");
    engine->writeScript(CropRect{0, 0, 720, 576}, OutputSize{720, 576}, "clip.d2v");
    const std::string script = readFile("clip.avs");
    EXPECT_EQ(script.find("old"), std::string::npos);
    EXPECT_NE(script.find("crop(0,0,720,576)\r\nLanczosResize(720,576)\r\n"), std::string::npos);
}

TEST_F(ScriptWriter, AFailedCheckLeavesTheFolderAsItWas) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* path;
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
        writeFile("DGDecode.dll", "");
        writeFile("UnDot.dll", "");
        writeFile("clip.avs", "old script\r\n");
        c.prepare();
        const auto before = listFolder(folder);
        EXPECT_EQ(withoutReason(errorOf([&] { engine->writeScript(fitted, size, c.path); })),
                  c.message)
            << c.name;
        EXPECT_EQ(readFile("clip.avs"), "old script\r\n") << c.name;
        EXPECT_EQ(listFolder(folder), before) << c.name;
        std::error_code ignored;
        fs::remove_all("DGDecode.dll", ignored);
    }
}

TEST_F(ScriptWriter, RefusesAPlugInFolderThatCannotBeQuoted) {
    if (!posix) GTEST_SKIP() << "Windows folder names cannot hold a double quote";
    const std::string odd = folder + "/we\"ird";
    fs::create_directory(odd);
    fs::current_path(odd);
    writeFile("DGDecode.dll", "");
    writeFile("UnDot.dll", "");
    EXPECT_EQ(errorOf([&] { engine->writeScript(fitted, size, "clip.d2v"); }),
              "The plug-in folder \"" + odd +
                  "\" contains a double quote or a line break, which cannot be written between "
                  "the quotes of a script or job line!");
    EXPECT_FALSE(fs::exists("clip.avs"));
    fs::current_path(folder);
}

}  // namespace
