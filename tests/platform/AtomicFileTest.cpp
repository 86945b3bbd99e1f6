// Replacing a file atomically: the cases that hold on every OS; AtomicFilePosixTest.cpp
// and AtomicFileWinTest.cpp have the forms and failures of each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/AtomicFileOs.h"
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

// A test's layer stands in for the system's through the hook; a writer keeps the layer it
// was made under to its end, so a rename the layer refuses leaves the target as it was and
// no temporary file, even after the system's layer is back.
TEST(AtomicFile, ATestsLayerStandsInForTheSystemsToTheWritersEnd) {
    struct RefusingRename final : platform::AtomicFileOs {
        platform::AtomicFileOs& real = platform::AtomicFileOs::system();
        int calls = 0;
        bool resolveTarget(const std::string& t, std::string& r, std::string& e) override {
            ++calls;
            return real.resolveTarget(t, r, e);
        }
        std::FILE* createTemporaryBeside(const std::string& t, std::string& n,
                                         std::string& e) override {
            ++calls;
            return real.createTemporaryBeside(t, n, e);
        }
        bool syncToDisk(std::FILE* f, const std::string& n, std::string& e) override {
            ++calls;
            return real.syncToDisk(f, n, e);
        }
        bool replaceWith(const std::string&, const std::string&, std::string& e) override {
            ++calls;
            e = "the rename was refused";
            return false;
        }
        bool syncFolderOf(const std::string& p, std::string& e) override {
            ++calls;
            return real.syncFolderOf(p, e);
        }
        void removeTemporary(const std::string& n) noexcept override {
            ++calls;
            real.removeTemporary(n);
        }
    } layer;
    TempFolder folder;
    const std::string target = folder.file("VirtualDub.jobs");
    writeFile(target, "old");

    EXPECT_EQ(platform::useAtomicFileOs(&layer), nullptr);
    EXPECT_EQ(&platform::atomicFileOs(), &layer);
    auto writer = std::make_unique<platform::AtomicFileWriter>(target);
    EXPECT_EQ(platform::useAtomicFileOs(nullptr), &layer);
    EXPECT_EQ(&platform::atomicFileOs(), &platform::AtomicFileOs::system());

    ASSERT_TRUE(writer->isOpen());
    ASSERT_TRUE(writer->write("new"));
    EXPECT_FALSE(writer->commit());
    EXPECT_EQ(writer->lastError(), "the rename was refused");
    writer.reset();
    EXPECT_EQ(layer.calls, 5);  // resolve, create, sync, rename, remove
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"VirtualDub.jobs"});
    // The system's layer again.
    ASSERT_TRUE(platform::replaceFileAtomically(target, "new"));
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(layer.calls, 5);
}

}  // namespace
