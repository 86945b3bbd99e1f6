// The platform layer's cases that hold on every OS; platform_posix_test.cpp and
// platform_win_test.cpp have the forms and failures of each.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "support/TempFolder.h"

namespace {

using testsupport::TempFolder;

using testsupport::readFile;
using testsupport::writeFile;

TEST(Platform, AtomicReplaceCreatesAndReplaces) {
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

TEST(Platform, AtomicReplaceFailsInAMissingFolder) {
    TempFolder folder;
    const std::string target = folder.file("missing/config.ini");
    std::string error;

    EXPECT_FALSE(platform::replaceFileAtomically(target, "text", &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_TRUE(folder.entries().empty());
}

TEST(Platform, FailedRenameKeepsTheTargetAndLeavesNoTemporary) {
    TempFolder folder;
    // A folder in the target's place cannot be replaced by a file.
    const std::string target = folder.file("busy");
    std::filesystem::create_directory(target);
    writeFile(target + "/inside", "kept");

    EXPECT_FALSE(platform::replaceFileAtomically(target, "text"));
    EXPECT_EQ(readFile(target + "/inside"), "kept");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"busy"});
}

TEST(Platform, UncommittedWriterRemovesItsTemporary) {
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

TEST(Platform, IsRegularFile) {
    TempFolder folder;
    writeFile(folder.file("file.d2v"), "x");
    std::filesystem::create_directory(folder.file("folder.d2v"));
    const struct {
        std::string path;
        bool expected;
    } cases[] = {
        {folder.file("file.d2v"), true},
        {folder.file("folder.d2v"), false},
        {folder.file("missing.d2v"), false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::isRegularFile(c.path), c.expected) << c.path;
    }
}

TEST(Platform, CurrentDirectory) {
    TempFolder folder;
    const std::string canonical = std::filesystem::canonical(folder.path()).string();
    {
        testsupport::ScopedWorkingDirectory cwd(folder.path());
        EXPECT_EQ(platform::currentDirectory(), canonical);
    }
    {
        // The root keeps its separator ("/" or "C:\\").
        const std::filesystem::path root = std::filesystem::path(canonical).root_path();
        testsupport::ScopedWorkingDirectory cwd(root);
        EXPECT_EQ(platform::currentDirectory(), root.string());
    }
}

TEST(Platform, DynamicLibraryLoadsAndFindsSymbols) {
    platform::DynamicLibrary library(FAKE_DGDECODE);
    ASSERT_TRUE(library.isLoaded());
    EXPECT_NE(library.symbol("openMPEG2Source"), nullptr);
    EXPECT_NE(library.symbol("getRGBFrame"), nullptr);
    EXPECT_EQ(library.symbol("noSuchEntryPoint"), nullptr);

    platform::DynamicLibrary lacking(FAKE_DGDECODE_NORGB);
    ASSERT_TRUE(lacking.isLoaded());
    EXPECT_NE(lacking.symbol("closeVideo"), nullptr);
    EXPECT_EQ(lacking.symbol("getRGBFrame"), nullptr);
}

TEST(Platform, DynamicLibraryMissing) {
    for (const std::string name : {"libtavelkin-does-not-exist.so", "/nowhere/libdgdecode.so"}) {
        platform::DynamicLibrary library(name);
        EXPECT_FALSE(library.isLoaded()) << name;
        EXPECT_EQ(library.symbol("openMPEG2Source"), nullptr) << name;
        EXPECT_EQ(library.loadFailure(), platform::LoadFailure::NotFound) << name;
    }
    // A file that is there but is no library is not "missing".
    testsupport::TempFolder folder;
    const std::string text = folder.file("libnotalibrary.so");
    testsupport::writeFile(text, "not a library\n");
    platform::DynamicLibrary library(text);
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.loadFailure(), platform::LoadFailure::Other);
}

TEST(Platform, DynamicLibraryMovesAndResets) {
    platform::DynamicLibrary first(FAKE_DGDECODE);
    ASSERT_TRUE(first.isLoaded());
    platform::DynamicLibrary second(std::move(first));
    EXPECT_FALSE(first.isLoaded());
    EXPECT_TRUE(second.isLoaded());

    platform::DynamicLibrary third;
    third = std::move(second);
    EXPECT_FALSE(second.isLoaded());
    ASSERT_TRUE(third.isLoaded());
    EXPECT_NE(third.symbol("closeVideo"), nullptr);

    third.reset();
    EXPECT_FALSE(third.isLoaded());
    EXPECT_EQ(third.symbol("closeVideo"), nullptr);
}

// Two holders in one process stand for two processes: each opens the lock file itself.
TEST(Platform, AFileLockHasOneHolderAtATime) {
    TempFolder folder;
    const std::string path = folder.file("VirtualDub.jobs.lock");
    using Attempt = platform::FileLock::Attempt;
    platform::FileLock first(path);
    platform::FileLock second(path);
    EXPECT_EQ(first.tryLock(), Attempt::Locked) << first.error();
    EXPECT_EQ(second.tryLock(), Attempt::Busy);
    EXPECT_EQ(first.tryLock(), Attempt::Locked) << "a holder asking again";
    first.unlock();
    EXPECT_EQ(second.tryLock(), Attempt::Locked) << second.error();
    {
        platform::FileLock third(path);
        EXPECT_EQ(third.tryLock(), Attempt::Busy);
    }
    second.unlock();
    EXPECT_TRUE(first.lock()) << first.error();
    EXPECT_TRUE(std::filesystem::exists(path));

    platform::FileLock nowhere(folder.file("missing") + "/VirtualDub.jobs.lock");
    EXPECT_EQ(nowhere.tryLock(), Attempt::Failed);
    EXPECT_FALSE(nowhere.lock());
    EXPECT_NE(nowhere.error().find(folder.file("missing")), std::string::npos) << nowhere.error();
}

}  // namespace
