#pragma once
// The fisheye correction object: the parameters of all 41 combination types,
// the current type, movement requests, and the drawing of all views of the
// current type into the current OpenGL context.
//
// Locking: one mutex guards the parameters, the initial angle record and the
// render window. Every read-modify-write (control events, the motion thread,
// movements per frame) runs under it through fishModifyParam, so a write
// never undoes another one made meanwhile.
#include <sys/time.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "FishShader.h"
#include "FishTypes.h"

class CFishEyeCtrl;

class CFishCorrect {
public:
    typedef std::function<struct timeval()> Clock;

    CFishCorrect();
    ~CFishCorrect();
    CFishCorrect(const CFishCorrect&) = delete;
    CFishCorrect& operator=(const CFishCorrect&) = delete;

    // Builds programs and meshes in the current context and sets the type.
    bool fishCorrectInit(const wjFISH_INTRIC_PARA_S* intrinsic, int type);
    // Releases the GL objects (in the context they were made in).
    void fishReleaseGL();
    // Switches the combination type (41: the plain picture); false for a
    // type outside 0..41.
    bool fishSetMode(int type);
    int fishGetMode();
    // The current type's parameters; false while no type 0..40 is set.
    bool fishGetParam(wjFISHEYE_ATTR_S* out);
    // Replaces the current type's parameters, held within the limits.
    bool fishSetParam(const wjFISHEYE_ATTR_S& in);
    // Read-modify-write of the current type's parameters under the lock:
    // `change` edits them and returns whether to write them back.
    bool fishModifyParam(const std::function<bool(wjFISHEYE_ATTR_S&)>& change);
    // Applies cruise and movement requests (lock held); t = seconds since the
    // last control event.
    void fishControlMove(wjFISHEYE_ATTR_S* params, double t);
    // Draws one frame of the current type into the window `range`.
    bool fishCorrect(const wjIMAGE_S* in, wjFISH_OUT_INFO_S* out, const wjFISH_RENDER_RANGE_S* range);
    bool fishSetInitAngle(const wjFISHEYE_INITANGLE_S* angle);
    bool fishGetInitAngle(wjFISHEYE_INITANGLE_S* angle);
    void fishGetEglInfo(wjEGL_INFO_S* info);
    void fishSetCruise(bool on);
    bool fishGetCruise();
    void fishSetSleep();
    void fishCorrectMatrix();
    void fishSetRenderWindow(int width, int height);
    int fishGetChnNums();
    int fishGetSelectScreenNum();
    void fishParamDefault();
    // The render window, as a frame sets it (also for events before a frame).
    void fishSetRenderRange(const wjFISH_RENDER_RANGE_S& range);

    // A control request (mouse, movement or other); see fishEyeUIControl.
    bool fishUIControl(_FISH_CONTROL_REQ_S_& request);
    // Stores a snapshot request for a view; false for a view out of range.
    bool fishSnapShot(int view, const char* path, int kind);
    bool fishTogglePreview();

    CFishEyeCtrl* Ctrl() const { return m_ctrl.get(); }
    // Clock seam: the time used for movement stamps and the outline's time-out.
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    struct timeval Now() const;
    void StampControlEvent();
    void fishGetIntrinsic(wjFISH_INTRIC_PARA_S* out) const { *out = m_intrinsic; }

private:
    bool ValidType(int type) const { return type >= 0 && type < WJ_FISH_COMB_COUNT; }
    bool SetParamLocked(const wjFISHEYE_ATTR_S& in);
    void CruiseStep(wjFISHEYE_ATTR_S* a, float divisor, double t, bool* changed);

    struct timeval m_tvLastCtrl = {0, 0};
    struct timeval m_tvFrame = {0, 0};
    int m_prevMount = WJ_FISH_MOUNT_INVALID;
    int m_curMount = WJ_FISH_MOUNT_INVALID;
    int m_prevType = WJ_FISH_COMB_NONE;
    int m_curType = WJ_FISH_COMB_NONE;
    wjFISHEYE_ATTR_S m_attr[WJ_FISH_COMB_COUNT];
    wjEGL_INFO_S m_egl = {0, 0, 0, 0, 0};
    wjFISH_SAHDER_S m_shader;
    wjFISH_INTRIC_PARA_S m_intrinsic = {{0, 0, 0, 0}, 0};
    std::unique_ptr<CFishEyeCtrl> m_ctrl;
    mutable std::mutex m_mutex;
    bool m_flip = true;
    bool m_cruise = false;
    bool m_prevCruise = false;
    int m_cruiseIndex = 0;
    bool m_sleep = false;
    float m_sleepPassed = 4.0f;
    float m_sleepTime = 0.0f;
    struct timeval m_tvSleep = {0, 0};
    wjFISHEYE_INITANGLE_S m_initAngle;
    std::vector<unsigned char> m_readback;  // pixels of the last snapshot read-back
    Clock m_clock;
};
