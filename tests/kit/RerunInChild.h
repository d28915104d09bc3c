#pragma once
// The parent's side of a test that runs again in a child process, as an
// ordinary user (OtherUser.h) or on a small disk of its own (SmallDisk.h):
// runs the test that is running in the child, and makes the child's outcome
// the test's own (a failure where the child failed, a skip with the reason
// where the child cannot be made here).
#include <gtest/gtest.h>

#include <string>

#include "OtherUser.h"
#include "SmallDisk.h"
#include "TestUtil.h"

namespace wjkit {

// Suite.Test of the test running.
inline std::string CurrentTestName()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

// Runs this test again as uid:gid, given `folder` (RunAsOtherUser). False
// when the test is skipped: the parent has nothing left to look at.
inline bool RerunAsOtherUser(uid_t uid, gid_t gid, const std::string& folder)
{
    std::string why;
    const int status = RunAsOtherUser(CurrentTestName(), uid, gid, folder, &why);
    if (status == kNoOtherUser) {
        [&] { GTEST_SKIP() << "no ordinary user here: " << why; }();
        return false;
    }
    EXPECT_EQ(status, 0) << why << " (the child's report is above)";
    return true;
}

// Runs this test again on a small disk of `bytes` (and, unless 0, `inodes`
// inodes: RunOnSmallDisk), which the child finds at SmallDiskFolder().
inline void RerunOnSmallDisk(unsigned long bytes, unsigned long inodes = 0)
{
    TempDir disk;
    std::string why;
    const int status = RunOnSmallDisk(CurrentTestName(), disk.path(), bytes, &why, inodes);
    if (status == kNoSmallDisk)
        GTEST_SKIP() << "no small disk (or a mount on it) can be made here: " << why;
    EXPECT_EQ(status, 0) << why << " (the child's report is above)";
}

}  // namespace wjkit
