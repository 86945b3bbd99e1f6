// The advisory lock that keeps one writer of the job list at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/FileLock.h"
#include "support/TempFolder.h"

namespace {

using testsupport::TempFolder;

// Two holders in one process stand for two processes: each opens the lock file itself.
TEST(FileLock, AFileLockHasOneHolderAtATime) {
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

// A link in the lock file's place is refused, wherever it leads: following one that leads
// nowhere would create a file there, and one that leads to a file would lock that file.
TEST(FileLock, ALinkInItsPlaceIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "links need the rights of an administrator on Windows";
#endif
    TempFolder folder;
    const std::string path = folder.file("VirtualDub.jobs.lock");
    testsupport::writeFile(folder.file("mine.txt"), "mine");
    for (const std::string& target : {folder.file("nowhere"), folder.file("mine.txt")}) {
        std::filesystem::remove(path);
        std::filesystem::create_symlink(target, path);
        platform::FileLock lock(path);
        EXPECT_EQ(lock.tryLock(), platform::FileLock::Attempt::Failed) << target;
        EXPECT_EQ(lock.error(),
                  "cannot open the lock file " + path + ": it is a link, which is not followed");
        EXPECT_FALSE(lock.open()) << target;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("nowhere")));
    EXPECT_EQ(testsupport::readFile(folder.file("mine.txt")), "mine");
}

}  // namespace
