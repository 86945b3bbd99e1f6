// Replacing a file atomically: the cases that hold on every OS; AtomicFilePosixTest.cpp
// and AtomicFileWinTest.cpp have the forms and failures of each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/AtomicFile.h"
#include "support/TempFolder.h"

namespace {

using testsupport::TempFolder;

using testsupport::readFile;
using testsupport::writeFile;

TEST(AtomicFile, AtomicReplaceCreatesAndReplaces) {
    TempFolder folder;
    const std::string target = folder.file("config.ini");
    std::string error;

    ASSERT_TRUE(platform::replaceFileAtomically(target, "first\r\n", &error)) << error;
    EXPECT_EQ(readFile(target), "first\r\n");
    ASSERT_TRUE(platform::replaceFileAtomically(target, "", &error)) << error;
    EXPECT_EQ(readFile(target), "");
    ASSERT_TRUE(platform::replaceFileAtomically(target, "second", &error)) << error;
    EXPECT_EQ(readFile(target), "second");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"config.ini"});
}

TEST(AtomicFile, AtomicReplaceFailsInAMissingFolder) {
    TempFolder folder;
    const std::string target = folder.file("missing/config.ini");
    std::string error;

    EXPECT_FALSE(platform::replaceFileAtomically(target, "text", &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_TRUE(folder.entries().empty());
}

TEST(AtomicFile, FailedRenameKeepsTheTargetAndLeavesNoTemporary) {
    TempFolder folder;
    // A folder in the target's place cannot be replaced by a file.
    const std::string target = folder.file("busy");
    std::filesystem::create_directory(target);
    writeFile(target + "/inside", "kept");

    EXPECT_FALSE(platform::replaceFileAtomically(target, "text"));
    EXPECT_EQ(readFile(target + "/inside"), "kept");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"busy"});
}

TEST(AtomicFile, UncommittedWriterRemovesItsTemporary) {
    TempFolder folder;
    const std::string target = folder.file("script.avs");
    writeFile(target, "old");
    {
        platform::AtomicFileWriter writer(target);
        ASSERT_TRUE(writer.isOpen());
        ASSERT_TRUE(writer.write("half of the new"));
        EXPECT_EQ(folder.entries().size(), 2u);
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"script.avs"});
}

}  // namespace
