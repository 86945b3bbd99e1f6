// Replacing a file on Windows: the read-only attribute, which the replacing rename would
// otherwise ignore.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/AtomicFile.h"
#include "support/TempFolder.h"

namespace {

using testsupport::TempFolder;

using testsupport::readFile;
using testsupport::writeFile;

TEST(AtomicFile, AtomicReplaceLeavesAReadOnlyFile) {
    TempFolder folder;
    const std::string target = folder.file("VirtualDub.jobs");
    writeFile(target, "old");
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));

    platform::AtomicFileWriter writer(target);
    EXPECT_FALSE(writer.isOpen());
    EXPECT_NE(writer.lastError().find(target), std::string::npos) << writer.lastError();
    std::string error;
    EXPECT_FALSE(platform::replaceFileAtomically(target, "new", &error));
    EXPECT_EQ(readFile(target), "old");
    EXPECT_TRUE(GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"VirtualDub.jobs"});

    // Without the attribute the same file is replaced.
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(platform::replaceFileAtomically(target, "new", &error)) << error;
    EXPECT_EQ(readFile(target), "new");
}

}  // namespace
