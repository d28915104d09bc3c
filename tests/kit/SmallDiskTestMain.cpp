// The main of a test program some of whose tests run again on a small disk
// (SmallDisk.h): given in its sources in place of GoogleTest's own.
#include <gtest/gtest.h>

#include "SmallDisk.h"

int main(int argc, char** argv)
{
    // First, while the program has a single thread.
    if (!wjkit::EnterSmallDiskWhenAsked())
        return wjkit::kNoSmallDisk;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
