// Whether the player waits for a window manager to let go of a hidden
// top-level window: every state the display may show of the window is a row.
#include <gtest/gtest.h>

#include "WindowHold.h"

namespace {

struct HoldCase {
    const char* what;
    WindowHoldState state;
    bool held;
};

TEST(WindowHold, OnlyAManagerThatFramedTheWindowAndMarksItIsWaitedFor)
{
    const HoldCase cases[] = {
        {"no manager had it, or one let go of it and put it back on the root window", {false, false}, false},
        {"a manager marked it withdrawn before it took its frame away", {false, true}, false},
        {"a manager has it in its frame, running or stopped (late)", {true, true}, true},
        {"the manager ended (the window back on the root window, its mark left; another may run since), "
         "or a manager that frames nothing marked it",
         {true, false},
         false},
    };
    for (const HoldCase& c : cases)
        EXPECT_EQ(WindowStillHeld(c.state), c.held) << c.what;
}

}  // namespace
