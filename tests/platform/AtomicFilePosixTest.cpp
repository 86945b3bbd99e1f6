// Replacing and reading files on POSIX, and the failures that only POSIX can provoke:
// file modes, symbolic links, named pipes, the file size limit, the superuser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

namespace {

using testsupport::ScopedFileSizeLimit;

using testsupport::TempFolder;

using testsupport::readFile;
using testsupport::writeFile;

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

TEST(AtomicFile, AtomicReplaceKeepsThePermissionsOfTheOldFile) {
    TempFolder folder;
    const std::string target = folder.file("VirtualDub.jobs");
    writeFile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);

    ASSERT_TRUE(platform::replaceFileAtomically(target, "new"));
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A new file gets the rights any file the user creates gets, and the process's umask, which
// other threads rely on at the same moment, is never changed to find them out.
TEST(AtomicFile, AtomicReplaceGivesANewFileTheUsersUsualRights) {
    TempFolder folder;
    const mode_t before = umask(027);
    ASSERT_TRUE(platform::replaceFileAtomically(folder.file("config.ini"), "new"));
    const mode_t after = umask(before);
    EXPECT_EQ(after, 027u);
    struct stat info;
    ASSERT_EQ(stat(folder.file("config.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(AtomicFile, AtomicReplaceWritesThroughASymbolicLink) {
    TempFolder folder;
    std::filesystem::create_directory(folder.file("store"));
    writeFile(folder.file("store/VirtualDub.jobs"), "old");
    std::filesystem::create_symlink("store/VirtualDub.jobs", folder.file("VirtualDub.jobs"));

    ASSERT_TRUE(platform::replaceFileAtomically(folder.file("VirtualDub.jobs"), "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("VirtualDub.jobs")));
    EXPECT_EQ(readFile(folder.file("store/VirtualDub.jobs")), "new");
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"VirtualDub.jobs", "store"}));
}

TEST(AtomicFile, AtomicReplaceTakesNamesUpToTheLongestAllowed) {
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

TEST(AtomicFile, AtomicReplaceLeavesAFileThatMayNotBeWritten) {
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

TEST(AtomicFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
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

// Renaming over anything but a regular file would swap a device or a pipe for a plain
// file (as root even /dev/null), and replacing a link that leads nowhere would put a
// local file where the user's share belongs.
TEST(AtomicFile, AtomicReplaceOnlyReplacesRegularFiles) {
    TempFolder folder;
    const std::string target = folder.file("target");
    const struct {
        const char* name;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"a named pipe", [&] { mkfifo(target.c_str(), 0600); }, ": not a regular file"},
        {"a folder", [&] { std::filesystem::create_directory(target); }, ": not a regular file"},
        {"a link to nothing", [&] { std::filesystem::create_symlink("gone/file", target); },
         ": a link to nothing"},
        {"a link to a pipe",
         [&] {
             mkfifo(folder.file("pipe").c_str(), 0600);
             std::filesystem::create_symlink("pipe", target);
         },
         ": not a regular file"},
    };
    for (const auto& c : cases) {
        c.make();
        const auto entries = folder.entries();
        const auto type = std::filesystem::symlink_status(target).type();
        std::string error;
        EXPECT_FALSE(platform::replaceFileAtomically(target, "text", &error)) << c.name;
        EXPECT_EQ(error, "cannot replace " + target + c.reason) << c.name;
        EXPECT_EQ(std::filesystem::symlink_status(target).type(), type) << c.name;
        EXPECT_EQ(folder.entries(), entries) << c.name;
        for (const auto& name : entries) std::filesystem::remove_all(folder.file(name));
    }
}

// Only a name under which nothing exists is missing; everything else that cannot be read
// whole is a failure with a reason, and nothing is opened that could block.
TEST(AtomicFile, ReadWholeFileTellsMissingFromUnreadable) {
    TempFolder folder;
    writeFile(folder.file("file"), std::string(100000, 'x') + "end");
    mkfifo(folder.file("pipe").c_str(), 0600);
    std::filesystem::create_directory(folder.file("folder"));
    std::filesystem::create_symlink("file", folder.file("link"));
    std::filesystem::create_symlink("nowhere", folder.file("dangling"));
    const struct {
        const char* name;
        platform::ReadOutcome outcome;
        std::string content;
        std::string error;
    } cases[] = {
        {"file", platform::ReadOutcome::Read, std::string(100000, 'x') + "end", ""},
        {"link", platform::ReadOutcome::Read, std::string(100000, 'x') + "end", ""},
        {"absent", platform::ReadOutcome::Missing, "", ""},
        {"pipe", platform::ReadOutcome::Failed, "", ": not a regular file"},
        {"folder", platform::ReadOutcome::Failed, "", ": not a regular file"},
        {"dangling", platform::ReadOutcome::Failed, "", ": a link to nothing"},
    };
    for (const auto& c : cases) {
        std::string content = "stale";
        std::string error;
        EXPECT_EQ(platform::readWholeFile(folder.file(c.name), content, error), c.outcome)
            << c.name;
        EXPECT_EQ(content, c.content) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(error, folder.file(c.name) + c.error) << c.name;
        }
    }
    chmod(folder.path().c_str(), 0755);
    chmod(folder.file("file").c_str(), 0200);
    const int outcome = runUnprivileged([&] {
        std::string content;
        std::string error;
        const auto read = platform::readWholeFile(folder.file("file"), content, error);
        return read == platform::ReadOutcome::Failed &&
                       error == folder.file("file") + ": Permission denied"
                   ? 0
                   : 1;
    });
    if (outcome != -1) {
        EXPECT_EQ(outcome, 0) << "a file without read access";
    }
}

}  // namespace
