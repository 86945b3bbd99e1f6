// The working directory, what counts as a regular file, and the per-user paths in each
// system's forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "support/FileKinds.h"
#include "support/TempFolder.h"

namespace {

using testsupport::TempFolder;
using testsupport::writeFile;

TEST(Paths, CurrentDirectory) {
    TempFolder folder;
    // The system reports the working directory with its links resolved, so the expected text has
    // to be resolved too. Where the temporary folder is reached through a link, as /tmp is on
    // macOS, comparing with the folder's plain path would fail.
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

// A relative path is joined to the working folder with "." and ".." taken by name: through
// the link "link" to "real/deep", "link/../clip.d2v" is the folder's own clip.d2v, where
// the system would find real/clip.d2v. An absolute path is never touched.
TEST(Paths, AbsolutePathJoinsTheWorkingFolderByName) {
    TempFolder folder;
    const std::string here = std::filesystem::canonical(folder.path()).string();
    const std::string parent = std::filesystem::path(here).parent_path().string();
    std::filesystem::create_directories(folder.file("real/deep"));
    // The result tells whether the link could be made; without it the cases that go through "link"
    // are left out below rather than failed.
    const bool linked = testsupport::makeSymlink(folder.file("real/deep"), folder.file("link"));
    testsupport::ScopedWorkingDirectory cwd(here);
    const char s = platform::pathSeparator;
    // Expected paths are spelled with the platform's own separator, while the given ones use "/",
    // so on Windows the cases also check that separators are converted.
    const auto in = [&](const std::string& base, const std::string& rest) {
        return base + s + rest;
    };
    // In "sub/../../clip.d2v" the first ".." cancels "sub" and the second takes the last name off
    // the working folder, which leaves clip.d2v in the parent. No "sub" is ever created, so the
    // result can't depend on what exists on disk.
    const struct {
        std::string given;
        std::string expected;
    } cases[] = {
        {"clip.d2v", in(here, "clip.d2v")},
        {"sub/clip.d2v", in(here, std::string("sub") + s + "clip.d2v")},
        {"./sub/./clip.d2v", in(here, std::string("sub") + s + "clip.d2v")},
        {"sub//clip.d2v", in(here, std::string("sub") + s + "clip.d2v")},
        {"../clip.d2v", in(parent, "clip.d2v")},
        {"sub/../../clip.d2v", in(parent, "clip.d2v")},
        {"link/clip.d2v", in(here, std::string("link") + s + "clip.d2v")},
        {"link/../clip.d2v", in(here, "clip.d2v")},
        {"a folder/clip 1.part.d2v", in(here, std::string("a folder") + s + "clip 1.part.d2v")},
    };
    for (const auto& c : cases) {
        if (!linked && c.given.compare(0, 4, "link") == 0) continue;
        EXPECT_EQ(platform::absolutePath(c.given), c.expected) << c.given;
    }
    // Never above the root.
    const std::string root = std::filesystem::path(here).root_path().string();
    // There are meant to be more ".." steps than the temporary folder has levels; the surplus ones
    // are dropped at the root. A working folder nested deeper than that would make this
    // expectation fail.
    EXPECT_EQ(platform::absolutePath("../../../../../../../../../../../../../../clip.d2v"),
              root + "clip.d2v");
#ifdef _WIN32
    const std::string drive = here.substr(0, 2);
    // Paths with a drive and a separator, or with a share, come back unchanged, even with ".." or
    // "/" in them. A single leading separator takes only the drive from the working folder, and a
    // drive without a separator, such as "C:clip.d2v", is relative to the folder current on that
    // drive.
    const struct {
        std::string given;
        std::string expected;
    } windows[] = {
        {"C:\\x\\..\\clip.d2v", "C:\\x\\..\\clip.d2v"},
        {"c:/x/clip.d2v", "c:/x/clip.d2v"},
        {"\\\\server\\share\\clip.d2v", "\\\\server\\share\\clip.d2v"},
        {"\\videos\\clip.d2v", drive + "\\videos\\clip.d2v"},
        {"/videos/../clip.d2v", drive + "\\clip.d2v"},
        {drive + "clip.d2v", in(here, "clip.d2v")},
        {drive + "..\\clip.d2v", in(parent, "clip.d2v")},
        {"sub\\.\\clip.d2v", in(here, "sub\\clip.d2v")},
    };
    for (const auto& c : windows) {
        EXPECT_EQ(platform::absolutePath(c.given), c.expected) << c.given;
    }
#else
    // Neither "..", "." nor doubled separators are tidied in a path that is already absolute.
    for (const char* absolute : {"/x/../clip.d2v", "/x/./clip.d2v", "//x//clip.d2v"}) {
        EXPECT_EQ(platform::absolutePath(absolute), absolute);
    }
    // The root already ends in a separator, so joining must not add a second one and give
    // "//videos/clip.d2v".
    testsupport::ScopedWorkingDirectory atRoot("/");
    EXPECT_EQ(platform::absolutePath("videos/clip.d2v"), "/videos/clip.d2v");
#endif
}

TEST(Paths, IsRegularFile) {
    TempFolder folder;
    writeFile(folder.file("file.d2v"), "x");
    std::filesystem::create_directory(folder.file("folder.d2v"));
    // A name that doesn't exist and an empty path are plain "no" answers, just like a folder.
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
    // Nothing creates /home/editor here, so the expected paths come from the variable's text
    // alone, whoever runs the test.
    testsupport::ScopedEnvironment home("HOME", "/home/editor");
    EXPECT_EQ(platform::defaultVirtualDubDirectory(), "/home/editor/VirtualDub");
    EXPECT_EQ(platform::decodedFilePath(), "/home/editor/Decoded.dat");
    // The library is a bare file name, which doesn't depend on HOME.
    EXPECT_EQ(platform::decoderLibraryName(), "libdgdecode.so");
    EXPECT_EQ(platform::pathSeparator, '/');
}
#endif

}  // namespace
