// The fisheye model on the CPU: combination types, default layouts, limits,
// movements, transitions and the checks on records and requests from outside.
#include <gtest/gtest.h>

#include <cstring>

#include "fisheye/FishCorrect.h"
#include "fisheye/FishEyeApi.h"
#include "fisheye/FishModel.h"

namespace {

// One table row: combination types that share the same views, with models given as (model, view
// count) pairs in view order.
struct TypeRow {
    std::vector<int> types;
    std::vector<std::pair<int, int>> models;  // model, count
};

// The fifteen rows list the types 0 to 40, each once, which the count below checks; row {7, 19},
// for example, means one model-0 view, then one model-2 view, two channels.
const std::vector<TypeRow> kTable = {
    {{0, 13, 25, 33}, {{5, 1}}},
    {{1, 14, 26, 34}, {{4, 1}}},
    {{2, 15}, {{3, 1}}},
    {{3, 4, 16, 17}, {{2, 1}}},
    {{27, 35}, {{1, 1}}},
    {{5}, {{0, 2}}},
    {{6, 18, 28, 36}, {{0, 4}}},
    {{7, 19}, {{0, 1}, {2, 1}}},
    {{8, 20}, {{0, 3}, {2, 1}}},
    {{9, 21}, {{0, 6}, {2, 1}}},
    {{10, 22}, {{0, 8}, {2, 1}}},
    {{11, 23, 31, 39}, {{0, 3}, {5, 1}}},
    {{12, 24, 32, 40}, {{0, 8}, {5, 1}}},
    {{29, 37}, {{0, 3}, {1, 1}}},
    {{30, 38}, {{0, 8}, {1, 1}}},
};

// Types 0..12 give mount mode 0, 13..24 give 1, 25..32 give 2 and 33..40 give 3; type 28, for
// instance, gives 2.
int expected_mount(int type) { return type <= 12 ? 0 : type <= 24 ? 1 : type <= 32 ? 2 : 3; }

wjFISHEYE_ATTR_S defaults(int type)
{
    wjFISHEYE_ATTR_S a;
    fishParamDefault(type, &a);
    return a;
}

}  // namespace

TEST(FishModel, EveryTypeHasItsViewsInModelOrderAndItsMountMode)
{
    int covered = 0;
    for (const TypeRow& row : kTable) {
        for (int type : row.types) {
            ++covered;
            int total = 0;
            std::vector<int> models;
            for (auto mc : row.models) {
                EXPECT_EQ(fishModelViews(type, mc.first), mc.second) << "type " << type;
                total += mc.second;
                // Expands the pairs to one model per view, e.g. {{0, 3}, {5, 1}} to 0, 0, 0, 5,
                // the order the default views must follow.
                models.insert(models.end(), static_cast<size_t>(mc.second), mc.first);
            }
            EXPECT_EQ(fishEyeGetChn(type), total) << "type " << type;
            EXPECT_EQ(fishCombType2MountMode(type), expected_mount(type));
            const wjFISHEYE_ATTR_S a = defaults(type);
            ASSERT_EQ(a.u8ChnNum, total);
            for (int i = 0; i < total; ++i)
                EXPECT_EQ(a.astView[i].s32Model, models[static_cast<size_t>(i)]) << "type " << type << " view " << i;
        }
    }
    EXPECT_EQ(covered, WJ_FISH_COMB_COUNT);
    // 41 is the first type past the table, -1 is negative and 99 is far out; each must give no
    // channels and the invalid mount mode.
    for (int bad : {41, -1, 99}) {
        EXPECT_EQ(fishEyeGetChn(bad), 0);
        EXPECT_EQ(fishCombType2MountMode(bad), WJ_FISH_MOUNT_INVALID);
    }
}

TEST(FishModel, NineViewLayoutPutsThePictureViewInTheMiddle)
{
    const wjFISHEYE_ATTR_S a = defaults(12);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(a.astView[i].s32Model, 0);
        // The pans step by 45 from -22.5, so view 7 sits at 292.5.
        EXPECT_FLOAT_EQ(a.astView[i].stRoam.fPan, i * 45.f - 22.5f);
        EXPECT_FLOAT_EQ(a.astView[i].stRoam.fTilt, 30.f);
    }
    // The whole picture takes the centre cell of the 3 x 3 grid at (1/3, 1/3), and u8PictureChn
    // records its index 8; view 4 moves to the top right cell at (2/3, 2/3).
    EXPECT_EQ(a.astView[8].s32Model, 5);
    EXPECT_FLOAT_EQ(a.astView[8].fViewX, 1 / 3.f);
    EXPECT_FLOAT_EQ(a.astView[8].fViewY, 1 / 3.f);
    EXPECT_FLOAT_EQ(a.astView[4].fViewX, 2 / 3.f);
    EXPECT_FLOAT_EQ(a.astView[4].fViewY, 2 / 3.f);
    EXPECT_EQ(a.u8PictureChn, 8);
    EXPECT_EQ(a.s32RangeProgram, 1);
    EXPECT_TRUE(a.bRangeEnable);

    // Seven views: the panorama takes the wide strip at the bottom.
    const wjFISHEYE_ATTR_S b = defaults(9);
    EXPECT_EQ(b.astView[6].s32Model, 2);
    EXPECT_FLOAT_EQ(b.astView[6].fViewW, 1.f);
    EXPECT_FLOAT_EQ(b.astView[6].fViewH, 0.34f);
    EXPECT_EQ(b.u8PictureChn, 6);
    EXPECT_EQ(b.s32RangeProgram, 2);

    // Ceiling mounts spread model-0 views on a circle of 30 degrees.
    const wjFISHEYE_ATTR_S c = defaults(28);
    // 21.213 is 30 / sqrt 2, so view 0 lies on the circle of 30: 21.213 squared, twice, makes 900.
    EXPECT_NEAR(c.astView[0].stRoam.fPan, -21.213f, 1e-3);
    EXPECT_NEAR(c.astView[0].stRoam.fTilt, 21.213f, 1e-3);
    // Four model-0 views step by 90, three beside a picture view by 120.
    EXPECT_FLOAT_EQ(defaults(6).astView[1].stRoam.fPan, 45.f);
    EXPECT_FLOAT_EQ(defaults(8).astView[1].stRoam.fPan, 60.f);
    EXPECT_TRUE(defaults(6).bRangeEnable);
    EXPECT_EQ(defaults(6).u8PictureChn, WJ_FISH_NO_VIEW);
}

// A roam request for one view of a type, and the roam fishSetParam is expected to store for it.
struct ClampCase {
    const char* what;
    int type;
    int view;
    wjFISH_ROAM_PARA_S in;
    wjFISH_ROAM_PARA_S out;
};

TEST(FishModel, SetParamHoldsEachModelWithinItsLimits)
{
    // Worked limits: model 0 on a ceiling is held within radius 55, so (50, 50), radius 70.7,
    // becomes 55 / sqrt 2 = 38.891 each; model 4 on a ceiling uses radius 30, so (30, 40), radius
    // 50, scales by 0.6 to (18, 24).
    const ClampCase cases[] = {
        {"model 0 floor: tilt above 55", 6, 0, {10, 70, 1}, {10, 55, 1}},
        {"model 0 floor: tilt below 1, zoom above 4", 6, 1, {10, -5, 9}, {10, 1, 4}},
        {"model 0 ceiling: pulled onto the circle", 28, 0, {50, 50, 0.5f}, {38.891f, 38.891f, 1}},
        {"model 1: fixed", 27, 0, {10, 10, 3}, {0, 0, 1}},
        {"model 2 panorama of type 3 may pan", 3, 0, {30, 5, 2}, {30, 0, 1}},
        {"model 2 beside model 0 may not", 7, 1, {30, 5, 2}, {0, 0, 1}},
        {"model 3: tilt up to 0", 2, 0, {7, 10, 5}, {7, 0, 4}},
        {"model 3: tilt down to -40", 2, 0, {7, -50, 2}, {7, -40, 2}},
        {"model 4 floor: tilt within 0..30 at zoom 1", 1, 0, {5, 40, 1}, {5, 30, 1}},
        {"model 4 wall: tilt within -30..0", 14, 0, {5, 5, 1}, {5, 0, 1}},
        {"model 4 ceiling: onto the circle of 30", 26, 0, {30, 40, 1}, {18, 24, 1}},
        {"model 4 zoom 4 widens the limit to 55", 1, 0, {0, 60, 4}, {0, 55, 4}},
        {"model 5: offsets within the zoomed window", 0, 0, {150, -150, 2}, {100, -100, 2}},
    };
    for (const ClampCase& c : cases) {
        CFishCorrect fc;
        // Each case starts from a fresh correction and the same 100 x 100 render range, so no
        // earlier case can shift its limits.
        fc.fishSetRenderRange(wjFISH_RENDER_RANGE_S{0, 0, 100, 100});
        ASSERT_TRUE(fc.fishSetMode(c.type));
        wjFISHEYE_ATTR_S a;
        ASSERT_TRUE(fc.fishGetParam(&a));
        // Only one view's roam is replaced; the rest is the record just read, so the type, mount
        // and view count still match.
        a.astView[c.view].stRoam = c.in;
        ASSERT_TRUE(fc.fishSetParam(a)) << c.what;
        ASSERT_TRUE(fc.fishGetParam(&a));
        const wjFISH_ROAM_PARA_S& r = a.astView[c.view].stRoam;
        EXPECT_NEAR(r.fPan, c.out.fPan, 1e-3) << c.what;
        EXPECT_NEAR(r.fTilt, c.out.fTilt, 1e-3) << c.what;
        EXPECT_NEAR(r.fZoom, c.out.fZoom, 1e-3) << c.what;
    }
}

TEST(FishModel, SetParamRefusesRecordsThatDoNotFitTheCurrentType)
{
    CFishCorrect fc;
    wjFISHEYE_ATTR_S a;
    EXPECT_FALSE(fc.fishGetParam(&a)) << "no type before a mode is set";
    ASSERT_TRUE(fc.fishSetMode(6));
    ASSERT_TRUE(fc.fishGetParam(&a));
    const wjFISHEYE_ATTR_S stored = a;
    struct Bad {
        const char* what;
        void (*spoil)(wjFISHEYE_ATTR_S*);
    };
    // Type 6 has four views; move and cruise channels count from 1 with 0 for none, so 5 and 200
    // point past them, while u8CurChn counts from 0, so 4 already does.
    const Bad bad[] = {
        {"another type", [](wjFISHEYE_ATTR_S* p) { p->s32CombType = 7; }},
        {"another mount mode", [](wjFISHEYE_ATTR_S* p) { p->s32MountMode = 2; }},
        {"another view count", [](wjFISHEYE_ATTR_S* p) { p->u8ChnNum = 9; }},
        {"another model", [](wjFISHEYE_ATTR_S* p) { p->astView[1].s32Model = 10; }},
        {"moved view past the views", [](wjFISHEYE_ATTR_S* p) { p->stMove.u8MoveChn = 5; }},
        {"cruise view past the views", [](wjFISHEYE_ATTR_S* p) { p->stMove.u8CruiseChn = 200; }},
        {"current view past the views", [](wjFISHEYE_ATTR_S* p) { p->u8CurChn = 4; }},
        {"highlighted view past the views", [](wjFISHEYE_ATTR_S* p) { p->u8HighlightChn = 7; }},
        {"transition model out of range", [](wjFISHEYE_ATTR_S* p) { p->stDynamic.stTarget.s32Model = 11; }},
        {"range program out of range", [](wjFISHEYE_ATTR_S* p) { p->s32RangeProgram = 9; }},
    };
    for (const Bad& b : bad) {
        // Each spoilt copy also moves view 0 to pan 33, so a record applied in part before being
        // refused would show in the byte comparison.
        wjFISHEYE_ATTR_S spoilt = stored;
        spoilt.astView[0].stRoam.fPan = 33;
        b.spoil(&spoilt);
        EXPECT_FALSE(fc.fishSetParam(spoilt)) << b.what;
        ASSERT_TRUE(fc.fishGetParam(&a));
        EXPECT_EQ(std::memcmp(&a, &stored, sizeof(a)), 0) << b.what;
    }
}

struct MoveCase {
    int type;
    float k;
    float dpan, dtilt, dzoom;
};

TEST(FishModel, MovementRequestsStepThePanTiltAndZoomOfTheMovedView)
{
    const float s = 2;
    // Types 0 to 7 step pan, tilt or both by fStep = 2; types 8 and 9 change the zoom by 0.5,
    // which does not follow fStep.
    const MoveCase cases[] = {
        {0, 0, -s, 0, 0},  {1, 0, s, 0, 0},  {2, 0, 0, -s, 0}, {3, 0, 0, s, 0},     {4, 0, -s, -s, 0},
        {5, 0, s, -s, 0},  {6, 0, -s, s, 0}, {7, 0, s, s, 0},  {8, 1, 0, 0, 0.5f}, {9, -1, 0, 0, -0.5f},
        // The wrong sign of k is reported and the change made all the same.
        {8, -1, 0, 0, -0.5f},
    };
    for (const MoveCase& c : cases) {
        CFishCorrect fc;
        ASSERT_TRUE(fc.fishSetMode(6));
        wjFISHEYE_ATTR_S a;
        ASSERT_TRUE(fc.fishGetParam(&a));
        // Zoom 2 leaves room for a zoom-out of 0.5 above the lower limit of 1; u8MoveChn = 2 below
        // moves astView[1].
        a.astView[1].stRoam.fZoom = 2;
        a.stMove.s32MoveType = c.type;
        a.stMove.fStep = s;
        a.stMove.fK = c.k;
        a.stMove.u8MoveChn = 2;
        ASSERT_TRUE(fc.fishSetParam(a));
        ASSERT_TRUE(fc.fishGetParam(&a));
        const wjFISH_ROAM_PARA_S before = a.astView[1].stRoam;
        // fishControlMove changes the record it is given; the second argument is the time in
        // seconds.
        fc.fishControlMove(&a, 0);
        EXPECT_NEAR(a.astView[1].stRoam.fPan - before.fPan, c.dpan, 1e-4) << "type " << c.type;
        EXPECT_NEAR(a.astView[1].stRoam.fTilt - before.fTilt, c.dtilt, 1e-4) << "type " << c.type;
        EXPECT_NEAR(a.astView[1].stRoam.fZoom - before.fZoom, c.dzoom, 1e-4) << "type " << c.type;
    }

    // Zooming out by 0.5 from 1 is held at 1; an unknown type ends the movement.
    CFishCorrect fc;
    ASSERT_TRUE(fc.fishSetMode(6));
    wjFISHEYE_ATTR_S a;
    ASSERT_TRUE(fc.fishGetParam(&a));
    a.stMove.s32MoveType = 8;
    a.stMove.fK = -1;
    a.stMove.u8MoveChn = 1;
    // From zoom 1 the zoom-out by 0.5 would reach 0.5 and is held at 1; this record never went
    // through fishSetParam.
    fc.fishControlMove(&a, 0);
    EXPECT_FLOAT_EQ(a.astView[0].stRoam.fZoom, 1.f);
    a.stMove.s32MoveType = 11;
    const wjFISHEYE_ATTR_S before = a;
    // Type 11 is no movement type: the call sets u8MoveChn to 0, and the pan stays as it was.
    fc.fishControlMove(&a, 0);
    EXPECT_EQ(a.stMove.u8MoveChn, 0);
    EXPECT_FLOAT_EQ(a.astView[0].stRoam.fPan, before.astView[0].stRoam.fPan);
}

TEST(FishModel, CruiseTurnsBackAtTheEdgeOfTheCeilingCircle)
{
    CFishCorrect fc;
    ASSERT_TRUE(fc.fishSetMode(28));  // four model-0 views, ceiling
    wjFISHEYE_ATTR_S a;
    ASSERT_TRUE(fc.fishGetParam(&a));
    // Pan 54.5 with step 1 reaches 55, the ceiling radius for model 0 at tilt 0; the next call
    // flips the sign of fStep and steps back to 54.
    a.astView[1].stRoam = {54.5f, 0, 1};
    a.stMove.u8CruiseChn = 2;
    a.stMove.fStep = 1;
    a.u8CurChn = 0;
    fc.fishControlMove(&a, 0);  // the cruise view is not the current one
    EXPECT_NEAR(a.astView[1].stRoam.fPan, 55.f, 1e-4);
    fc.fishControlMove(&a, 0);  // at the edge: back inward
    EXPECT_NEAR(a.astView[1].stRoam.fPan, 54.f, 1e-4);
    EXPECT_LT(a.stMove.fStep, 0);
    // The current view cruises only once a second has passed since the last event.
    a.u8CurChn = 1;
    // With view 1 current, the cruise waits: at 0.5 seconds it has not moved, at 1.5 it steps from
    // 54 to 53 with the now negative step.
    fc.fishControlMove(&a, 0.5);
    EXPECT_NEAR(a.astView[1].stRoam.fPan, 54.f, 1e-4);
    fc.fishControlMove(&a, 1.5);
    EXPECT_NEAR(a.astView[1].stRoam.fPan, 53.f, 1e-4);
}

TEST(FishModel, ModelChangeBetweenSingleViewTypesRunsFiftyFrameTransition)
{
    CFishCorrect fc;
    ASSERT_TRUE(fc.fishSetMode(0));  // hemisphere
    // Types 0 and 2 are single views of models 5 and 3 on the same mount, so the change starts a
    // transition with fK at 0.
    ASSERT_TRUE(fc.fishSetMode(2));  // cylinder, same mount mode: a transition
    wjFISHEYE_ATTR_S a;
    ASSERT_TRUE(fc.fishGetParam(&a));
    EXPECT_TRUE(a.stDynamic.bActive);
    EXPECT_EQ(a.stDynamic.stCur.s32Model, 5);
    EXPECT_EQ(a.stDynamic.stTarget.s32Model, 3);
    EXPECT_FLOAT_EQ(a.stDynamic.fK, 0.f);
    // Each step adds 0.02 to fK, so after 49 steps fK is 0.98 and still active; the 50th reaches
    // 1, ends it and copies the target model and roam into view 0.
    for (int frame = 1; frame < 50; ++frame) {
        fishStepTransition(&a, 0);
        ASSERT_TRUE(a.stDynamic.bActive) << "frame " << frame;
        EXPECT_NEAR(a.stDynamic.fK, frame * 0.02f, 1e-4);
    }
    fishStepTransition(&a, 0);
    EXPECT_FALSE(a.stDynamic.bActive);
    EXPECT_EQ(a.astView[0].s32Model, a.stDynamic.stTarget.s32Model);
    EXPECT_FLOAT_EQ(a.astView[0].stRoam.fPan, a.stDynamic.stTarget.stRoam.fPan);
    EXPECT_FLOAT_EQ(a.astView[0].stRoam.fTilt, 0.f);
    EXPECT_FLOAT_EQ(a.astView[0].stRoam.fZoom, 1.f);

    // No transition across mount modes, into the double panorama, or between equal models.
    const int pairs[][2] = {{0, 14}, {0, 4}, {0, 7}, {6, 0}, {1, 1}};
    // 0 to 14 changes mount mode, 0 to 7 and 6 to 0 involve several views, and 1 to 1 keeps model
    // 4.
    for (const auto& p : pairs) {
        CFishCorrect other;
        ASSERT_TRUE(other.fishSetMode(p[0]));
        ASSERT_TRUE(other.fishSetMode(p[1]));
        wjFISHEYE_ATTR_S b;
        ASSERT_TRUE(other.fishGetParam(&b));
        EXPECT_FALSE(b.stDynamic.bActive) << p[0] << " -> " << p[1];
    }
}

TEST(FishModel, ModeChangeClearsMovementAndCruise)
{
    CFishCorrect fc;
    ASSERT_TRUE(fc.fishSetMode(6));
    wjFISHEYE_ATTR_S a;
    ASSERT_TRUE(fc.fishGetParam(&a));
    a.stMove.u8MoveChn = 1;
    a.stMove.u8CruiseChn = 2;
    ASSERT_TRUE(fc.fishSetParam(a));
    fc.fishSetCruise(true);
    ASSERT_TRUE(fc.fishSetMode(8));
    ASSERT_TRUE(fc.fishSetMode(6));
    ASSERT_TRUE(fc.fishGetParam(&a));
    EXPECT_EQ(a.stMove.u8MoveChn, 0);
    EXPECT_EQ(a.stMove.u8CruiseChn, 0);
    EXPECT_FALSE(fc.fishGetCruise());
    // 42 and -1 are refused and type 6 stays; 41 is accepted, yet afterwards fishGetParam fails,
    // and fishEyeGetChn gives no views for it.
    EXPECT_FALSE(fc.fishSetMode(42));
    EXPECT_FALSE(fc.fishSetMode(-1));
    EXPECT_EQ(fc.fishGetMode(), 6);
    EXPECT_TRUE(fc.fishSetMode(41));
    EXPECT_FALSE(fc.fishGetParam(&a));
}

TEST(FishModel, HandleInterfaceChecksHandlesViewsAndAngles)
{
    EXPECT_FALSE(fishEyeSetMode(nullptr, 6));
    EXPECT_FALSE(fishEyeGetParam(nullptr, nullptr));
    EXPECT_FALSE(fishGetImage(nullptr));
    void* h = fishEyeCreate();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(fishGetImage(h));
    ASSERT_TRUE(fishEyeSetMode(h, 6));

    // Snapshot requests go to existing views only.
    EXPECT_FALSE(SnapShotEvent(h, 4, "/tmp/x.png", 1));
    EXPECT_FALSE(SnapShotEvent(h, -1, "/tmp/x.png", 1));
    // Type 6 views are 0 to 3, so 4 and -1 are refused; view 3's request stores its path, kind and
    // snapshot flag in astReq[3].
    EXPECT_TRUE(SnapShotEvent(h, 3, "/tmp/view3.png", 2));
    wjFISHEYE_ATTR_S a;
    ASSERT_TRUE(fishEyeGetParam(h, &a));
    EXPECT_STREQ(a.astReq[3].szPath, "/tmp/view3.png");
    EXPECT_EQ(a.astReq[3].s32SnapKind, 2);
    EXPECT_TRUE(a.astReq[3].bSnapshot);

    // A request with an unterminated path and a wild view number is harmless.
    _FISH_CONTROL_REQ_S_ req;
    // Filling with 'x' leaves every string unterminated; with view 1000 both requests are refused,
    // yet view 0 is expected to be marked for preview afterwards.
    std::memset(&req, 'x', sizeof(req));
    req.s32ReqType = WJ_FISH_REQ_OTHER;
    req.s32Chn = 1000;
    req.unReq.stOther.s32SubReq = WJ_FISH_OTHER_SNAPSHOT;
    EXPECT_FALSE(fishEyeUIControl(h, req));
    req.unReq.stOther.s32SubReq = WJ_FISH_OTHER_PREVIEW;
    EXPECT_FALSE(fishEyeUIControl(h, req));
    ASSERT_TRUE(fishEyeGetParam(h, &a));
    EXPECT_TRUE(a.astReq[0].bPreview);

    wjFISHEYE_INITANGLE_S angle = {1, -1, 0, 10, 10, 30, 2};
    EXPECT_FALSE(fishSetInitAngle(h, &angle));
    angle.fX = 5;
    EXPECT_TRUE(fishSetInitAngle(h, &angle));
    angle.s32State = 1;
    angle.fAngle = 80;
    EXPECT_TRUE(fishSetInitAngle(h, &angle));
    wjFISHEYE_INITANGLE_S back;
    ASSERT_TRUE(fishGetInitAngle(h, &back));
    EXPECT_FLOAT_EQ(back.fAngle, 30.f) << "states other than 2 and 3 keep the angle";
    EXPECT_EQ(back.s32State, 1);

    // Release takes the handle's address and sets it to null, so the second call sees null.
    fishEyeRealese(&h);
    EXPECT_EQ(h, nullptr);
    fishEyeRealese(&h);  // a second release does nothing
}
