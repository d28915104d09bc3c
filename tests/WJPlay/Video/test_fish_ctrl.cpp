// The fisheye control with synthetic pointer events: drags, flicks that keep
// turning after release, presses that stop them, double clicks, the wheel and
// pan-tilt-zoom requests through the request interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "WJTiming.h"
#include "WaitLimit.h"
#include "fisheye/FishCorrect.h"
#include "fisheye/FishEyeApi.h"
#include "fisheye/FishEyeCtrl.h"
#include "fisheye/FishModel.h"

namespace {

// The window size is given to every event and to the render range, so event coordinates map onto
// the four quadrant views.
const float kW = 400, kH = 400;

// The event is zeroed and then sized to the window. fWheel starts at 1 here, and the wheel test
// overrides it.
wjFISHEYE_CTRL_INFO_S at(float x, float y)
{
    wjFISHEYE_CTRL_INFO_S i;
    std::memset(&i, 0, sizeof(i));
    i.fWinWidth = kW;
    i.fWinHeight = kH;
    i.fX = x;
    i.fY = y;
    i.fWheel = 1;
    return i;
}

// Polls every millisecond and gives false once the limit has passed without done() holding.
bool wait_until(const std::function<bool()>& done, int timeout_ms = wjkit::kEventLimitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A failed read is recorded by EXPECT_TRUE, but the struct is still returned and may then be
// unset.
wjFISHEYE_ATTR_S params(CFishCorrect& fc)
{
    wjFISHEYE_ATTR_S a;
    EXPECT_TRUE(fc.fishGetParam(&a));
    return a;
}

class FishCtrl : public ::testing::Test {
protected:
    // The timing is reset first and then shortened, to 1 ms a motion step and 5 ms idle, so a
    // 100-step flick ends quickly. The render range covers the whole window, so that the lower
    // left is view 0, the lower right view 1 and the upper left view 2.
    void SetUp() override
    {
        wj_timing_reset();
        wj_timing().fish_motion_step_ms = 1;
        wj_timing().fish_motion_idle_ms = 5;
        fc.reset(new CFishCorrect());
        ASSERT_TRUE(fc->fishSetMode(6));  // four model-0 views, floor mount
        fc->fishSetRenderRange(wjFISH_RENDER_RANGE_S{0, 0, int(kW), int(kH)});
    }
    // The corrector is destroyed before the shared timing is put back, so later tests start from
    // the default timing.
    void TearDown() override
    {
        fc.reset();
        wj_timing_reset();
    }
    CFishEyeCtrl& ctrl() { return *fc->Ctrl(); }
    std::unique_ptr<CFishCorrect> fc;
};

}  // namespace

TEST_F(FishCtrl, FlickKeepsTurningWithSpeedFromDxFallingToZero)
{
    const float pan0 = params(*fc).astView[0].stRoam.fPan;
    ctrl().mousePressEvent(at(100, 300));  // lower left: view 0
    EXPECT_EQ(ctrl().PressedView(), 0);
    EXPECT_TRUE(params(*fc).bShowRange);
    EXPECT_EQ(params(*fc).u8HighlightChn, 0);
    ctrl().mouseMoveEvent(at(120, 300));   // dx 20: pan += 4
    ctrl().mouseReleaseEvent();
    EXPECT_TRUE(ctrl().MotionRunning());
    ASSERT_TRUE(wait_until([&] { return !ctrl().MotionRunning(); }));
    // 100 steps of a speed falling linearly from 2.0: 2 * (99 + 98 + ... + 0) / 100.
    EXPECT_NEAR(params(*fc).astView[0].stRoam.fPan, pan0 + 4 + 99, 0.05);
    // The finished motion leaves neither speed nor steps behind. Here the speed is dx / 10 (20 px
    // gives 2.0), and a drag turns 0.2 degrees per pixel.
    EXPECT_FLOAT_EQ(ctrl().Speed(), 0.f);
    EXPECT_EQ(ctrl().Countdown(), 0);

    // Leftwards turns the other way.
    const float pan1 = params(*fc).astView[0].stRoam.fPan;
    ctrl().mousePressEvent(at(120, 300));
    ctrl().mouseMoveEvent(at(100, 300));
    ctrl().mouseReleaseEvent();
    ASSERT_TRUE(wait_until([&] { return !ctrl().MotionRunning(); }));
    // A leftward drag mirrors the first one: -4 from the drag and -99 from the flick.
    EXPECT_NEAR(params(*fc).astView[0].stRoam.fPan, pan1 - 4 - 99, 0.05);
}

// A 1.5 px drag turns 1.5 * 0.2 = 0.3 degrees and is too small to start a flick.
TEST_F(FishCtrl, SmallDragDoesNotStartMotion)
{
    const float pan0 = params(*fc).astView[0].stRoam.fPan;
    ctrl().mousePressEvent(at(100, 300));
    ctrl().mouseMoveEvent(at(101.5f, 300));
    ctrl().mouseReleaseEvent();
    EXPECT_FALSE(ctrl().MotionRunning());
    EXPECT_NEAR(params(*fc).astView[0].stRoam.fPan, pan0 + 0.3f, 1e-4);
    // A move without a press changes nothing.
    ctrl().mouseMoveEvent(at(300, 300));
    EXPECT_NEAR(params(*fc).astView[0].stRoam.fPan, pan0 + 0.3f, 1e-4);
}

TEST_F(FishCtrl, PressDuringMotionStopsIt)
{
    wj_timing().fish_motion_step_ms = 60000;  // only a press can end this motion in time
    const float pan0 = params(*fc).astView[0].stRoam.fPan;
    ctrl().mousePressEvent(at(100, 300));
    ctrl().mouseMoveEvent(at(150, 300));  // dx 50: speed 5
    ctrl().mouseReleaseEvent();
    ASSERT_TRUE(ctrl().MotionRunning());
    // Waits until the motion has turned more than 1 degree past the drag's 10, so the press lands
    // mid-motion.
    ASSERT_TRUE(wait_until([&] { return params(*fc).astView[0].stRoam.fPan > pan0 + 10 + 1; }));
    ctrl().mousePressEvent(at(100, 300));
    ASSERT_TRUE(wait_until([&] { return !ctrl().MotionRunning(); }));
    const float stopped = params(*fc).astView[0].stRoam.fPan;
    // An uninterrupted run at speed 5 would add 5 * 49.5 = 247.5 degrees, so staying below that
    // shows the press cut the motion short.
    EXPECT_LT(stopped, pan0 + 10 + 5 * 49.5f);
    // Releasing leaves no press held for TearDown.
    ctrl().mouseReleaseEvent();
}

TEST_F(FishCtrl, DoubleClickShowsAViewAloneAndBackAgain)
{
    ctrl().mouseDoubleClickEvent(at(100, 100));  // upper left: view 2
    wjFISHEYE_ATTR_S a = params(*fc);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.astView[i].bSelect, i == 2 ? 1 : 0);
    // While shown alone, a press anywhere takes that view.
    ctrl().mousePressEvent(at(390, 390));
    EXPECT_EQ(ctrl().PressedView(), 2);
    ctrl().mouseReleaseEvent();
    // The wheel zooms the view shown alone, within 1..4.
    wjFISHEYE_CTRL_INFO_S wheel = at(0, 0);
    wheel.fWheel = 2;
    ctrl().wheelEvent(wheel);
    // fWheel 2 is expected to give zoom 2, and fWheel 10 is held at the upper limit of 4.
    EXPECT_FLOAT_EQ(params(*fc).astView[2].stRoam.fZoom, 2.f);
    wheel.fWheel = 10;
    ctrl().wheelEvent(wheel);
    EXPECT_FLOAT_EQ(params(*fc).astView[2].stRoam.fZoom, 4.f);
    // A second double click, anywhere, brings all four views back.
    ctrl().mouseDoubleClickEvent(at(300, 300));
    a = params(*fc);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.astView[i].bSelect, 0);
}

TEST_F(FishCtrl, DoubleClickOnZoomSphereZoomsInAndOut)
{
    ASSERT_TRUE(fc->fishSetMode(1));  // zoom sphere, floor mount
    // Steps the transition 50 times, each step inside fishModifyParam. The test then expects the
    // transition to be over.
    const auto run_transition = [&] {
        for (int frame = 0; frame < 50; ++frame)
            fc->fishModifyParam([](wjFISHEYE_ATTR_S& a) {
                fishStepTransition(&a, 0);
                return true;
            });
    };
    ctrl().mouseDoubleClickEvent(at(kW / 2, kH / 2));
    wjFISHEYE_ATTR_S a = params(*fc);
    EXPECT_TRUE(a.stDynamic.bActive);
    EXPECT_FALSE(a.astView[0].bSelect) << "taken as the start of the transition";
    // A double click at the centre of the sphere targets zoom 4; the next double click targets
    // zoom 1 again.
    EXPECT_FLOAT_EQ(a.stDynamic.stTarget.stRoam.fZoom, 4.f);
    run_transition();
    a = params(*fc);
    EXPECT_FALSE(a.stDynamic.bActive);
    EXPECT_FLOAT_EQ(a.astView[0].stRoam.fZoom, 4.f);
    EXPECT_FLOAT_EQ(a.astView[0].stRoam.fPan, 0.f);
    EXPECT_FLOAT_EQ(a.astView[0].stRoam.fTilt, 0.f);

    ctrl().mouseDoubleClickEvent(at(kW / 2, kH / 2));
    run_transition();
    a = params(*fc);
    EXPECT_FLOAT_EQ(a.astView[0].stRoam.fZoom, 1.f);

    // Off centre the view also turns toward the point, held within the limit.
    ctrl().mouseDoubleClickEvent(at(kW, kH / 2));
    a = params(*fc);
    // At the right edge, x = 400, the target pan is -90 and the target tilt is held at 55.
    EXPECT_FLOAT_EQ(a.stDynamic.stTarget.stRoam.fTilt, 55.f);
    EXPECT_FLOAT_EQ(a.stDynamic.stTarget.stRoam.fPan, -90.f);
}

TEST_F(FishCtrl, MovementRequestsGoThroughTheRequestInterface)
{
    // The request interface takes the CFishCorrect itself as an untyped handle.
    void* h = fc.get();
    _FISH_CONTROL_REQ_S_ req;
    std::memset(&req, 0, sizeof(req));
    req.s32ReqType = WJ_FISH_REQ_MOVE;
    req.unReq.stMove.s32MoveType = 1;
    req.unReq.stMove.fSpeed = 20;
    req.unReq.stMove.bSelectChn = 1;
    EXPECT_TRUE(fishEyeUIControl(h, req));
    // The request comes back with the window width filled in, 400.
    EXPECT_EQ(req.s32WinWidth, int(kW));
    wjFISHEYE_ATTR_S a = params(*fc);
    EXPECT_EQ(a.stMove.u8MoveChn, a.u8CurChn + 1);
    // Speed 20 gives a step of 2 degrees. u8MoveChn is the current view plus 1, and 0 means no
    // movement, as checked below.
    EXPECT_FLOAT_EQ(a.stMove.fStep, 2.f);
    const float pan0 = a.astView[a.u8CurChn].stRoam.fPan;
    // One move step is applied by hand, so the pan grows by exactly one step.
    fc->fishModifyParam([&](wjFISHEYE_ATTR_S& p) {
        fc->fishControlMove(&p, 0);
        return true;
    });
    EXPECT_FLOAT_EQ(params(*fc).astView[a.u8CurChn].stRoam.fPan, pan0 + 2);
    // With the flag clear the movement stops.
    req.unReq.stMove.bSelectChn = 0;
    EXPECT_TRUE(fishEyeUIControl(h, req));
    EXPECT_EQ(params(*fc).stMove.u8MoveChn, 0);

    // Mouse requests: positions beyond the window are held at its edge; an
    // unknown event is refused.
    req.s32ReqType = WJ_FISH_REQ_MOUSE;
    req.unReq.stMouse.s32Event = WJ_FISH_MOUSE_PRESS;
    // Mouse positions are fractions of the window: fX 7 is held at the right edge, so together
    // with fY 0.9 the press lands on the lower right view.
    req.unReq.stMouse.fX = 7;
    req.unReq.stMouse.fY = 0.9f;
    EXPECT_TRUE(fishEyeUIControl(h, req));
    EXPECT_EQ(ctrl().PressedView(), 1);  // lower right
    req.unReq.stMouse.s32Event = WJ_FISH_MOUSE_RELEASE;
    EXPECT_TRUE(fishEyeUIControl(h, req));
    // Mouse event 6 and request type 3 are both refused with false.
    req.unReq.stMouse.s32Event = 6;
    EXPECT_FALSE(fishEyeUIControl(h, req));
    req.s32ReqType = 3;
    EXPECT_FALSE(fishEyeUIControl(h, req));
    // The selected view is answered through the other requests.
    req.s32ReqType = WJ_FISH_REQ_OTHER;
    req.unReq.stOther.s32SubReq = WJ_FISH_OTHER_QUERY_VIEW;
    // The view query returns false, yet it still fills in the answer.
    EXPECT_FALSE(fishEyeUIControl(h, req));
    EXPECT_EQ(req.unReq.stOther.u8Answer, 1);
}

TEST_F(FishCtrl, MovementRequestMovesTheViewPressedLast)
{
    void* h = fc.get();
    _FISH_CONTROL_REQ_S_ req;
    std::memset(&req, 0, sizeof(req));
    req.s32ReqType = WJ_FISH_REQ_MOUSE;
    req.unReq.stMouse.s32Event = WJ_FISH_MOUSE_PRESS;
    req.unReq.stMouse.fX = 0.25f;
    req.unReq.stMouse.fY = 0.25f;  // upper left: view 2
    ASSERT_TRUE(fishEyeUIControl(h, req));
    req.unReq.stMouse.s32Event = WJ_FISH_MOUSE_RELEASE;
    ASSERT_TRUE(fishEyeUIControl(h, req));
    EXPECT_EQ(params(*fc).u8CurChn, 2) << "the pressed view is the current view";

    const wjFISHEYE_ATTR_S before = params(*fc);
    struct Case {
        int type;
        float dpan, dtilt;
    } cases[] = {{1, 2, 0}, {0, -2, 0}, {3, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::memset(&req, 0, sizeof(req));
        req.s32ReqType = WJ_FISH_REQ_MOVE;
        req.unReq.stMove.s32MoveType = c.type;
        req.unReq.stMove.fSpeed = 20;
        req.unReq.stMove.bSelectChn = 1;
        ASSERT_TRUE(fishEyeUIControl(h, req));
        wjFISHEYE_ATTR_S a = params(*fc);
        EXPECT_EQ(a.u8CurChn, 2);
        // Move channel 3 is view 2 plus 1: the movement applies to the view pressed last.
        EXPECT_EQ(a.stMove.u8MoveChn, 3);
        const wjFISH_ROAM_PARA_S r0 = a.astView[2].stRoam;
        fc->fishModifyParam([&](wjFISHEYE_ATTR_S& p) {
            fc->fishControlMove(&p, 0);
            return true;
        });
        a = params(*fc);
        EXPECT_FLOAT_EQ(a.astView[2].stRoam.fPan, r0.fPan + c.dpan);
        EXPECT_FLOAT_EQ(a.astView[2].stRoam.fTilt, r0.fTilt + c.dtilt);
        // The other views stay where they were.
        for (int v : {0, 1, 3}) {
            EXPECT_FLOAT_EQ(a.astView[v].stRoam.fPan, before.astView[v].stRoam.fPan) << v;
            EXPECT_FLOAT_EQ(a.astView[v].stRoam.fTilt, before.astView[v].stRoam.fTilt) << v;
        }
    }
    // The selected-view query answers the pressed view, also after the requests.
    std::memset(&req, 0, sizeof(req));
    req.s32ReqType = WJ_FISH_REQ_OTHER;
    req.unReq.stOther.s32SubReq = WJ_FISH_OTHER_QUERY_VIEW;
    EXPECT_FALSE(fishEyeUIControl(h, req));
    EXPECT_EQ(req.unReq.stOther.u8Answer, 2);
    // A new layout starts again at view 0.
    ASSERT_TRUE(fc->fishSetMode(7));
    ASSERT_TRUE(fc->fishSetMode(6));
    EXPECT_EQ(params(*fc).u8CurChn, 0);
    EXPECT_EQ(ctrl().PressedView(), 0);
}

TEST_F(FishCtrl, EventsAndMotionRaceWithoutLosingWrites)
{
    // The motion thread turns view 0 while the caller's thread zooms view 1:
    // both changes survive, each read-modify-write being atomic.
    wj_timing().fish_motion_step_ms = 1;
    ctrl().mousePressEvent(at(100, 300));
    ctrl().mouseMoveEvent(at(130, 300));
    ctrl().mouseReleaseEvent();
    // These 200 writes of +0.1 each add 20 to view 1's tilt while the motion thread is turning
    // view 0.
    for (int i = 0; i < 200; ++i)
        fc->fishModifyParam([](wjFISHEYE_ATTR_S& a) {
            a.astView[1].stRoam.fTilt += 0.1f;
            return true;
        });
    ASSERT_TRUE(wait_until([&] { return !ctrl().MotionRunning(); }));
    const wjFISHEYE_ATTR_S a = params(*fc);
    EXPECT_NEAR(a.astView[1].stRoam.fTilt, 50.f, 1e-2);
    // View 0's pan is -45 + 30 * 0.2 from the drag, plus a flick at speed 3 falling over 100
    // steps: 3 * 49.5 = 148.5.
    EXPECT_NEAR(a.astView[0].stRoam.fPan, -45 + 6 + 3 * 49.5f, 0.1);
}
