/*
 * Holds the fixed rules behind the fisheye combination types: which projection model each view
 * uses, the mount mode of a type, the default layout and roam of each view, and the ranges that
 * roam values are clamped to. fishParamDefault builds a record from a type, fishClampParam keeps
 * edited roam values in range, and fishParamAcceptable compares a caller's record with the stored
 * one. fishStartTransition and fishStepTransition move view 0 toward stDynamic.stTarget, one step
 * per call.
 */
#include "FishModel.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const double kPi = 3.14159265358979323846;

// Views of each model (0..10) in each combination type.
struct ModelRow {
    // count[m] is the number of views using model m; fishParamDefault orders views by ascending
    // model number.
    unsigned char count[WJ_FISH_MODEL_COUNT];
};

ModelRow row_for(int type)
{
    ModelRow r;
    std::memset(&r, 0, sizeof(r));
    // Types not listed give all zeros, so fishGetChn reports 0 views for them. For example, type 8
    // is three model-0 views plus one model-2 view.
    switch (type) {
    case 0: case 13: case 25: case 33: r.count[5] = 1; break;
    case 1: case 14: case 26: case 34: r.count[4] = 1; break;
    case 2: case 15: r.count[3] = 1; break;
    case 3: case 4: case 16: case 17: r.count[2] = 1; break;
    case 27: case 35: r.count[1] = 1; break;
    case 5: r.count[0] = 2; break;
    case 6: case 18: case 28: case 36: r.count[0] = 4; break;
    case 7: case 19: r.count[0] = 1; r.count[2] = 1; break;
    case 8: case 20: r.count[0] = 3; r.count[2] = 1; break;
    case 9: case 21: r.count[0] = 6; r.count[2] = 1; break;
    case 10: case 22: r.count[0] = 8; r.count[2] = 1; break;
    case 11: case 23: case 31: case 39: r.count[0] = 3; r.count[5] = 1; break;
    case 12: case 24: case 32: case 40: r.count[0] = 8; r.count[5] = 1; break;
    case 29: case 37: r.count[0] = 3; r.count[1] = 1; break;
    case 30: case 38: r.count[0] = 8; r.count[1] = 1; break;
    default: break;
    }
    return r;
}

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Pulls (pan, tilt) back onto the circle of radius r when outside it.
void pull_onto_circle(wjFISH_ROAM_PARA_S* roam, float r)
{
    // For example, (60, 80) with r = 55 has length 100 and becomes (33, 44).
    const double d = std::hypot(static_cast<double>(roam->fPan), static_cast<double>(roam->fTilt));
    if (d > r && d > 0) {
        roam->fPan = static_cast<float>(roam->fPan * r / d);
        roam->fTilt = static_cast<float>(roam->fTilt * r / d);
    }
}

void set_viewport(wjFISHEYE_VIEW_S* v, float x, float y, float w, float h)
{
    v->fViewX = x;
    v->fViewY = y;
    v->fViewW = w;
    v->fViewH = h;
}

void swap_viewports(wjFISHEYE_VIEW_S* a, wjFISHEYE_VIEW_S* b)
{
    // Only the viewport fields move, so models and roam stay with their views.
    wjFISHEYE_VIEW_S t = *a;
    set_viewport(a, b->fViewX, b->fViewY, b->fViewW, b->fViewH);
    set_viewport(b, t.fViewX, t.fViewY, t.fViewW, t.fViewH);
}

void default_viewports(int type, wjFISHEYE_ATTR_S* attr)
{
    wjFISHEYE_VIEW_S* v = attr->astView;
    // Only view counts 1, 2, 4, 7 and 9 get a layout; others keep the zeros from
    // fishParamDefault's memset.
    const int n = attr->u8ChnNum;
    switch (n) {
    case 1:
        set_viewport(&v[0], 0, 0, 1.002f, 1.002f);
        break;
    case 2:
        for (int i = 0; i < 2; ++i) {
            // Type 5 (two model-0 views) is split left and right, while types 7 and 19 (model 0
            // and model 2) are stacked.
            if (type == 5)
                set_viewport(&v[i], i / 2.0f, 0, 0.502f, 1.002f);
            else
                set_viewport(&v[i], 0, i / 2.0f, 1.002f, 0.502f);
        }
        break;
    case 4:
        for (int i = 0; i < 4; ++i)
            set_viewport(&v[i], (i % 2) / 2.0f, (i / 2) / 2.0f, 0.502f, 0.502f);
        break;
    case 7:
        // Types 9 and 21 give six model-0 views and then one model-2 view. The swap gives that
        // last view the full-width strip and moves view 0 to the cell at (2/3, 0.67).
        set_viewport(&v[0], 0, 0, 1, 0.34f);
        for (int i = 1; i < 7; ++i) {
            const int k = i - 1;
            set_viewport(&v[i], (k % 3) / 3.0f, 0.34f + (k / 3) * 0.33f, 0.3353f, 0.332f);
        }
        swap_viewports(&v[0], &v[6]);
        break;
    case 9:
        for (int i = 0; i < 9; ++i)
            set_viewport(&v[i], (i % 3) / 3.0f, (i / 3) / 3.0f, 0.3353f, 0.3353f);
        // Nine views are eight model-0 views followed by a model-5 or model-1 view; the swap puts
        // that view in the cell at (1/3, 1/3) and view 4 in the one at (2/3, 2/3).
        swap_viewports(&v[4], &v[8]);
        break;
    default:
        break;
    }
}

float model0_step(const wjFISHEYE_ATTR_S& attr)
{
    switch (attr.u8ChnNum) {
    case 2: return 180;
    // Type 6, 18, 28 or 36 gives four model-0 views, 90 degrees apart; otherwise three model-0
    // views precede the fourth view, 120 degrees apart.
    case 4: return attr.astView[3].s32Model == 0 ? 90 : 120;
    case 7: return 60;
    case 9: return 45;
    default: return 180;
    }
}

}  // namespace

int fishCombType2MountMode(int type)
{
    if (type >= 0 && type <= 12)
        return 0;
    if (type >= 13 && type <= 24)
        return 1;
    if (type >= 25 && type <= 32)
        return 2;
    if (type >= 33 && type <= 40)
        return 3;
    std::printf("Fish Mount Mode is incorrect!\n");
    return WJ_FISH_MOUNT_INVALID;
}

int fishGetChn(int type)
{
    const ModelRow r = row_for(type);
    int n = 0;
    // For example, type 12 gives 8 + 1 = 9.
    for (unsigned char c : r.count)
        n += c;
    return n;
}

int fishModelViews(int type, int model)
{
    // A model outside the table counts as 0 views.
    if (model < 0 || model >= WJ_FISH_MODEL_COUNT)
        return 0;
    return row_for(type).count[model];
}

// The four types whose only view uses model 5.
bool fishIsFlipType(int type) { return type == 0 || type == 13 || type == 25 || type == 33; }

// 30 at zoom 1, rising by 25 for every divisor of zoom: zoom 4 with divisor 3 gives 55.
float fishSphereLimit(float zoom, float divisor) { return (zoom - 1) / divisor * 25 + 30; }

void fishParamDefault(int type, wjFISHEYE_ATTR_S* attr)
{
    // Everything not set below starts at 0, including the boxes of models 6 to 10 and bActive.
    std::memset(attr, 0, sizeof(*attr));
    attr->s32CombType = type;
    // Types outside the table get WJ_FISH_MOUNT_INVALID without calling fishCombType2MountMode.
    attr->s32MountMode = (type >= 0 && type < WJ_FISH_COMB_COUNT) ? fishCombType2MountMode(type) : WJ_FISH_MOUNT_INVALID;
    attr->u8HighlightChn = WJ_FISH_NO_VIEW;
    attr->u8PictureChn = WJ_FISH_NO_VIEW;
    const ModelRow r = row_for(type);
    int n = 0;
    // The count is capped at WJ_FISH_MAX_VIEWS, and all model-0 views come first.
    for (int m = 0; m < WJ_FISH_MODEL_COUNT; ++m)
        for (int c = 0; c < r.count[m] && n < WJ_FISH_MAX_VIEWS; ++c)
            attr->astView[n++].s32Model = m;
    attr->u8ChnNum = static_cast<unsigned char>(n);
    default_viewports(type, attr);

    const int mount = attr->s32MountMode;
    const float step = model0_step(*attr);
    int nth0 = 0;
    for (int i = 0; i < n; ++i) {
        wjFISHEYE_VIEW_S& v = attr->astView[i];
        v.stRoam.fZoom = 1;
        if (v.s32Model == 0) {
            // Model-0 views are spaced step degrees apart, starting half a step below 0; with step
            // 120 the pans are -60, 60 and 180. Mounts 2 and 3 instead put (pan, tilt) on a circle
            // of radius 30, so a = -60 gives about (-26, 15).
            const float a = nth0++ * step - step / 2;
            if (mount == 2 || mount == 3) {
                v.stRoam.fPan = static_cast<float>(std::sin(a * kPi / 180) * 30);
                v.stRoam.fTilt = static_cast<float>(std::cos(a * kPi / 180) * 30);
            } else {
                v.stRoam.fPan = a;
                v.stRoam.fTilt = 30;
            }
        }
        switch (v.s32Model) {
        case 1: case 4: case 5: v.fBaseAngle = 180; break;
        // Mount 1 takes 0 where other mounts take 180, and 30 where they take 210.
        case 0: case 2: v.fBaseAngle = mount == 1 ? 0.f : 180.f; break;
        case 3: v.fBaseAngle = mount == 1 ? 30.f : 210.f; break;
        default: v.fBaseAngle = 0; break;
        }
        if (v.s32Model == 3) {
            v.fLeft = -1.5f; v.fRight = 1.5f; v.fBottom = -1.4f; v.fTop = 1.4f;
        } else if (v.s32Model <= 5) {
            v.fLeft = -1; v.fRight = 1; v.fBottom = -1; v.fTop = 1;
        }
        if (v.s32Model <= 5) {
            v.fNear = -10;
            v.fFar = 100;
        }
    }
    // Later matches overwrite earlier ones, so the last view with model 1, 2 or 5 becomes the
    // picture view; type 8 picks view 3 with range program 2.
    if (r.count[0] > 0) {
        attr->bRangeEnable = 1;
        for (int i = 0; i < n; ++i) {
            const int m = attr->astView[i].s32Model;
            if (m == 1 || m == 2 || m == 5) {
                attr->u8PictureChn = static_cast<unsigned char>(i);
                attr->s32RangeProgram = m == 1 ? 3 : (m == 2 ? 2 : 1);
            }
        }
    }
    // Both ends start as copies of view 0, with no transition pending.
    attr->stDynamic.stCur = attr->astView[0];
    attr->stDynamic.stTarget = attr->astView[0];
}

void fishStartTransition(wjFISHEYE_ATTR_S* attr, const wjFISHEYE_VIEW_S& from)
{
    wjFISHEYE_DYNAMIC_S& d = attr->stDynamic;
    d.stCur = from;
    // The target is view 0 with pan and tilt 0 and zoom 1; fishStepTransition reaches it after 50
    // calls.
    d.stTarget = attr->astView[0];
    d.stTarget.stRoam.fPan = 0;
    d.stTarget.stRoam.fTilt = 0;
    d.stTarget.stRoam.fZoom = 1;
    d.fK = 0;
    d.bStarted = 1;
    d.bActive = 1;
}

namespace {

void clamp_sphere(wjFISHEYE_VIEW_S* v, int mount)
{
    // Zoom is clamped first, so the limit stays between 30 and 55.
    v->stRoam.fZoom = clampf(v->stRoam.fZoom, 1, 4);
    const float L = fishSphereLimit(v->stRoam.fZoom, 3);
    // Mounts 2 and 3 bound the radius; mount 0 allows tilt 0..L and mount 1 tilt -L..0; any other
    // mount only has its zoom clamped.
    if (mount == 2 || mount == 3)
        pull_onto_circle(&v->stRoam, L);
    else if (mount == 0)
        v->stRoam.fTilt = clampf(v->stRoam.fTilt, 0, L);
    else if (mount == 1)
        v->stRoam.fTilt = clampf(v->stRoam.fTilt, -L, 0);
}

}  // namespace

void fishClampParam(wjFISHEYE_ATTR_S* attr, float win_width, float win_height)
{
    const int mount = attr->s32MountMode;
    const int type = attr->s32CombType;
    // Capping keeps the loop within astView.
    const int n = attr->u8ChnNum < WJ_FISH_MAX_VIEWS ? attr->u8ChnNum : WJ_FISH_MAX_VIEWS;
    for (int i = 0; i < n; ++i) {
        wjFISHEYE_VIEW_S& v = attr->astView[i];
        wjFISH_ROAM_PARA_S& r = v.stRoam;
        // Values that are not numbers would stay so forever.
        if (!std::isfinite(r.fPan)) r.fPan = 0;
        if (!std::isfinite(r.fTilt)) r.fTilt = 0;
        if (!std::isfinite(r.fZoom)) r.fZoom = 1;
        switch (v.s32Model) {
        case 0:
            // On mounts 0 and 1 pan stays free and only tilt is bounded, to 1..55.
            if (mount == 2 || mount == 3)
                pull_onto_circle(&r, 55);
            else
                r.fTilt = clampf(r.fTilt, 1, 55);
            r.fZoom = clampf(r.fZoom, 1, 4);
            break;
        case 1:
            r.fPan = 0;
            r.fTilt = 0;
            r.fZoom = 1;
            break;
        case 2:
            r.fTilt = 0;
            r.fZoom = 1;
            // Only types 3, 4, 16 and 17 keep a model-2 pan.
            if (type != 3 && type != 4 && type != 16 && type != 17)
                r.fPan = 0;
            break;
        case 3:
            r.fTilt = clampf(r.fTilt, -40, 0);
            r.fZoom = clampf(r.fZoom, 1, 4);
            break;
        case 4:
            // Selecting a model-4 view restarts the transition: it clears the flag everywhere,
            // copies the model into both records and clamps the target's roam; stCur's roam stays
            // as it was.
            if (v.bSelect) {
                wjFISHEYE_DYNAMIC_S& d = attr->stDynamic;
                d.fK = 0;
                d.bActive = 1;
                d.bStarted = 1;
                v.bSelect = 0;
                d.stCur.bSelect = 0;
                d.stTarget.bSelect = 0;
                d.stCur.s32Model = v.s32Model;
                d.stTarget.s32Model = v.s32Model;
                clamp_sphere(&d.stTarget, mount);
            }
            clamp_sphere(&v, mount);
            break;
        case 5: {
            r.fZoom = clampf(r.fZoom, 1, 4);
            // The bounds grow with zoom: an 800-wide window at zoom 1.5 allows pan from -400 to
            // 400, and zoom 1 pins pan and tilt to 0.
            const float px = win_width * (r.fZoom - 1), py = win_height * (r.fZoom - 1);
            r.fPan = clampf(r.fPan, -px, px);
            r.fTilt = clampf(r.fTilt, -py, py);
            break;
        }
        default:
            r.fZoom = 1;
            break;
        }
    }
}

bool fishParamAcceptable(const wjFISHEYE_ATTR_S& stored, const wjFISHEYE_ATTR_S& in)
{
    // The structure must match the stored record; fields not checked here may differ.
    if (in.s32CombType != stored.s32CombType || in.s32MountMode != stored.s32MountMode ||
        in.u8ChnNum != stored.u8ChnNum || in.u8ChnNum > WJ_FISH_MAX_VIEWS)
        return false;
    const int n = in.u8ChnNum;
    for (int i = 0; i < n; ++i)
        if (in.astView[i].s32Model != stored.astView[i].s32Model)
            return false;
    const auto model_ok = [](int m) { return m >= 0 && m < WJ_FISH_MODEL_COUNT; };
    if (!model_ok(in.stDynamic.stCur.s32Model) || !model_ok(in.stDynamic.stTarget.s32Model))
        return false;
    // View numbers: stored + 1 (0 none), or a view (9 none).
    if (in.stMove.u8CruiseChn > n || in.stMove.u8MoveChn > n || in.u8CurChn >= n)
        return false;
    if ((in.u8HighlightChn >= n && in.u8HighlightChn != WJ_FISH_NO_VIEW) ||
        (in.u8PictureChn >= n && in.u8PictureChn != WJ_FISH_NO_VIEW))
        return false;
    // Programs 0 to 4 pass, though fishParamDefault sets only 0 to 3.
    if (in.s32RangeProgram < 0 || in.s32RangeProgram > 4)
        return false;
    return true;
}

void fishStepTransition(wjFISHEYE_ATTR_S* attr, int view)
{
    wjFISHEYE_DYNAMIC_S& d = attr->stDynamic;
    // An out-of-range view returns before the active check, so it does not advance a running
    // transition.
    if (view < 0 || view >= attr->u8ChnNum)
        return;
    if (!d.bActive) {
        // While idle, both records are kept as copies of the given view.
        d.stCur = attr->astView[view];
        d.stTarget = attr->astView[view];
        if (d.stCur.s32Model == 3) {
            // The cylinder flattens into the picture as it tilts down: the
            // target record holds the box of the flat end.
            d.stTarget.fLeft = -1;
            d.stTarget.fRight = 1;
            d.stTarget.fBottom = -1;
            d.stTarget.fTop = 1;
            d.stTarget.fBaseAngle = attr->s32MountMode == 1 ? 0.f : 180.f;
        }
        return;
    }
    // At 0.02 per call, a transition lasts 50 calls.
    d.fK += 0.02f;
    // Fifty steps of 0.02 make 1 up to rounding.
    if (d.fK >= 1.0f - 1e-4f) {
        // Only view 0 takes the target's model, roam, box and base angle, whichever view was
        // passed.
        const wjFISHEYE_VIEW_S target = d.stTarget;
        attr->astView[0].s32Model = target.s32Model;
        attr->astView[0].stRoam = target.stRoam;
        attr->astView[0].fLeft = target.fLeft;
        attr->astView[0].fRight = target.fRight;
        attr->astView[0].fBottom = target.fBottom;
        attr->astView[0].fTop = target.fTop;
        attr->astView[0].fNear = target.fNear;
        attr->astView[0].fFar = target.fFar;
        attr->astView[0].fBaseAngle = target.fBaseAngle;
        // Clearing the flags lets the next call resume idle tracking.
        d.stCur = target;
        d.fK = 0;
        d.bActive = 0;
        d.bStarted = 0;
    }
}
