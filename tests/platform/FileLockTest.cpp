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

}  // namespace
