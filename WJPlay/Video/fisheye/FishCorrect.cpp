/*
 * Keeps the parameters of every combination type and draws each frame of the current type into
 * whatever framebuffer is bound when fishCorrect runs. Each frame first applies cruise and
 * movement requests, scaled by the time since the last control event, then takes the flip path for
 * the plain picture or the full render path. Control requests enter through fishUIControl. It
 * turns mouse positions, given as fractions of the window, into window pixels for CFishEyeCtrl,
 * and turns movement speeds into per-frame steps. Edits to parameters go through fishModifyParam,
 * which holds the mutex for the whole read, change and validated write.
 */
#include "FishCorrect.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "FishEyeCtrl.h"
#include "FishMesh.h"
#include "FishModel.h"
#include "FishRender.h"
#include "WJTiming.h"

namespace {

// Microseconds may borrow from seconds: from {10, 900000} to {12, 100000} gives 2 - 0.8 = 1.2 s.
double seconds_between(const struct timeval& from, const struct timeval& to)
{
    return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_usec - from.tv_usec) / 1e6;
}

}  // namespace

CFishCorrect::CFishCorrect()
{
    std::memset(&m_shader, 0, sizeof(m_shader));
    std::memset(&m_initAngle, 0, sizeof(m_initAngle));
    // Defaults are filled for every type before the control object exists, since that object gets
    // `this`.
    fishParamDefault();
    m_ctrl.reset(new CFishEyeCtrl(this));
}

CFishCorrect::~CFishCorrect()
{
    m_ctrl.reset();  // stops and joins the motion thread first
    fishReleaseGL();
}

struct timeval CFishCorrect::Now() const
{
    // An injected clock replaces wall time for movement stamps and time-outs. Callers read the
    // time before taking m_mutex, so the clock never runs with the lock held.
    if (m_clock)
        return m_clock();
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv;
}

void CFishCorrect::StampControlEvent()
{
    const struct timeval now = Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tvLastCtrl = now;
}

void CFishCorrect::fishParamDefault()
{
    for (int t = 0; t < WJ_FISH_COMB_COUNT; ++t)
        ::fishParamDefault(t, &m_attr[t]);
}

bool CFishCorrect::fishCorrectInit(const wjFISH_INTRIC_PARA_S* intrinsic, int type)
{
    // A null intrinsic keeps the previous one, so a rebuild can reuse it.
    if (intrinsic)
        m_intrinsic = *intrinsic;
    // Old GL objects are released first so a second init does not leave them behind. The meshes
    // are set even when the build reports failure.
    fishReleaseGL();
    const bool built = WJ_GL_Build(&m_shader);
    for (int m = 0; m < WJ_FISH_MODEL_COUNT; ++m)
        WJ_FISHMODE_SET(m, &m_shader.au32VertexBuffer[m], &m_shader.au32IndexBuffer[m], &m_intrinsic);
    glBindVertexArray(0);
    // An out-of-range type becomes the plain picture (41). Previous and current are set equal so
    // no transition starts on the first frame.
    if (type < 0 || type > WJ_FISH_COMB_NONE)
        type = WJ_FISH_COMB_NONE;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prevType = m_curType = type;
    m_prevMount = m_curMount = ValidType(type) ? fishCombType2MountMode(type) : WJ_FISH_MOUNT_INVALID;
    // The flip path is used for the plain picture and for flip types.
    m_flip = !ValidType(type) || fishIsFlipType(type);
    return built;
}

void CFishCorrect::fishReleaseGL()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WJ_GL_Release(&m_shader);
}

bool CFishCorrect::fishSetMode(int type)
{
    if (type < 0 || type > WJ_FISH_COMB_NONE)
        return false;
    const struct timeval now = Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stamping both times makes the movement time t restart at 0 after a switch.
    m_tvLastCtrl = m_tvFrame = now;
    m_prevType = m_curType;
    m_prevMount = m_curMount;
    m_curType = type;
    m_curMount = ValidType(type) ? fishCombType2MountMode(type) : WJ_FISH_MOUNT_INVALID;
    // When the type really changes, cruise is stopped, and both types lose their move and cruise
    // channels, so nothing left from the old layout keeps moving.
    if (m_curType != m_prevType) {
        m_cruise = false;
        m_cruiseIndex = 0;
        for (int t : {m_prevType, m_curType}) {
            if (!ValidType(t))
                continue;
            m_attr[t].stMove.u8MoveChn = 0;
            m_attr[t].stMove.u8CruiseChn = 0;
        }
        if (m_ctrl)
            m_ctrl->SetPressedView(0);
        if (ValidType(m_curType))
            m_attr[m_curType].u8CurChn = 0;
        // A transition runs only between two single-view types on the same mount whose view models
        // differ, and never to or from types 4 and 17.
        if (ValidType(m_prevType) && ValidType(m_curType) && m_prevMount == m_curMount &&
            m_attr[m_prevType].u8ChnNum == 1 && m_attr[m_curType].u8ChnNum == 1 && m_prevType != 17 &&
            m_prevType != 4 && m_curType != 17 && m_curType != 4 &&
            m_attr[m_prevType].astView[0].s32Model != m_attr[m_curType].astView[0].s32Model)
            fishStartTransition(&m_attr[m_curType], m_attr[m_prevType].astView[0]);
    }
    m_flip = !ValidType(type) || fishIsFlipType(type);
    return true;
}

int CFishCorrect::fishGetMode()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_curType;
}

bool CFishCorrect::fishGetParam(wjFISHEYE_ATTR_S* out)
{
    if (!out)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ValidType(m_curType))
        return false;
    *out = m_attr[m_curType];
    return true;
}

bool CFishCorrect::SetParamLocked(const wjFISHEYE_ATTR_S& in)
{
    // The caller must hold m_mutex. The incoming record must name the current type and be accepted
    // against the stored one. It is then clamped to the render window before it replaces the
    // stored record.
    if (!ValidType(m_curType) || in.s32CombType != m_curType || !fishParamAcceptable(m_attr[m_curType], in)) {
        std::printf("fishSetParam Illegal Parameter Set!\n");
        return false;
    }
    wjFISHEYE_ATTR_S next = in;
    fishClampParam(&next, static_cast<float>(m_egl.s32Width), static_cast<float>(m_egl.s32Height));
    m_attr[m_curType] = next;
    return true;
}

bool CFishCorrect::fishSetParam(const wjFISHEYE_ATTR_S& in)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return SetParamLocked(in);
}

bool CFishCorrect::fishModifyParam(const std::function<bool(wjFISHEYE_ATTR_S&)>& change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ValidType(m_curType))
        return false;
    // The change works on a copy, so a lambda that returns false leaves the stored parameters
    // untouched. It runs under the lock, so it must not call a method that locks m_mutex again.
    wjFISHEYE_ATTR_S work = m_attr[m_curType];
    if (!change(work))
        return false;
    return SetParamLocked(work);
}

void CFishCorrect::CruiseStep(wjFISHEYE_ATTR_S* a, float divisor, double t, bool* changed)
{
    wjFISH_MOVE_S& mv = a->stMove;
    // A cruise channel of 0 means no cruise; channel n drives view n-1. No step is taken while the
    // motion thread is running.
    const int c = mv.u8CruiseChn - 1;
    if (c < 0 || c >= a->u8ChnNum || (m_ctrl && m_ctrl->MotionRunning()))
        return;
    // The cruise moves the view on show only after more than one second with no control event. Any
    // other view cruises at once.
    if (!(t > 1 || c != a->u8CurChn))
        return;
    const int m0 = a->astView[0].s32Model;
    wjFISHEYE_VIEW_S& v = a->astView[c];
    if (!(m0 == 4 || v.s32Model == 0 || m0 == 2 || m0 == 3 || m0 == 8))
        return;
    // On mounts 2 and 3 the pan bounces between -e and +e. For model 4, e is the chord of the
    // sphere limit at the current tilt: L=55 and tilt=33 give sqrt(3025-1089)=44.
    if (a->s32MountMode == 2 || a->s32MountMode == 3) {
        float e = 55;
        if (m0 == 4) {
            const float L = fishSphereLimit(v.stRoam.fZoom, divisor);
            const float d = L * L - v.stRoam.fTilt * v.stRoam.fTilt;
            e = d > 0 ? std::sqrt(d) : 0;
        }
        if (m0 == 4 || v.s32Model == 0) {
            if (v.stRoam.fPan >= e)
                mv.fStep = -std::fabs(mv.fStep);
            else if (v.stRoam.fPan <= -e)
                mv.fStep = std::fabs(mv.fStep);
        }
    }
    v.stRoam.fPan += mv.fStep;
    *changed = true;
}

void CFishCorrect::fishControlMove(wjFISHEYE_ATTR_S* a, double t)
{
    bool changed = false;
    // The cruise step runs first, then the move request for channel u8MoveChn-1. Movement types 0
    // to 10 do not clear that channel, so the same step repeats each frame until something else
    // clears it.
    CruiseStep(a, 3, t, &changed);
    wjFISH_MOVE_S& mv = a->stMove;
    const int m = mv.u8MoveChn - 1;
    if (m >= 0 && m < a->u8ChnNum) {
        wjFISH_ROAM_PARA_S& r = a->astView[m].stRoam;
        const float s = mv.fStep;
        changed = true;
        switch (mv.s32MoveType) {
        case 0: r.fPan -= s; break;
        case 1: r.fPan += s; break;
        case 2: r.fTilt -= s; break;
        case 3: r.fTilt += s; break;
        case 4: r.fPan -= s; r.fTilt -= s; break;
        case 5: r.fPan += s; r.fTilt -= s; break;
        case 6: r.fPan -= s; r.fTilt += s; break;
        case 7: r.fPan += s; r.fTilt += s; break;
        case 8:
            // The sign of k is only checked in a message. The zoom still changes by k*0.5: k=0.4
            // adds 0.2.
            if (!(mv.fK > 0))
                std::printf("THIS Case The k must larger than 0!\n");
            r.fZoom += mv.fK * 0.5f;
            break;
        case 9:
            if (!(mv.fK < 0))
                std::printf("THIS Case The k must smaller than 0!\n");
            r.fZoom += mv.fK * 0.5f;
            break;
        case 10:
            // Type 10 turns the move channel into a cruise channel and steps it at once with a
            // different divisor.
            mv.u8CruiseChn = static_cast<unsigned char>(m + 1);
            CruiseStep(a, 2.5f, t, &changed);
            break;
        default:
            // An unknown type clears the move channel, so the request stops after this frame.
            mv.u8MoveChn = 0;
            std::printf("This PTZ Type is not exist!\n");
            break;
        }
    }
    // Clamping runs only when something moved, keeping every value within the window's limits.
    if (changed)
        fishClampParam(a, static_cast<float>(m_egl.s32Width), static_cast<float>(m_egl.s32Height));
}

void CFishCorrect::fishSetRenderRange(const wjFISH_RENDER_RANGE_S& range)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_egl.s32Width = range.s32Width;
    m_egl.s32Height = range.s32Height;
    m_egl.s32X = range.s32X;
    m_egl.s32Y = range.s32Y;
}

bool CFishCorrect::fishCorrect(const wjIMAGE_S* in, wjFISH_OUT_INFO_S* out, const wjFISH_RENDER_RANGE_S* range)
{
    const struct timeval now = Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a range the last window is kept.
    if (range) {
        m_egl.s32Width = range->s32Width;
        m_egl.s32Height = range->s32Height;
        m_egl.s32X = range->s32X;
        m_egl.s32Y = range->s32Y;
    }
    GLint fbo = 0;
    // The framebuffer bound by the caller is recorded so the drawing goes into it, not into the
    // default one.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    m_egl.u32Framebuffer = static_cast<unsigned>(fbo);
    m_tvFrame = now;
    const bool valid = ValidType(m_curType);
    // Movement is applied even when the shader was never built. In that case the frame returns
    // false without drawing.
    if (valid)
        fishControlMove(&m_attr[m_curType], seconds_between(m_tvLastCtrl, m_tvFrame));
    if (!m_shader.bBuilt)
        return false;
    FishFrameContext ctx;
    ctx.now = now;
    ctx.range_show_ms = wj_timing().fish_range_show_ms.load();
    ctx.readback = &m_readback;
    // The flip path gets null parameters for the plain picture. The render path is reached only
    // for valid types, since m_flip is set whenever the type is invalid.
    if (m_flip)
        WJ_FISH_Flip(&m_shader, &m_egl, valid ? &m_attr[m_curType] : nullptr, in, out, ctx);
    else
        WJ_FISH_Render(&m_shader, &m_egl, &m_attr[m_curType], &m_initAngle, in, out, ctx);
    return true;
}

bool CFishCorrect::fishSetInitAngle(const wjFISHEYE_INITANGLE_S* a)
{
    if (!a)
        return false;
    if (a->fX < 0 || a->fY < 0 || a->fWidth < 0 || a->fHeight < 0) {
        std::printf("Set InitAngle Illegal Para!(x,y,w,h)->(%f,%f,%f,%f)\n", a->fX, a->fY, a->fWidth, a->fHeight);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // States 2 and 3 replace the whole record. Any other state keeps the stored angle and takes
    // only the rest.
    if (a->s32State == 2 || a->s32State == 3) {
        m_initAngle = *a;
    } else {
        const float angle = m_initAngle.fAngle;
        m_initAngle = *a;
        m_initAngle.fAngle = angle;
    }
    return true;
}

bool CFishCorrect::fishGetInitAngle(wjFISHEYE_INITANGLE_S* a)
{
    if (!a)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    *a = m_initAngle;
    return true;
}

void CFishCorrect::fishGetEglInfo(wjEGL_INFO_S* info)
{
    if (!info)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    *info = m_egl;
}

void CFishCorrect::fishSetCruise(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The circle index restarts, so a model-4 cruise begins again at angle 0.
    m_cruiseIndex = 0;
    m_prevCruise = m_cruise;
    m_cruise = on;
}

bool CFishCorrect::fishGetCruise()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cruise;
}

void CFishCorrect::fishSetSleep()
{
    const struct timeval now = Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The pause comes from the timing settings in milliseconds: 3000 becomes 3.0 s.
    m_sleepTime = static_cast<float>(wj_timing().fish_cruise_sleep_ms.load()) / 1000.f;
    m_sleep = true;
    m_tvSleep = now;
}

void CFishCorrect::fishCorrectMatrix()
{
    const struct timeval now = Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ValidType(m_curType))
        return;
    // While paused, no cruise runs. The pause ends on the first call after m_sleepTime has passed.
    if (m_sleep) {
        m_sleepPassed = static_cast<float>(seconds_between(m_tvSleep, now));
        if (m_sleepPassed < m_sleepTime)
            return;
        m_sleep = false;
    }
    wjFISHEYE_ATTR_S& a = m_attr[m_curType];
    for (int i = 0; i < a.u8ChnNum; ++i) {
        wjFISHEYE_VIEW_S& v = a.astView[i];
        if (!v.bCruise)
            continue;
        switch (v.s32Model) {
        case 0: case 3: v.stRoam.fPan += 0.5f; break;
        case 2: v.stRoam.fPan -= 0.5f; break;
        case 4:
            if (a.s32MountMode == 2 || a.s32MountMode == 3) {
                // Around the circle of the zoom's radius.
                const float r = (v.stRoam.fZoom - 1) / 3 * 55;
                // Each call advances 0.01 rad, so a full circle takes about 629 calls. The index
                // is shared by all cruising views.
                const float ang = static_cast<float>(++m_cruiseIndex) * 0.01f;
                v.stRoam.fPan = r * std::cos(ang);
                v.stRoam.fTilt = r * std::sin(ang);
            } else {
                v.stRoam.fPan += 0.2f;
            }
            break;
        default: break;
        }
    }
    fishClampParam(&a, static_cast<float>(m_egl.s32Width), static_cast<float>(m_egl.s32Height));
}

void CFishCorrect::fishSetRenderWindow(int width, int height)
{
    // Kept for the interface; the frame's range sets the window.
    (void)width;
    (void)height;
}

int CFishCorrect::fishGetChnNums()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // 0 views while the plain picture is set.
    return ValidType(m_curType) ? m_attr[m_curType].u8ChnNum : 0;
}

int CFishCorrect::fishGetSelectScreenNum()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ValidType(m_curType) ? m_attr[m_curType].u8HighlightChn : WJ_FISH_NO_VIEW;
}

bool CFishCorrect::fishSnapShot(int view, const char* path, int kind)
{
    // Going through fishModifyParam checks the view against the current type's view count. The
    // request then passes the same validation and clamping as any parameter write.
    return fishModifyParam([&](wjFISHEYE_ATTR_S& a) {
        if (view < 0 || view >= a.u8ChnNum)
            return false;
        wjFISH_VIEW_REQ_S& r = a.astReq[view];
        // The path is cleared, then copied with room left for the terminator, so a long path is
        // cut short.
        std::memset(r.szPath, 0, sizeof(r.szPath));
        if (path)
            std::strncpy(r.szPath, path, sizeof(r.szPath) - 1);
        r.s32SnapKind = kind;
        r.bSnapshot = 1;
        return true;
    });
}

bool CFishCorrect::fishTogglePreview()
{
    return fishModifyParam([](wjFISHEYE_ATTR_S& a) {
        if (a.u8CurChn >= a.u8ChnNum)
            return false;
        a.astReq[a.u8CurChn].bPreview = !a.astReq[a.u8CurChn].bPreview;
        return true;
    });
}

bool CFishCorrect::fishUIControl(_FISH_CONTROL_REQ_S_& req)
{
    wjEGL_INFO_S win;
    // The window is copied under the lock, and the lock is released before any further call. Each
    // later call then takes the lock on its own.
    fishGetEglInfo(&win);
    const float W = static_cast<float>(win.s32Width), H = static_cast<float>(win.s32Height);
    // A window under one pixel is reported here. Only mouse requests are then refused; the other
    // kinds still run.
    if (W < 1 || H < 1)
        std::printf("Render Windows (width,height)->(%f,%f),Error!\n", W, H);
    req.s32WinWidth = win.s32Width;
    req.s32WinHeight = win.s32Height;
    switch (req.s32ReqType) {
    case WJ_FISH_REQ_OTHER: {
        auto& o = req.unReq.stOther;
        if (o.s32SubReq == WJ_FISH_OTHER_QUERY_VIEW) {
            o.u8Answer = static_cast<unsigned char>(m_ctrl->PressedView());
        } else if (o.s32SubReq == WJ_FISH_OTHER_PREVIEW) {
            fishTogglePreview();
        } else if (o.s32SubReq == WJ_FISH_OTHER_SNAPSHOT) {
            // The request's path is copied and terminated, since its buffer may carry no
            // terminator.
            char path[sizeof(o.szPath)];
            std::memcpy(path, o.szPath, sizeof(path));
            path[sizeof(path) - 1] = 0;
            fishSnapShot(req.s32Chn, path, o.s32SnapKind);
        }
        // Other requests report false even when served.
        return false;
    }
    case WJ_FISH_REQ_MOUSE: {
        const auto& ms = req.unReq.stMouse;
        if (ms.s32Event < 0 || ms.s32Event > WJ_FISH_MOUSE_TOUCH || W < 1 || H < 1)
            return false;
        // A mouse event pauses a running cruise. Wheel, press and touch also restart the
        // one-second wait before cruise steps the view on show.
        if (fishGetCruise())
            fishSetSleep();
        if (ms.s32Event == WJ_FISH_MOUSE_WHEEL || ms.s32Event == WJ_FISH_MOUSE_PRESS ||
            ms.s32Event == WJ_FISH_MOUSE_TOUCH)
            StampControlEvent();
        // A non-finite coordinate becomes 0, and all are held to 0..1. With W=800, x=0.5 and a
        // window offset of 100, fX is 400-100 = 300.
        float x = std::isfinite(ms.fX) ? ms.fX : 0, y = std::isfinite(ms.fY) ? ms.fY : 0;
        x = x > 1 ? 1 : (x < 0 ? 0 : x);
        y = y > 1 ? 1 : (y < 0 ? 0 : y);
        wjFISHEYE_CTRL_INFO_S info;
        std::memset(&info, 0, sizeof(info));
        info.fWinWidth = W;
        info.fWinHeight = H;
        info.fX = W * x - static_cast<float>(win.s32X);
        info.fY = H * y - static_cast<float>(win.s32Y);
        info.fWheel = ms.fWheel;
        info.s32Chn = req.s32Chn;
        info.bPressed = ms.s32Event == WJ_FISH_MOUSE_PRESS || ms.s32Event == WJ_FISH_MOUSE_TOUCH;
        info.bDoubleClick = ms.s32Event == WJ_FISH_MOUSE_DOUBLE;
        switch (ms.s32Event) {
        case WJ_FISH_MOUSE_MOVE: m_ctrl->mouseMoveEvent(info); break;
        case WJ_FISH_MOUSE_WHEEL: m_ctrl->wheelEvent(info); break;
        case WJ_FISH_MOUSE_PRESS:
        case WJ_FISH_MOUSE_TOUCH: m_ctrl->mousePressEvent(info); break;
        case WJ_FISH_MOUSE_RELEASE: m_ctrl->mouseReleaseEvent(); break;
        case WJ_FISH_MOUSE_DOUBLE: m_ctrl->mouseDoubleClickEvent(info); break;
        default: break;
        }
        return true;
    }
    case WJ_FISH_REQ_MOVE: {
        const auto& mvq = req.unReq.stMove;
        wjFISH_MOVE_S move;
        std::memset(&move, 0, sizeof(move));
        move.s32MoveType = mvq.s32MoveType;
        // The speed becomes a per-frame step: speed 5 moves 0.5 per frame.
        move.fStep = mvq.fSpeed * 0.1f;
        move.fK = mvq.fK;
        move.u8MoveChn = mvq.bSelectChn ? WJ_FISH_NO_VIEW : 0;
        m_ctrl->ptzEvent(move);
        return true;
    }
    default:
        return false;
    }
}
