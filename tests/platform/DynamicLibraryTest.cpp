// Loading the frame source library and finding its entry points, and why a load failed.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <string>
#include <utility>

#include "platform/DynamicLibrary.h"
#include "support/TempFolder.h"

namespace {

TEST(DynamicLibrary, DynamicLibraryLoadsAndFindsSymbols) {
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

TEST(DynamicLibrary, DynamicLibraryMissing) {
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

TEST(DynamicLibrary, DynamicLibraryMovesAndResets) {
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

#ifndef _WIN32
// Without a free file handle no library can be loaded; that must not read as a library
// that is not there. A library not loaded yet is opened from its file.
TEST(DynamicLibrary, ALibraryLoadWithoutFileHandlesSaysSo) {
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit limited = previous;
    limited.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limited), 0);
    platform::DynamicLibrary library(FAKE_DGDECODE_NOERRORTEXT);
    setrlimit(RLIMIT_NOFILE, &previous);
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.loadFailure(), platform::LoadFailure::TooManyOpenFiles)
        << library.loadFailureText();
}
#endif

}  // namespace
