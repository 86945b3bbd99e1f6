// The working directory, what counts as a regular file, and the per-user paths in each
// system's forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "support/TempFolder.h"

namespace {

using testsupport::TempFolder;
using testsupport::writeFile;

TEST(Paths, CurrentDirectory) {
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

TEST(Paths, IsRegularFile) {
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

#ifdef _WIN32
TEST(Paths, WindowsForms) {
    EXPECT_EQ(platform::defaultVirtualDubDirectory(), "C:\\Programme\\VirtualDub");
    EXPECT_EQ(platform::decodedFilePath(), "C:\\Decoded.dat");
    EXPECT_EQ(platform::decoderLibraryName(), "DGDecode.dll");
    EXPECT_EQ(platform::pathSeparator, '\\');
}
#else
TEST(Paths, PerUserPathsFollowHome) {
    testsupport::ScopedEnvironment home("HOME", "/home/editor");
    EXPECT_EQ(platform::defaultVirtualDubDirectory(), "/home/editor/VirtualDub");
    EXPECT_EQ(platform::decodedFilePath(), "/home/editor/Decoded.dat");
    EXPECT_EQ(platform::decoderLibraryName(), "libdgdecode.so");
    EXPECT_EQ(platform::pathSeparator, '/');
}
#endif

}  // namespace
