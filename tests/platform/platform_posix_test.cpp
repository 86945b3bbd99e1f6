// The platform layer's POSIX forms and the failures that only POSIX can provoke: file
// modes, symbolic links, the file size limit, the superuser.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "support/TempFolder.h"

namespace {

using testsupport::TempFolder;

using testsupport::readFile;
using testsupport::writeFile;

// Lowers the file size limit so that writing past `bytes` fails with EFBIG, the one
// write failure that can be provoked as root.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~ScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// Runs `body` without the rights of the superuser, who may write any file: in a child
// process as "nobody" when the tests run as root, directly otherwise. Returns what
// `body` returns, or -1 when the child could not be run that way.
int runUnprivileged(const std::function<int()>& body) {
    if (geteuid() != 0) return body();
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const uid_t nobody = 65534;
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(255);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST(Platform, AtomicReplaceKeepsThePermissionsOfTheOldFile) {
    TempFolder folder;
    const std::string target = folder.file("VirtualDub.jobs");
    writeFile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);

    ASSERT_TRUE(platform::replaceFileAtomically(target, "new"));
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(Platform, AtomicReplaceWritesThroughASymbolicLink) {
    TempFolder folder;
    std::filesystem::create_directory(folder.file("store"));
    writeFile(folder.file("store/VirtualDub.jobs"), "old");
    std::filesystem::create_symlink("store/VirtualDub.jobs", folder.file("VirtualDub.jobs"));

    ASSERT_TRUE(platform::replaceFileAtomically(folder.file("VirtualDub.jobs"), "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("VirtualDub.jobs")));
    EXPECT_EQ(readFile(folder.file("store/VirtualDub.jobs")), "new");
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"VirtualDub.jobs", "store"}));
}

TEST(Platform, AtomicReplaceTakesNamesUpToTheLongestAllowed) {
    TempFolder folder;
    // The temporary file must find room beside a target whose name is already long.
    for (const std::size_t length : {1u, 200u, 245u, 246u, 255u}) {
        const std::string name(length, 'n');
        const std::string target = folder.file(name);
        std::string error;
        EXPECT_TRUE(platform::replaceFileAtomically(target, "first", &error))
            << "name of " << length << " bytes: " << error;
        EXPECT_TRUE(platform::replaceFileAtomically(target, "second", &error))
            << "name of " << length << " bytes: " << error;
        EXPECT_EQ(readFile(target), "second") << "name of " << length << " bytes";
        EXPECT_EQ(folder.entries(), std::vector<std::string>{name})
            << "name of " << length << " bytes";
        std::filesystem::remove(target);
    }
}

TEST(Platform, AtomicReplaceLeavesAFileThatMayNotBeWritten) {
    TempFolder folder;
    // Anybody may create and rename files in the folder, so only the file's own mode
    // stands between the writer and the file.
    ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
    const struct {
        const char* name;
        mode_t mode;
        bool replaced;
    } cases[] = {
        {"read-only.jobs", 0444, false},
        {"writable.jobs", 0666, true},
    };
    for (const auto& c : cases) {
        writeFile(folder.file(c.name), "old");
        ASSERT_EQ(chmod(folder.file(c.name).c_str(), c.mode), 0) << c.name;
    }
    const int outcome = runUnprivileged([&] {
        if (access(folder.path().c_str(), W_OK | X_OK) != 0) return 99;
        int replaced = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            if (platform::replaceFileAtomically(folder.file(cases[i].name), "new")) {
                replaced |= 1 << i;
            }
        }
        return replaced;
    });
    if (outcome == -1 || outcome == 99) GTEST_SKIP() << "cannot run without write rights";
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& c = cases[i];
        EXPECT_EQ((outcome >> i & 1) != 0, c.replaced) << c.name;
        EXPECT_EQ(readFile(folder.file(c.name)), c.replaced ? "new" : "old") << c.name;
    }
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"read-only.jobs", "writable.jobs"}));
}

TEST(Platform, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    TempFolder folder;
    const std::string target = folder.file("config.ini");
    writeFile(target, "old content");
    std::string error;
    bool replaced;
    {
        ScopedFileSizeLimit limit(16);
        replaced = platform::replaceFileAtomically(target, std::string(4096, 'x'), &error);
    }
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readFile(target), "old content");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"config.ini"});
}

TEST(Platform, PerUserPathsFollowHome) {
    testsupport::ScopedEnvironment home("HOME", "/home/editor");
    EXPECT_EQ(platform::defaultVirtualDubDirectory(), "/home/editor/VirtualDub");
    EXPECT_EQ(platform::decodedFilePath(), "/home/editor/Decoded.dat");
    EXPECT_EQ(platform::decoderLibraryName(), "libdgdecode.so");
    EXPECT_EQ(platform::pathSeparator, '/');
}

}  // namespace
